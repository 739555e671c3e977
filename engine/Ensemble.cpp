#include "engine/Ensemble.h"

#include <algorithm>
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
using Double4 = double __attribute__((vector_size(32)));

using Float2 = float __attribute__((vector_size(8)));

// Two adjacent floats.
inline Float2 pairAt(const float* p) {
    Float2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename Position> struct PositionLanes;
template <> struct PositionLanes<float> { using type = Float4; };
template <> struct PositionLanes<double> { using type = Double4; };

}  // namespace

float ensembleTap(EnsembleLine& line, float x, float rate, int32_t readIndexBefore) {
    int32_t readIndex = readIndexBefore & (kEnsembleRingSize - 1);
    return tapLine(line.ring, line.writeIndex, line.readPosition, readIndex, x, rate);
}

Ensemble::Ensemble()
    : storage_(std::make_unique<float[]>(2 * kRingStride)),
      crossfade_(std::make_unique<float[]>(kMaxLineLength / 2 + 1)) {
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
        preciseReadPositions_ = {};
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
    // At 44.1 kHz the read positions are the floats the definition steps; elsewhere they move
    // in double precision, where a float would round the small drift between read and write
    // head to a fraction of what it should be.
    if (sampleRate_ == kReferenceSampleRate)
        run<float>(left, right, len, wet, d);
    else
        run<double>(left, right, len, wet, d);
}

template <typename Position>
void Ensemble::run(float* left, float* right, int len, const float* wet, const float* d) {
    using Lanes = typename PositionLanes<Position>::type;
    const int32_t length = lineLength_;
    const int32_t half = length / 2;
    const float* crossfade = crossfade_.get();
    float* const ringL = rings_[0];
    float* const ringR = rings_[1];

    Lanes position;
    Lanes step;
    for (int k = 0; k < kLines; ++k) {
        if constexpr (std::is_same_v<Position, float>) {
            position[k] = readPositions_[k];
            step[k] = rates_[k];
        } else {
            position[k] = preciseReadPositions_[k];
            step[k] = referenceRates_[k];
        }
    }
    const Lanes lengthLanes = Lanes{} + static_cast<Position>(length);
    const Float4 lengthF = Float4{} + static_cast<float>(length);
    const Float4 scale = Float4{rates_[0], rates_[1], rates_[2], rates_[3]} * 0.5f + 1.0f;
    Float4 readIndex = {static_cast<float>(readIndices_[0]), static_cast<float>(readIndices_[1]),
                        static_cast<float>(readIndices_[2]), static_cast<float>(readIndices_[3])};
    Int4 index = {};
    int32_t write = writeIndex_;

    int t = 0;
    while (t < len) {
        const int end = std::min(len, t + (length - write));  // the write index wraps after it
        for (; t < end; ++t, ++write) {
            const float dt = d[t];
            const float l = dt + left[t];
            const float r = dt + right[t];
            ringL[write] = l;
            ringL[write + length] = l;
            ringR[write] = r;
            ringR[write + length] = r;

            // The crossfade weight: from the circular distance between the write head and each
            // read head before this step.
            Float4 dist = static_cast<float>(write) - readIndex;
            dist = dist < 0.0f ? -dist : dist;
            dist = dist > lengthF - dist ? lengthF - dist : dist;
            const Int4 distIndex = __builtin_convertvector(dist, Int4);

            position += step;
            position = position >= lengthLanes ? position - lengthLanes : position;
            index = __builtin_convertvector(position * static_cast<Position>(65536) + static_cast<Position>(0.5), Int4) >> 16;
            const Float4 frac = __builtin_convertvector(position - __builtin_convertvector(index, Lanes), Float4);
            readIndex = __builtin_convertvector(index, Float4);

            // Each line's two heads, half a line apart, and the neighbour of each: adjacent
            // floats, read in pairs (the rings are stored twice, so none of these reads wraps).
            alignas(16) int32_t at[kLines];
            alignas(16) int32_t weightAt[kLines];
            std::memcpy(at, &index, sizeof at);
            std::memcpy(weightAt, &distIndex, sizeof weightAt);
            const float* h0 = ringL + at[0];
            const float* h1 = ringL + at[1];
            const float* h2 = ringR + at[2];
            const float* h3 = ringR + at[3];
            const Float4 nearL = __builtin_shufflevector(pairAt(h0), pairAt(h1), 0, 1, 2, 3);
            const Float4 nearR = __builtin_shufflevector(pairAt(h2), pairAt(h3), 0, 1, 2, 3);
            const Float4 farL = __builtin_shufflevector(pairAt(h0 + half), pairAt(h1 + half), 0, 1, 2, 3);
            const Float4 farR = __builtin_shufflevector(pairAt(h2 + half), pairAt(h3 + half), 0, 1, 2, 3);
            const Float4 a0 = __builtin_shufflevector(nearL, nearR, 0, 2, 4, 6);
            const Float4 a1 = __builtin_shufflevector(nearL, nearR, 1, 3, 5, 7);
            const Float4 b0 = __builtin_shufflevector(farL, farR, 0, 2, 4, 6);
            const Float4 b1 = __builtin_shufflevector(farL, farR, 1, 3, 5, 7);
            const Float4 g = {crossfade[weightAt[0]], crossfade[weightAt[1]], crossfade[weightAt[2]],
                              crossfade[weightAt[3]]};
            const Float4 a = a0 + (a1 - a0) * frac;
            const Float4 b = b0 + (b1 - b0) * frac;
            const Float4 line = scale * (g * a + (1.0f - g) * b) + dt;

            // Lane 0 gets L1 + R2, lane 2 R1 + L2: each side one line of its own, one of the other.
            const Float4 crossed = line + __builtin_shufflevector(line, line, 3, 2, 1, 0);
            const Float4 dry = {l, l, r, r};
            const float w = wet[t];
            const Float4 out = dt + (1.0f - w) * dry + (0.5f * w) * crossed;
            left[t] = out[0];
            right[t] = out[2];
        }
        if (write == length) write = 0;
    }

    writeIndex_ = write;
    for (int k = 0; k < kLines; ++k) {
        if constexpr (std::is_same_v<Position, float>)
            readPositions_[k] = position[k];
        else
            preciseReadPositions_[k] = position[k];
        readIndices_[k] = static_cast<int32_t>(readIndex[k]);
    }
}

}  // namespace quelmar
