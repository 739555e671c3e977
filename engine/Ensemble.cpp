#include "engine/Ensemble.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace quelmar {
namespace {

constexpr int32_t kMinLineLength = 4;
constexpr int32_t kRingStride = 2 * Ensemble::kMaxLineLength + 2;  // one ring stored twice

// 0..1 with NaN as 0 (both comparisons fail for NaN).
float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// The engine's floor for ring positions: round to the nearest 1/65536, then take the integer
// part. Positions are never negative here, so truncation is the floor.
int32_t positionFloor(float position) {
    return static_cast<int32_t>(position * 65536.0f + 0.5f) >> 16;
}

// The crossfade weight for the circular distance `dist` (0 .. halfLength) between a read head
// and the write head: sineTable[k] / 32767 for k = dist scaled to 0 .. 1024, so 0 when the read
// head sits on the write head and 1 when they are half the line apart. At 44.1 kHz
// (halfLength 2048) k is the integer half of the distance.
float crossfadeWeight(int32_t dist, int32_t halfLength) {
    return sineTable()[dist * (kSineTableSize / 4) / halfLength] / 32767.0f;
}

// What a float read position in 0 .. 4096 really advances by per step of `rate`: the sum is
// rounded to the float grid of its binade, so the step is `rate` rounded to that grid. Over a
// lap of the line the head spends a time in each binade in proportion to its width over its
// step; the mean is the lap's length over the lap's time.
double meanFloatStep(float rate) {
    const double k = rate;
    double lapSamples = 0.0;
    for (int binade = -1; binade <= 12; ++binade) {
        // Positions p whose sum p + rate lies in [2^binade, 2^(binade + 1)).
        const double from = std::clamp(std::ldexp(1.0, binade) - k, 0.0, double{kEnsembleRingSize});
        const double to = std::clamp(std::ldexp(1.0, binade + 1) - k, 0.0, double{kEnsembleRingSize});
        if (to <= from) continue;
        const double grid = std::ldexp(1.0, binade - 23);
        lapSamples += (to - from) / (std::nearbyint(k / grid) * grid);
    }
    return kEnsembleRingSize / lapSamples;
}

// One line step as the definition states it, shared with ensembleTap.
inline float tapLine(float* ring, int32_t& writeIndex, float& readPosition, int32_t& readIndex,
                     float x, float rate) {
    constexpr int32_t kMask = kEnsembleRingSize - 1;
    constexpr int32_t kHalf = kEnsembleRingSize / 2;
    int32_t dist = writeIndex - readIndex;
    if (dist < 0) dist = -dist;
    if (dist > kHalf) dist = kEnsembleRingSize - dist;

    ring[writeIndex] = x;
    writeIndex = (writeIndex + 1) & kMask;

    readPosition += rate;
    if (readPosition >= static_cast<float>(kEnsembleRingSize))
        readPosition -= static_cast<float>(kEnsembleRingSize);

    const float g = crossfadeWeight(dist, kHalf);
    const int32_t i = positionFloor(readPosition) & kMask;
    readIndex = i;
    const float a = interpolate(ring[i], ring[(i + 1) & kMask], readPosition, i);
    const float b = interpolate(ring[(i + kHalf) & kMask], ring[(i + kHalf + 1) & kMask], readPosition, i);
    return (rate * 0.5f + 1.0f) * (g * a + (1.0f - g) * b);
}

// Four lanes, one per line (L1, L2, R1, R2), in the vector registers of any target.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));
using UInt4 = uint32_t __attribute__((vector_size(16)));

inline Float4 absolute(Float4 x) { return std::bit_cast<Float4>(std::bit_cast<Int4>(x) & 0x7fffffff); }

inline bool anyLane(Int4 mask) { return (mask[0] | mask[1] | mask[2] | mask[3]) != 0; }

// Subtracts length from the lanes of x where x >= length (taken by reference: a Double4 is
// passed in two registers without AVX).
template <typename Lanes>
inline void wrapBelow(Lanes& x, const Lanes& length) {
    using Bits = decltype(x >= length);
    x -= (Lanes)((Bits)length & (x >= length));  // vector casts keep the bits
}

using Float2 = float __attribute__((vector_size(8)));

// Four adjacent floats.
inline Float4 loadFloat4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeFloat4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

// Two adjacent floats.
inline Float2 pairAt(const float* p) {
    Float2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The four read positions at 44.1 kHz: floats stepped by the line rates, as the definition
// steps them, with the engine's floor.
struct FloatPositions {
    Float4 position, step, length;
    void advance(Int4& index, Float4& frac) {
        position += step;
        // A head passes the line's end once in thousands of steps: the test stays out of the
        // chain of additions.
        if (__builtin_expect(anyLane(position >= length), 0)) wrapBelow(position, length);
        index = __builtin_convertvector(position * 65536.0f + 0.5f, Int4) >> 16;
        frac = position - __builtin_convertvector(index, Float4);
    }
};

// The four read positions at other rates: a whole sample index and a fraction 0 <= f < 1,
// stepped by the mean rates that the float positions realise at 44.1 kHz. (A float position
// would round the small drift between read and write head at large line lengths.)
struct SplitPositions {
    Int4 whole;
    Float4 fraction;
    Int4 stepWhole;
    Float4 stepFraction;
    Int4 length;
    void advance(Int4& index, Float4& frac) {
        fraction += stepFraction;
        const Int4 carry = fraction >= 1.0f;  // -1 where the fraction passed 1
        fraction -= (Float4)(carry & std::bit_cast<int32_t>(1.0f));
        whole += stepWhole - carry;
        whole -= length & (whole >= length);
        index = whole;
        frac = fraction;
    }
};

}  // namespace

float ensembleTap(EnsembleLine& line, float x, float rate, int32_t readIndexBefore) {
    int32_t readIndex = readIndexBefore & (kEnsembleRingSize - 1);
    return tapLine(line.ring, line.writeIndex, line.readPosition, readIndex, x, rate);
}

Ensemble::Ensemble()
    : storage_(std::make_unique<float[]>(2 * kRingStride)),
      crossfade_(std::make_unique<float[]>(kMaxLineLength / 2 + 1)),
      crossedScratch_{std::make_unique<float[]>(kScratchSamples), std::make_unique<float[]>(kScratchSamples)} {
    rings_[0] = storage_.get();
    rings_[1] = storage_.get() + kRingStride;
    (void)sineTable();  // built here, never on the audio thread
    buildCrossfade();
    for (int k = 0; k < kLines; ++k) referenceRates_[k] = meanFloatStep(rates_[k]);
}

void Ensemble::setAmount(float amount) { amountValue_.store(amount, std::memory_order_relaxed); }

void Ensemble::buildCrossfade() {
    const int32_t half = lineLength_ / 2;
    for (int32_t dist = 0; dist <= half; ++dist) crossfade_[dist] = crossfadeWeight(dist, half);
}

void Ensemble::update(double sampleRate) {
    if (sampleRate != sampleRate_) {
        sampleRate_ = sampleRate;
        const double half = std::round(kEnsembleRingSize / 2 * (sampleRate / kReferenceSampleRate));
        lineLength_ = 2 * static_cast<int32_t>(std::clamp(half, double{kMinLineLength / 2}, double{kMaxLineLength / 2}));
        buildCrossfade();
        clear();
        writeIndex_ = 0;
        readPositions_ = {};
        readWholes_ = {};
        readFractions_ = {};
        readIndices_ = {};
    }

    const float m = clamp01(amountValue_.load(std::memory_order_relaxed));
    if (m == amount_) return;
    amount_ = m;
    const float rateAmount = m < 0.001f ? 0.1f : m;
    const std::array<float, kLines> rates{1.0f + 0.01f * rateAmount, 1.0f + 0.02f * rateAmount,
                                          1.0f - 0.005f * rateAmount, 1.0f - 0.01f * rateAmount};
    if (rates == rates_) return;
    rates_ = rates;
    for (int k = 0; k < kLines; ++k) referenceRates_[k] = meanFloatStep(rates_[k]);
}

void Ensemble::clear() { std::fill(storage_.get(), storage_.get() + 2 * kRingStride, 0.0f); }

void Ensemble::process(float* left, float* right, int len, const float* wet, const float* d) {
    if (len <= 0) return;
    for (int pos = 0; pos < len; pos += kScratchSamples) {
        const int n = std::min(kScratchSamples, len - pos);
        // With the ensemble off, the lines are still fed and their heads still move, so that it
        // comes back with its history; only their reads are left out.
        const bool heard = !allZero(wet + pos, n);
        if (sampleRate_ == kReferenceSampleRate) {
            if (heard) run<FloatPositions, true>(left + pos, right + pos, n, wet + pos, d + pos);
            else run<FloatPositions, false>(left + pos, right + pos, n, wet + pos, d + pos);
        } else {
            if (heard) run<SplitPositions, true>(left + pos, right + pos, n, wet + pos, d + pos);
            else run<SplitPositions, false>(left + pos, right + pos, n, wet + pos, d + pos);
        }
    }
}

template <typename Positions, bool Heard>
void Ensemble::run(float* left, float* right, int len, const float* wet, const float* d) {
    const int32_t length = lineLength_;
    const int32_t half = length / 2;
    const float* crossfade = crossfade_.get();
    // The right ring lies a fixed distance after the left one (folded into the addressing).
    float* const ringL = rings_[0];
    float* const ringR = ringL + kRingStride;
    const float* const farL = ringL + half;
    const float* const farR = farL + kRingStride;
    float* const sumL = crossedScratch_[0].get();
    float* const sumR = crossedScratch_[1].get();

    Positions heads;
    if constexpr (std::is_same_v<Positions, FloatPositions>) {
        heads.position = Float4{readPositions_[0], readPositions_[1], readPositions_[2], readPositions_[3]};
        heads.step = Float4{rates_[0], rates_[1], rates_[2], rates_[3]};
        heads.length = Float4{} + static_cast<float>(length);
    } else {
        for (int k = 0; k < kLines; ++k) {
            heads.whole[k] = readWholes_[k];
            heads.fraction[k] = readFractions_[k];
            heads.stepWhole[k] = static_cast<int32_t>(referenceRates_[k]);
            heads.stepFraction[k] = static_cast<float>(referenceRates_[k] - heads.stepWhole[k]);
        }
        heads.length = Int4{} + length;
    }
    const Float4 lengthF = Float4{} + static_cast<float>(length);
    const Float4 scale = Float4{rates_[0], rates_[1], rates_[2], rates_[3]} * 0.5f + 1.0f;
    Float4 readIndex = {static_cast<float>(readIndices_[0]), static_cast<float>(readIndices_[1]),
                        static_cast<float>(readIndices_[2]), static_cast<float>(readIndices_[3])};
    int32_t write = writeIndex_;
    Int4 lastIndex{};  // unheard: the heads' index after the last step (len >= 1)

    // One sample t as the definition steps it: the write, the crossfade weights from the
    // distance between the write head and each read head before the step, the reads at the new
    // read positions (index, frac) and the crossed sums.
    const auto sampleStep = [&](int t, int32_t writeAt, Int4 index, Float4 frac) {
        const float dt = d[t];
        const float l = dt + left[t];
        const float r = dt + right[t];
        ringL[writeAt] = l;
        ringL[writeAt + length] = l;
        ringR[writeAt] = r;
        ringR[writeAt + length] = r;
        Float4 dist = absolute(static_cast<float>(writeAt) - readIndex);
        dist = dist > lengthF - dist ? lengthF - dist : dist;
        const UInt4 weightAt = std::bit_cast<UInt4>(__builtin_convertvector(dist, Int4));
        readIndex = __builtin_convertvector(index, Float4);

        // Each line's two heads, half a line apart, and the neighbour of each: adjacent floats,
        // read in pairs (the rings are stored twice, so none of these reads wraps).
        const UInt4 at = std::bit_cast<UInt4>(index);
        const Float4 nearL = __builtin_shufflevector(pairAt(ringL + at[0]), pairAt(ringL + at[1]), 0, 1, 2, 3);
        const Float4 nearR = __builtin_shufflevector(pairAt(ringR + at[2]), pairAt(ringR + at[3]), 0, 1, 2, 3);
        const Float4 farPairsL = __builtin_shufflevector(pairAt(farL + at[0]), pairAt(farL + at[1]), 0, 1, 2, 3);
        const Float4 farPairsR = __builtin_shufflevector(pairAt(farR + at[2]), pairAt(farR + at[3]), 0, 1, 2, 3);
        const Float4 a0 = __builtin_shufflevector(nearL, nearR, 0, 2, 4, 6);
        const Float4 a1 = __builtin_shufflevector(nearL, nearR, 1, 3, 5, 7);
        const Float4 b0 = __builtin_shufflevector(farPairsL, farPairsR, 0, 2, 4, 6);
        const Float4 b1 = __builtin_shufflevector(farPairsL, farPairsR, 1, 3, 5, 7);
        const Float4 g = {crossfade[weightAt[0]], crossfade[weightAt[1]], crossfade[weightAt[2]],
                          crossfade[weightAt[3]]};
        const Float4 a = a0 + (a1 - a0) * frac;
        const Float4 b = b0 + (b1 - b0) * frac;
        const Float4 line = scale * (g * a + (1.0f - g) * b) + dt;
        // Each side gets one line of its own and one of the other: lane 0 holds L1 + R2, lane 2
        // R1 + L2.
        const Float4 crossed = line + __builtin_shufflevector(line, line, 3, 2, 1, 0);
        sumL[t] = crossed[0];
        sumR[t] = crossed[2];
    };

    // Four samples at a time, one line at a time along the samples, where that gives the same
    // values: each head moved on by exactly one sample per sample (so the crossfade weight
    // stays the same over the four) and both heads of every line at least kClear samples from
    // the write head (so no read meets a slot the four samples write). Elsewhere, and for the
    // samples before the write head wraps, one sample at a time.
    constexpr int32_t kClear = 8;
    const Float4 lineScale[kLines] = {Float4{} + scale[0], Float4{} + scale[1], Float4{} + scale[2], Float4{} + scale[3]};
    const float* const lineNear[kLines] = {ringL, ringL, ringR, ringR};
    const float* const lineFar[kLines] = {farL, farL, farR, farR};
    int t = 0;
    while (t < len) {
        const int end = std::min(len, t + (length - write));  // the write index wraps after it
        if constexpr (!Heard) {
            for (; t < end; ++t, ++write) {
                const float dt = d[t];
                const float l = dt + left[t];
                const float r = dt + right[t];
                ringL[write] = l;
                ringL[write + length] = l;
                ringR[write] = r;
                ringR[write + length] = r;
                Float4 frac;
                heads.advance(lastIndex, frac);
            }
        } else {
            for (; t + 4 <= end; t += 4, write += 4) {
                Int4 index[4];
                Float4 frac[4];
                for (int j = 0; j < 4; ++j) heads.advance(index[j], frac[j]);
                const Int4 before = __builtin_convertvector(readIndex, Int4);
                Float4 dist = absolute(static_cast<float>(write) - readIndex);
                dist = dist > lengthF - dist ? lengthF - dist : dist;
                const Int4 clear = (dist >= static_cast<float>(kClear)) & (dist <= static_cast<float>(half - kClear));
                if (!(clear[0] & clear[1] & clear[2] & clear[3])) {
                    for (int j = 0; j < 4; ++j) sampleStep(t + j, write + j, index[j], frac[j]);
                    continue;
                }
                const Float4 dt = loadFloat4(d + t);
                const Float4 l = dt + loadFloat4(left + t);
                const Float4 r = dt + loadFloat4(right + t);
                storeFloat4(ringL + write, l);
                storeFloat4(ringL + write + length, l);
                storeFloat4(ringR + write, r);
                storeFloat4(ringR + write + length, r);
                // The fractions along the samples, one vector per line.
                const Float4 f01lo = __builtin_shufflevector(frac[0], frac[1], 0, 4, 1, 5);
                const Float4 f01hi = __builtin_shufflevector(frac[0], frac[1], 2, 6, 3, 7);
                const Float4 f23lo = __builtin_shufflevector(frac[2], frac[3], 0, 4, 1, 5);
                const Float4 f23hi = __builtin_shufflevector(frac[2], frac[3], 2, 6, 3, 7);
                const Float4 fracs[kLines] = {__builtin_shufflevector(f01lo, f23lo, 0, 1, 4, 5),
                                              __builtin_shufflevector(f01lo, f23lo, 2, 3, 6, 7),
                                              __builtin_shufflevector(f01hi, f23hi, 0, 1, 4, 5),
                                              __builtin_shufflevector(f01hi, f23hi, 2, 3, 6, 7)};
                Float4 lines[kLines];
                for (int k = 0; k < kLines; ++k) {
                    const float* const lineNearK = lineNear[k];
                    const float* const lineFarK = lineFar[k];
                    if (index[3][k] == before[k] + 4) {
                        // One sample further per sample: the same weight over the four.
                        const int32_t at = index[0][k];
                        const Float4 a0 = loadFloat4(lineNearK + at);
                        const Float4 a1 = loadFloat4(lineNearK + at + 1);
                        const Float4 b0 = loadFloat4(lineFarK + at);
                        const Float4 b1 = loadFloat4(lineFarK + at + 1);
                        const Float4 g = Float4{} + crossfade[static_cast<int32_t>(dist[k])];
                        const Float4 a = a0 + (a1 - a0) * fracs[k];
                        const Float4 b = b0 + (b1 - b0) * fracs[k];
                        lines[k] = lineScale[k] * (g * a + (1.0f - g) * b) + dt;
                        continue;
                    }
                    // A head that stays or skips a sample: this line one sample at a time.
                    int32_t previous = before[k];
                    for (int j = 0; j < 4; ++j) {
                        int32_t distance = write + j - previous;
                        if (distance < 0) distance = -distance;
                        if (distance > length - distance) distance = length - distance;
                        const float g = crossfade[distance];
                        const int32_t at = index[j][k];
                        const float f = fracs[k][j];
                        const float a = lineNearK[at] + (lineNearK[at + 1] - lineNearK[at]) * f;
                        const float b = lineFarK[at] + (lineFarK[at + 1] - lineFarK[at]) * f;
                        lines[k][j] = scale[k] * (g * a + (1.0f - g) * b) + dt[j];
                        previous = at;
                    }
                }
                storeFloat4(sumL + t, lines[0] + lines[3]);
                storeFloat4(sumR + t, lines[2] + lines[1]);
                readIndex = __builtin_convertvector(index[3], Float4);
            }
            for (; t < end; ++t, ++write) {
                Int4 index;
                Float4 frac;
                heads.advance(index, frac);
                sampleStep(t, write, index, frac);
            }
        }
        if (write == length) write = 0;
    }

    if constexpr (Heard) {
        for (int i = 0; i < len; ++i) {
            const float dt = d[i];
            const float dry = 1.0f - wet[i];
            const float halfWet = 0.5f * wet[i];
            left[i] = dt + dry * (dt + left[i]) + halfWet * sumL[i];
            right[i] = dt + dry * (dt + right[i]) + halfWet * sumR[i];
        }
    } else {
        // The wet share 0: d + 1 * (d + x) + 0 * (c1 + c2), with the lines' reads finite.
        readIndex = __builtin_convertvector(lastIndex, Float4);
        for (int i = 0; i < len; ++i) {
            left[i] = d[i] + (d[i] + left[i]);
            right[i] = d[i] + (d[i] + right[i]);
        }
    }

    writeIndex_ = write;
    for (int k = 0; k < kLines; ++k) {
        if constexpr (std::is_same_v<Positions, FloatPositions>) {
            readPositions_[k] = heads.position[k];
        } else {
            readWholes_[k] = heads.whole[k];
            readFractions_[k] = heads.fraction[k];
        }
        readIndices_[k] = static_cast<int32_t>(readIndex[k]);
    }
}

}  // namespace quelmar
