#pragma once
// The ensemble's per-sample loop, written once and compiled twice: in Ensemble.cpp for every
// processor, with groups of four samples, and in EnsembleAvx2.cpp for AVX2, with groups of
// eight. Only for those files: the helpers have internal linkage and so does every run<>
// instantiation (its Positions type does), so a copy built for AVX2 never stands in for the
// baseline one.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/Ensemble.h"

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define QUELMAR_ENSEMBLE_AVX2 1
#else
#define QUELMAR_ENSEMBLE_AVX2 0
#endif

namespace quelmar {
namespace {

constexpr int32_t kRingStride = 2 * Ensemble::kMaxLineLength + 2;  // one ring stored twice

// Four lanes, one per line (L1, L2, R1, R2), in the vector registers of any target.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));
using UInt4 = uint32_t __attribute__((vector_size(16)));

inline Float4 absolute(Float4 x) { return std::bit_cast<Float4>(std::bit_cast<Int4>(x) & 0x7fffffff); }

// Whether any lane of a comparison's mask is set (two 64-bit halves: no lane-by-lane extraction).
inline bool anyLane(Int4 mask) {
    const auto halves = std::bit_cast<std::array<uint64_t, 2>>(mask);
    return (halves[0] | halves[1]) != 0;
}

// Whether every lane of a comparison's mask is set.
inline bool allLanes(Int4 mask) {
    const auto halves = std::bit_cast<std::array<uint64_t, 2>>(mask);
    return (halves[0] & halves[1]) == ~uint64_t{0};
}

// Subtracts length from the lanes of x where x >= length (taken by reference: a Double4 is
// passed in two registers without AVX).
template <typename Lanes>
inline void wrapBelow(Lanes& x, const Lanes& length) {
    using Bits = decltype(x >= length);
    x -= (Lanes)((Bits)length & (x >= length));  // vector casts keep the bits
}

using Float2 = float __attribute__((vector_size(8)));
using Float8 = float __attribute__((vector_size(32)));

// G successive samples of one line: four with SSE2, eight with AVX2.
template <int G>
struct Samples;
template <>
struct Samples<4> {
    using F = Float4;
};
template <>
struct Samples<8> {
    using F = Float8;
};

// The four lines' values of samples 0 .. 3 (one vector per sample) as one vector per line.
inline void transpose(const Float4 (&bySample)[4], Float4 (&byLine)[4]) {
    const Float4 lo01 = __builtin_shufflevector(bySample[0], bySample[1], 0, 4, 1, 5);
    const Float4 hi01 = __builtin_shufflevector(bySample[0], bySample[1], 2, 6, 3, 7);
    const Float4 lo23 = __builtin_shufflevector(bySample[2], bySample[3], 0, 4, 1, 5);
    const Float4 hi23 = __builtin_shufflevector(bySample[2], bySample[3], 2, 6, 3, 7);
    byLine[0] = __builtin_shufflevector(lo01, lo23, 0, 1, 4, 5);
    byLine[1] = __builtin_shufflevector(lo01, lo23, 2, 3, 6, 7);
    byLine[2] = __builtin_shufflevector(hi01, hi23, 0, 1, 4, 5);
    byLine[3] = __builtin_shufflevector(hi01, hi23, 2, 3, 6, 7);
}

// Through references: a 32-byte vector passed by value would take a different ABI in code built
// without AVX.
template <typename F>
[[gnu::always_inline]] inline const F& loadVector(F& v, const float* p) {
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename F>
[[gnu::always_inline]] inline void storeVector(float* p, const F& v) {
    std::memcpy(p, &v, sizeof v);
}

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

template <typename Positions, bool Heard, int G>
inline void Ensemble::run(float* left, float* right, int len, const float* wet, const float* d) {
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

    // Sample t into both rings at slot `at` (each ring is stored twice).
    const auto feed = [&](int t, int32_t at) {
        const float dt = d[t];
        const float l = dt + left[t];
        const float r = dt + right[t];
        ringL[at] = l;
        ringL[at + length] = l;
        ringR[at] = r;
        ringR[at + length] = r;
    };

    // One sample t as the definition steps it: the write, the crossfade weights from the
    // distance between the write head and each read head before the step, the reads at the new
    // read positions (index, frac) and the crossed sums.
    const auto sampleStep = [&](int t, int32_t writeAt, Int4 index, Float4 frac) {
        feed(t, writeAt);
        const float dt = d[t];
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

    // G samples at a time, one line at a time along the samples, where that gives the same
    // values: each head moved on by exactly one sample per sample (so the crossfade weight
    // stays the same over the group) and both heads of every line at least kClear samples from
    // the write head (so no read meets a slot the group writes). Elsewhere, and for the samples
    // before the write head wraps, one sample at a time.
    using FloatG = typename Samples<G>::F;
    constexpr int32_t kClear = G + 4;
    const float* const lineNear[kLines] = {ringL, ringL, ringR, ringR};
    const float* const lineFar[kLines] = {farL, farL, farR, farR};
    int t = 0;
    while (t < len) {
        const int end = std::min(len, t + (length - write));  // the write index wraps after it
        if constexpr (!Heard) {
            for (; t < end; ++t, ++write) {
                feed(t, write);
                Float4 frac;
                heads.advance(lastIndex, frac);
            }
        } else {
            for (; t + G <= end; t += G, write += G) {
                Int4 index[G];
                Float4 frac[G];
                for (int j = 0; j < G; ++j) heads.advance(index[j], frac[j]);
                const Int4 before = __builtin_convertvector(readIndex, Int4);
                Float4 dist = absolute(static_cast<float>(write) - readIndex);
                dist = dist > lengthF - dist ? lengthF - dist : dist;
                const Int4 clear = (dist >= static_cast<float>(kClear)) & (dist <= static_cast<float>(half - kClear));
                if (!allLanes(clear)) {
                    for (int j = 0; j < G; ++j) sampleStep(t + j, write + j, index[j], frac[j]);
                    continue;
                }
                FloatG dt, l, r;
                loadVector(dt, d + t);
                l = dt + loadVector(l, left + t);
                r = dt + loadVector(r, right + t);
                storeVector(ringL + write, l);
                storeVector(ringL + write + length, l);
                storeVector(ringR + write, r);
                storeVector(ringR + write + length, r);
                // The fractions along the samples, one vector per line.
                FloatG fracs[kLines];
                if constexpr (G == 4) {
                    transpose(reinterpret_cast<const Float4(&)[4]>(frac[0]), fracs);
                } else {
                    Float4 first[kLines], second[kLines];
                    transpose(reinterpret_cast<const Float4(&)[4]>(frac[0]), first);
                    transpose(reinterpret_cast<const Float4(&)[4]>(frac[4]), second);
                    for (int k = 0; k < kLines; ++k) {
                        fracs[k] = __builtin_shufflevector(first[k], second[k], 0, 1, 2, 3, 4, 5, 6, 7);
                    }
                }
                FloatG lines[kLines];
                for (int k = 0; k < kLines; ++k) {
                    const float* const lineNearK = lineNear[k];
                    const float* const lineFarK = lineFar[k];
                    if (index[G - 1][k] == before[k] + G) {
                        // One sample further per sample: the same weight over the group.
                        const int32_t at = index[0][k];
                        FloatG a0, a1, b0, b1;
                        loadVector(a0, lineNearK + at);
                        loadVector(a1, lineNearK + at + 1);
                        loadVector(b0, lineFarK + at);
                        loadVector(b1, lineFarK + at + 1);
                        const FloatG g = FloatG{} + crossfade[static_cast<int32_t>(dist[k])];
                        const FloatG a = a0 + (a1 - a0) * fracs[k];
                        const FloatG b = b0 + (b1 - b0) * fracs[k];
                        lines[k] = (FloatG{} + scale[k]) * (g * a + (1.0f - g) * b) + dt;
                        continue;
                    }
                    // A head that stays or skips a sample: this line one sample at a time.
                    int32_t previous = before[k];
                    for (int j = 0; j < G; ++j) {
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
                const FloatG crossedL = lines[0] + lines[3];
                const FloatG crossedR = lines[2] + lines[1];
                storeVector(sumL + t, crossedL);
                storeVector(sumR + t, crossedR);
                readIndex = __builtin_convertvector(index[G - 1], Float4);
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
