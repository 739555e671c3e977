#include "engine/BandLimit.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

namespace quelmar {

namespace {

using Complex = std::complex<double>;

// a * b written out: the library's operator* checks for infinities and NaN on every call.
inline Complex multiply(Complex a, Complex b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// In-place radix-2 FFT of a power-of-two size, forward (e^-i), on separate real and imaginary
// arrays so that the butterflies of a pass run over contiguous memory.
class PowerOfTwoFft {
public:
    explicit PowerOfTwoFft(size_t size) : size_(size), twiddleRe_(size), twiddleIm_(size) {
        // The twiddles of the pass with butterflies of span 2h sit at [h, 2h): e^(-i pi j / h).
        for (size_t half = 1; half < size; half <<= 1) {
            for (size_t j = 0; j < half; ++j) {
                const double angle = -std::numbers::pi * static_cast<double>(j) / static_cast<double>(half);
                twiddleRe_[half + j] = std::cos(angle);
                twiddleIm_[half + j] = std::sin(angle);
            }
        }
    }

    size_t size() const { return size_; }

    void forward(double* re, double* im) const {
        for (size_t i = 1, j = 0; i < size_; ++i) {
            size_t bit = size_ >> 1;
            for (; (j & bit) != 0; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) {
                std::swap(re[i], re[j]);
                std::swap(im[i], im[j]);
            }
        }
        // The passes over short spans run block by block while a block stays in the cache; the
        // remaining passes span the whole array.
        const size_t block = std::min(size_, kCacheBlock);
        for (size_t begin = 0; begin < size_; begin += block) {
            for (size_t half = 1; half < block; half <<= 1) pass(re + begin, im + begin, block, half);
        }
        for (size_t half = block; half < size_; half <<= 1) pass(re, im, size_, half);
    }

private:
    static constexpr size_t kCacheBlock = size_t{1} << 13;

    // One radix-2 pass over [0, count): butterflies of span 2 * half.
    void pass(double* re, double* im, size_t count, size_t half) const {
        const double* const wr = twiddleRe_.data() + half;
        const double* const wi = twiddleIm_.data() + half;
        for (size_t start = 0; start < count; start += 2 * half) {
            double* const ar = re + start;
            double* const ai = im + start;
            double* const br = ar + half;
            double* const bi = ai + half;
            for (size_t j = 0; j < half; ++j) {
                const double tr = br[j] * wr[j] - bi[j] * wi[j];
                const double ti = br[j] * wi[j] + bi[j] * wr[j];
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] += tr;
                ai[j] += ti;
            }
        }
    }

    size_t size_;
    std::vector<double> twiddleRe_;
    std::vector<double> twiddleIm_;
};

// The DFT of any length n through Bluestein's chirp: a convolution done with power-of-two FFTs.
class AnyLengthDft {
public:
    explicit AnyLengthDft(size_t n)
        : n_(n), fft_(convolutionSize(n)), chirp_(n), kernelRe_(fft_.size()), kernelIm_(fft_.size()),
          workRe_(fft_.size()), workIm_(fft_.size()) {
        // chirp[k] = e^(-i pi k^2 / n), with k^2 reduced modulo 2n so the angle stays exact.
        const auto period = static_cast<uint64_t>(2 * n);
        for (size_t k = 0; k < n; ++k) {
            const uint64_t square = (static_cast<uint64_t>(k) * k) % period;
            const double angle = -std::numbers::pi * static_cast<double>(square) / static_cast<double>(n);
            chirp_[k] = {std::cos(angle), std::sin(angle)};
        }
        // The kernel: the conjugate chirp at -(n - 1) .. n - 1, wrapped; its FFT times 1/m (the
        // inverse FFT's factor, folded in once).
        const size_t m = fft_.size();
        const double scale = 1.0 / static_cast<double>(m);
        kernelRe_[0] = chirp_[0].real();
        kernelIm_[0] = -chirp_[0].imag();
        for (size_t k = 1; k < n; ++k) {
            kernelRe_[k] = kernelRe_[m - k] = chirp_[k].real();
            kernelIm_[k] = kernelIm_[m - k] = -chirp_[k].imag();
        }
        fft_.forward(kernelRe_.data(), kernelIm_.data());
        for (size_t k = 0; k < m; ++k) {
            kernelRe_[k] *= scale;
            kernelIm_[k] *= scale;
        }
    }

    // out[k] = sum over t of in[t] e^(-2 pi i k t / n); inverse: e^(+...), without the 1/n.
    void transform(const Complex* in, Complex* out, bool inverse) {
        const size_t m = fft_.size();
        const double sign = inverse ? -1.0 : 1.0;  // the inverse works on conjugates
        for (size_t t = 0; t < n_; ++t) {
            const Complex value = multiply({in[t].real(), sign * in[t].imag()}, chirp_[t]);
            workRe_[t] = value.real();
            workIm_[t] = value.imag();
        }
        std::fill(workRe_.begin() + static_cast<std::ptrdiff_t>(n_), workRe_.end(), 0.0);
        std::fill(workIm_.begin() + static_cast<std::ptrdiff_t>(n_), workIm_.end(), 0.0);
        fft_.forward(workRe_.data(), workIm_.data());
        // Times the kernel's spectrum, conjugated: the inverse FFT as a forward one.
        for (size_t k = 0; k < m; ++k) {
            const double re = workRe_[k] * kernelRe_[k] - workIm_[k] * kernelIm_[k];
            const double im = workRe_[k] * kernelIm_[k] + workIm_[k] * kernelRe_[k];
            workRe_[k] = re;
            workIm_[k] = -im;
        }
        fft_.forward(workRe_.data(), workIm_.data());
        for (size_t k = 0; k < n_; ++k) {
            const Complex value = multiply({workRe_[k], -workIm_[k]}, chirp_[k]);
            out[k] = {value.real(), sign * value.imag()};
        }
    }

private:
    static size_t convolutionSize(size_t n) {
        size_t m = 1;
        while (m < 2 * n - 1) m <<= 1;
        return m;
    }

