/*
 * Turns rendered samples into numbers a test can compare, with one in-place FFT and one Hann
 * window behind the spectral measurements. The peak search uses the FFT for a coarse bin and then
 * evaluates the windowed transform directly between bins. The transfer function averages cross and
 * power spectra over overlapping segments before dividing them. The high-band levels are computed
 * in the time domain instead, by two filter sections in cascade followed by a sliding RMS. No
 * state is kept between calls.
 */
#include "tests/support/Measure.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quelmar::test {

// Forward transform with a negative exponent and no scaling, so magnitudes grow with the length.
// Sizes 0 and 1 come back unchanged.
void fft(std::vector<std::complex<double>>& x) {
    const size_t n = x.size();
    // Puts the elements in bit-reversed order, with j counting in reverse: for n = 8, i = 1, 2, 3
    // give j = 4, 2, 6. The test i < j swaps each pair once; without it the second visit would
    // undo the first.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    // Merges pairs of transforms of len / 2 into transforms of len. This relies on the order made
    // above.
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = x[i + k];
                const std::complex<double> v = x[i + k + len / 2] * w;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

namespace {

// The periodic form, dividing by n and not n - 1: two copies shifted by n / 2 add up to exactly 1,
// which suits the half-overlapped segments.
double hann(size_t i, size_t n) {
    return 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
}

}  // namespace

double windowedMagnitude(const std::vector<float>& x, double sampleRate, double frequencyHz) {
    const size_t n = x.size();
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    // Rotating phasor, renormalised now and then.
    std::complex<double> phasor(1.0, 0.0);
    // The negative sine makes each step a rotation by -w, the same direction as the FFT.
    const std::complex<double> step(std::cos(w), -std::sin(w));
    std::complex<double> sum(0.0, 0.0);
    for (size_t i = 0; i < n; ++i) {
        sum += x[i] * hann(i, n) * phasor;
        phasor *= step;
        // Rounding in the repeated product slowly moves the phasor off the unit circle, so its
        // length is set back to 1 after every 1024 samples.
        if ((i & 1023) == 1023) phasor /= std::abs(phasor);
    }
    return std::abs(sum);
}

double measurePeakHz(const std::vector<float>& x, double sampleRate, double guessHz, double searchFraction) {
    const size_t n = x.size();
    std::vector<std::complex<double>> spectrum(n);
    for (size_t i = 0; i < n; ++i) spectrum[i] = x[i] * hann(i, n);
    fft(spectrum);
    const double binHz = sampleRate / static_cast<double>(n);
    // Bin 0 is kept out, so a constant offset cannot win. With 48000 Hz, 4096 samples and a guess
    // of 440 Hz at 0.03, a bin is 11.72 Hz wide and the range is bins 36 to 39.
    const auto lo = static_cast<size_t>(std::max(1.0, std::floor(guessHz * (1.0 - searchFraction) / binHz)));
    const auto hi = std::min(n / 2 - 1, static_cast<size_t>(std::ceil(guessHz * (1.0 + searchFraction) / binHz)));
    size_t best = lo;
    for (size_t k = lo; k <= hi; ++k) {
        if (std::abs(spectrum[k]) > std::abs(spectrum[best])) best = k;
    }
    // Golden-section search for the maximum within one bin either side.
    double a = (static_cast<double>(best) - 1.0) * binHz;
    double b = (static_cast<double>(best) + 1.0) * binHz;
    const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
    double c = b - ratio * (b - a), d = a + ratio * (b - a);
    double fc = windowedMagnitude(x, sampleRate, c), fd = windowedMagnitude(x, sampleRate, d);
    // The bracket starts two bins wide and keeps about 0.618 of its width per step, so it takes
    // about 21 steps to get below a ten-thousandth of a bin.
    while (b - a > binHz * 1e-4) {
        if (fc > fd) {
            // The golden ratio makes the old inner point fall on one of the new ones, so each step
            // costs a single new pass over the samples.
            b = d; d = c; fd = fc;
            c = b - ratio * (b - a);
            fc = windowedMagnitude(x, sampleRate, c);
        } else {
            a = c; c = d; fc = fd;
            d = a + ratio * (b - a);
            fd = windowedMagnitude(x, sampleRate, d);
        }
    }
    return (a + b) / 2.0;
}

// Positive when a is the higher one: 440 against 220 gives 1200. Both must be above zero.
double cents(double a, double b) {
    return 1200.0 * std::log2(a / b);
}

std::vector<std::complex<double>> transferFunction(const std::vector<float>& x, const std::vector<float>& y,
                                                   size_t segmentLength) {
    std::vector<std::complex<double>> sxy(segmentLength / 2 + 1), sxx(segmentLength / 2 + 1);
    std::vector<std::complex<double>> fx(segmentLength), fy(segmentLength);
    // Samples after the last whole segment are ignored, and an x shorter than one segment gives
    // all zeros. y must be at least as long as x, and segmentLength a power of two of at least 2.
    for (size_t start = 0; start + segmentLength <= x.size(); start += segmentLength / 2) {
        for (size_t i = 0; i < segmentLength; ++i) {
            const double w = hann(i, segmentLength);
            fx[i] = x[start + i] * w;
            fy[i] = y[start + i] * w;
        }
        fft(fx);
        fft(fy);
        for (size_t k = 0; k <= segmentLength / 2; ++k) {
            // The conjugate leaves the phase of y relative to x, so the sum over segments keeps
            // what follows x and averages out what does not.
            sxy[k] += std::conj(fx[k]) * fy[k];
            sxx[k] += std::conj(fx[k]) * fx[k];
        }
    }
    std::vector<std::complex<double>> h(segmentLength / 2 + 1);
    // A bin where x had no energy is reported as 0 instead of dividing by zero.
    for (size_t k = 0; k < h.size(); ++k) h[k] = sxx[k] != 0.0 ? sxy[k] / sxx[k] : 0.0;
    return h;
}

std::vector<double> highBandLevels(const std::vector<double>& x, double sampleRate) {
    std::vector<double> y = x;
    for (const double q : {0.5412, 1.3066}) {  // the two sections of a fourth-order Butterworth
        const double w0 = 2.0 * std::numbers::pi * 5000.0 / sampleRate, alpha = std::sin(w0) / (2.0 * q);
        const double c = std::cos(w0), a0 = 1.0 + alpha;
        const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, b2 = b0, a1 = -2.0 * c / a0,
                     a2 = (1.0 - alpha) / a0;
        // Each section starts from silence and filters the previous one's output in place, so a
        // signal that begins abruptly shows a transient in the first windows.
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (double& v : y) {
            const double out = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = out;
            v = out;
        }
    }
    const auto window = static_cast<size_t>(sampleRate / 100.0);
    std::vector<double> levels;
    for (size_t k = 0;; ++k) {
        // Computed from k each time, so rounding does not pile up: at 44100 Hz the starts are 0,
        // 44, 88, 132, and k = 10 lands on 441 exactly.
        const auto from = static_cast<size_t>(static_cast<double>(k) * sampleRate / 1000.0);
        // Only whole windows count; a signal shorter than one window gives an empty result.
        if (from + window > y.size()) break;
        double sum = 0.0;
        for (size_t i = from; i < from + window; ++i) sum += y[i] * y[i];
        levels.push_back(std::sqrt(sum / static_cast<double>(window)));
    }
    return levels;
}

}  // namespace quelmar::test
