#include "engine/Ensemble.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine/EnsembleKernel.h"
#include "engine/VoiceLanes.h"

namespace quelmar {
namespace {

constexpr int32_t kMinLineLength = 4;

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
    // Eight samples per group where the voices run AVX2 (the same values as four); that path is
    // chosen only where this build and the processor have it.
    const bool wide = voicePath() == VoicePath::Avx2;
    for (int pos = 0; pos < len; pos += kScratchSamples) {
        const int n = std::min(kScratchSamples, len - pos);
        // With the ensemble off, the lines are still fed and their heads still move, so that it
        // comes back with its history; only their reads are left out.
        const bool heard = !allZero(wet + pos, n);
        if (sampleRate_ == kReferenceSampleRate) {
            if (!heard) run<FloatPositions, false, 4>(left + pos, right + pos, n, wet + pos, d + pos);
            else if (wide) runWide(true, left + pos, right + pos, n, wet + pos, d + pos);
            else run<FloatPositions, true, 4>(left + pos, right + pos, n, wet + pos, d + pos);
        } else {
            if (!heard) run<SplitPositions, false, 4>(left + pos, right + pos, n, wet + pos, d + pos);
            else if (wide) runWide(false, left + pos, right + pos, n, wet + pos, d + pos);
            else run<SplitPositions, true, 4>(left + pos, right + pos, n, wet + pos, d + pos);
        }
    }
}

#if !QUELMAR_ENSEMBLE_AVX2
void Ensemble::runWide(bool floatPositions, float* left, float* right, int len, const float* wet, const float* d) {
    if (floatPositions) run<FloatPositions, true, 4>(left, right, len, wet, d);
    else run<SplitPositions, true, 4>(left, right, len, wet, d);
}
#endif

}  // namespace quelmar