    size_t n_;
    PowerOfTwoFft fft_;
    std::vector<Complex> chirp_;
    std::vector<double> kernelRe_, kernelIm_;
    std::vector<double> workRe_, workIm_;
};

using VariantSet = std::array<std::shared_ptr<const float[]>, kMaxBandLimitedVariants>;

// The derivation proper, for a table that has samples and a valid play length.
VariantSet computeVariants(const SampleTable& table, int32_t count, int32_t highestNoteOffset) {
    const auto n = static_cast<size_t>(table.playLength);
    AnyLengthDft dft(n);
    std::vector<Complex> signal(n), spectrum(n), masked(n), variantPair(n);
    for (size_t t = 0; t < n; ++t) signal[t] = static_cast<double>(table.data[t]);
    dft.transform(signal.data(), spectrum.data(), false);

    // Line k (and its mirror n - k) lies at min(k, n - k) * sampleRate / n Hz at the root.
    const double lineHz = static_cast<double>(table.sampleRate) / static_cast<double>(n);
    const auto keptLines = [&](int32_t index) {
        const double highestFactor =
            std::exp2((variantHighestNoteOffset(index, highestNoteOffset) + kModulationHeadroomSemitones) / 12.0);
        // The number of lines 0 .. kept - 1 below the limit.
        size_t kept = 0;
        while (kept <= n / 2 && static_cast<double>(kept) * lineHz * highestFactor < kBandLimitHz) ++kept;
        return kept;
    };

    VariantSet variants{};
    const double scale = 1.0 / (static_cast<double>(n) * 32767.0);  // inverse DFT's 1/n, float mirror's 1/32767
    const auto length = static_cast<size_t>(table.length);
    // Two real variants per inverse transform: the real part holds one, the imaginary part the next.
    for (int32_t index = 0; index < count; index += 2) {
        const size_t keptFirst = keptLines(index);
        const size_t keptSecond = index + 1 < count ? keptLines(index + 1) : 0;
        for (size_t k = 0; k < n; ++k) {
            const size_t line = std::min(k, n - k);
            const double first = line < keptFirst ? 1.0 : 0.0;
            const double second = line < keptSecond ? 1.0 : 0.0;
            masked[k] = multiply(spectrum[k], Complex{first, second});
        }
        dft.transform(masked.data(), variantPair.data(), true);
        for (int32_t part = 0; part < 2 && index + part < count; ++part) {
            auto samples = std::make_unique<float[]>(length);
            for (size_t t = 0; t < length; ++t) {
                const Complex value = variantPair[t % n];  // continued periodically past the play length
                samples[t] = static_cast<float>((part == 0 ? value.real() : value.imag()) * scale);
            }
            variants[static_cast<size_t>(index + part)] = std::move(samples);
        }
    }
    return variants;
}

// Variants already derived in this process, for tables of the same content: plug-in instances
// and engines built from the same sample-table file share them. Kept for the process's life,
// a few sets at most.
struct DerivedVariants {
    std::vector<int16_t> samples;
    int32_t playLength;
    int32_t sampleRate;
    int32_t highestNoteOffset;
    VariantSet variants;
};

constexpr size_t kRememberedSets = 8;

std::mutex& derivedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<DerivedVariants>& derivedSets() {
    static std::vector<DerivedVariants> sets;
    return sets;
}

bool sameSource(const DerivedVariants& set, const SampleTable& table, int32_t highestNoteOffset) {
    return set.playLength == table.playLength && set.sampleRate == table.sampleRate &&
           set.highestNoteOffset == highestNoteOffset && set.samples.size() == static_cast<size_t>(table.length) &&
           std::memcmp(set.samples.data(), table.data, set.samples.size() * sizeof(int16_t)) == 0;
}

}  // namespace

void deriveBandLimitedVariants(SampleTable& table, int32_t highestNoteOffset) {
    table.variants = {};
    table.variantCount = 0;
    const int32_t count = bandLimitedVariantCount(highestNoteOffset);
    if (count == 0 || table.data == nullptr || table.length <= 0 || table.playLength < 1 ||
        table.playLength > table.length || table.sampleRate <= 0) {
        return;
    }

    {
        const std::lock_guard<std::mutex> lock(derivedMutex());
        for (const DerivedVariants& set : derivedSets()) {
            if (sameSource(set, table, highestNoteOffset)) {
                table.variants = set.variants;
                table.variantCount = count;
                return;
            }
        }
    }

    // Derived outside the lock: two engines built at once may both derive the same set.
    VariantSet variants = computeVariants(table, count, highestNoteOffset);
    {
        const std::lock_guard<std::mutex> lock(derivedMutex());
        std::vector<DerivedVariants>& sets = derivedSets();
        if (sets.size() >= kRememberedSets) sets.erase(sets.begin());
        sets.push_back({std::vector<int16_t>(table.data, table.data + table.length), table.playLength,
                        table.sampleRate, highestNoteOffset, variants});
    }
    table.variants = std::move(variants);
    table.variantCount = count;
}

}  // namespace quelmar
