#include "engine/MasterEffects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/EffectTables.h"

namespace quelmar {
namespace {

constexpr int32_t kRingMask = kEnsembleRingSize - 1;
constexpr int32_t kHalfRing = kEnsembleRingSize / 2;

// 0..1 with NaN as 0 (both comparisons fail for NaN).
float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// The engine's floor for ring positions (0 <= position < 4097): round to the nearest 1/65536,
// then take the integer part. Positions are never negative here, so truncation is the floor.
int32_t positionFloor(float position) {
    return static_cast<int32_t>(position * 65536.0f + 0.5f) >> 16;
}

// The ensemble's crossfade between its two read heads, sineTable[k] / 32767 for the integer-
// halved circular distance k = 0 .. 1024 between read and write head: 0 when the read head sits
// on the write head, 1 when they are half the ring apart.
const std::array<float, kEnsembleRingSize / 4 + 1>& crossfadeTable() {
    static const auto table = [] {
        std::array<float, kEnsembleRingSize / 4 + 1> t{};
        for (size_t k = 0; k < t.size(); ++k) t[k] = sineTable()[k] / 32767.0f;
        return t;
    }();
    return table;
}

// One ensemble step, shared by the per-sample loop and the public ensembleTap. `readIndex`
// holds the floor of `readPosition` before the call and the new floor after it.
inline float tapLine(float* ring, int32_t& writeIndex, float& readPosition, int32_t& readIndex,
                     float x, float rate, float outputScale, const float* crossfade) {
    int32_t dist = writeIndex - readIndex;
    if (dist < 0) dist = -dist;
    if (dist > kHalfRing) dist = kEnsembleRingSize - dist;

    ring[writeIndex] = x;
    writeIndex = (writeIndex + 1) & kRingMask;

    readPosition += rate;
    if (readPosition >= static_cast<float>(kEnsembleRingSize))
        readPosition -= static_cast<float>(kEnsembleRingSize);

    const float g = crossfade[dist >> 1];
    const int32_t i = positionFloor(readPosition) & kRingMask;
    readIndex = i;
    const float a = interpolate(ring[i], ring[(i + 1) & kRingMask], readPosition, i);
    const float b = interpolate(ring[(i + kHalfRing) & kRingMask],
                                ring[(i + kHalfRing + 1) & kRingMask], readPosition, i);
    return outputScale * (g * a + (1.0f - g) * b);
}

// The next position of a delay index for an effective length n (wrapAt = n - 1).
inline int32_t advance(int32_t index, int32_t wrapAt) { return index >= wrapAt ? 0 : index + 1; }

}  // namespace

float ensembleTap(EnsembleLine& line, float x, float rate, int32_t readIndexBefore) {
    int32_t readIndex = readIndexBefore & kRingMask;
    return tapLine(line.ring, line.writeIndex, line.readPosition, readIndex, x, rate,
                   rate * 0.5f + 1.0f, crossfadeTable().data());
}

int32_t delayLengthFor(float time) {
    return static_cast<int32_t>(static_cast<float>(kDelayCapacity) * clamp01(time));
}

std::optional<int32_t> fourBeatLength(double sampleRate, double tempoBpm) {
    if (!(tempoBpm > 0.0) || !std::isfinite(tempoBpm)) return std::nullopt;
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate)) return std::nullopt;
    const double samples = std::trunc(sampleRate * 240.0 / tempoBpm);
    if (!(samples < 9.0e18)) return std::nullopt;  // no 64-bit length: the tempo is ~0
    auto whole = static_cast<int64_t>(samples);
    while (whole >= kDelayCapacity) whole /= 2;
    return static_cast<int32_t>(whole);
}

namespace {
// Halvings of four beats for a time value: eight equal steps of the control.
int divisionShift(float time) {
    const float t = clamp01(time);
    if (t >= 0.875f) return 0;
    if (t >= 0.75f) return 1;
    if (t >= 0.625f) return 2;
    if (t >= 0.5f) return 3;
    if (t >= 0.375f) return 4;
    if (t >= 0.25f) return 5;
    if (t >= 0.125f) return 6;
    return 7;
}
}  // namespace

std::optional<int32_t> syncedDelayLength(double sampleRate, double tempoBpm, float time) {
    const auto whole = fourBeatLength(sampleRate, tempoBpm);
    if (!whole) return std::nullopt;
    return *whole >> divisionShift(time);
}

int32_t lfoIndexFor(int64_t tick, float rate) {
    const double steps = std::trunc(static_cast<double>(tick) * 409.6 * clamp01(rate));
    if (!(std::fabs(steps) < 9.0e18)) return 0;
    // The remainder takes the sign of the dividend; folding a negative one up by a whole turn
    // keeps it a table index and leaves the sine unchanged.
    int64_t index = static_cast<int64_t>(steps) % kSineTableSize;
    if (index < 0) index += kSineTableSize;
    return static_cast<int32_t>(index);
}

float globalPitchMod(int64_t tick, float rate, float depth) {
    const int32_t index = lfoIndexFor(tick, rate);
    return static_cast<float>(std::sin(2.0 * std::numbers::pi * index / kSineTableSize) *
                              clamp01(depth));
}

MasterEffects::MasterEffects()
    : ensembleStorage_(std::make_unique<float[]>(4 * kEnsembleRingSize)) {
    for (int k = 0; k < 4; ++k) lines_[k].ring = ensembleStorage_.get() + k * kEnsembleRingSize;
    for (auto& delay : delays_) delay.ring = std::make_unique<float[]>(kDelayCapacity);
    // Build the shared tables here, never on the audio thread.
    (void)volumeCurve();
    (void)crossfadeTable();
    lineRates_ = {1.001f, 1.002f, 0.9995f, 0.999f};
}

void MasterEffects::setEnsemble(float amount) { ensembleValue_.store(amount, std::memory_order_relaxed); }
void MasterEffects::setVolume(float value) { volumeValue_.store(value, std::memory_order_relaxed); }
void MasterEffects::setDelayTime(Side side, float time) {
    delays_[index(side)].timeValue.store(time, std::memory_order_relaxed);
}
void MasterEffects::setDelayMix(Side side, float mix) {
    delays_[index(side)].mixValue.store(mix, std::memory_order_relaxed);
}
void MasterEffects::setDelayFeedback(Side side, float fb) {
    delays_[index(side)].feedbackValue.store(fb, std::memory_order_relaxed);
}
void MasterEffects::setDelaySync(Side side, float sync) {
    delays_[index(side)].syncValue.store(sync, std::memory_order_relaxed);
}

namespace {
// "On when not 0"; NaN counts as off.
bool syncOn(float value) { return value > 0.0f || value < 0.0f; }
}  // namespace

bool MasterEffects::wantsTempo() const {
    return syncOn(delays_[0].syncValue.load(std::memory_order_relaxed)) ||
           syncOn(delays_[1].syncValue.load(std::memory_order_relaxed));
}

void MasterEffects::beginSubBlock(double sampleRate, std::optional<double> tempoBpm) {
    if (tempoBpm) {
        if (const auto whole = fourBeatLength(sampleRate, *tempoBpm)) lastFourBeats_ = whole;
    }

    const float m = clamp01(ensembleValue_.load(std::memory_order_relaxed));
    ensembleAmount_ = m;
    // Below 0.001 the lines keep running at the rates of 0.1 (their output is not mixed in).
    const float rateAmount = m < 0.001f ? 0.1f : m;
    lineRates_ = {1.0f + 0.01f * rateAmount, 1.0f + 0.02f * rateAmount,
                  1.0f - 0.005f * rateAmount, 1.0f - 0.01f * rateAmount};

    mainGain_ = mainGainFor(volumeValue_.load(std::memory_order_relaxed));
    for (auto& delay : delays_) applyDelay(delay);
}

void MasterEffects::applyDelay(Delay& delay) {
    delay.mix = clamp01(delay.mixValue.load(std::memory_order_relaxed));
    delay.feedbackScaled = clamp01(delay.feedbackValue.load(std::memory_order_relaxed)) * 0.75f;

    const float time = delay.timeValue.load(std::memory_order_relaxed);
    const int32_t unsynced = delayLengthFor(time);
    // Synced without a usable tempo yet: the unsynced length. With one, the division of the last
    // usable four-beat length that the time value selects.
    int32_t n = unsynced;
    if (syncOn(delay.syncValue.load(std::memory_order_relaxed)) && lastFourBeats_)
        n = *lastFourBeats_ >> divisionShift(time);

    const bool firstSubBlock = delay.length < 0;
    const bool timeChanged = unsynced != delay.unsyncedLength;
    delay.unsyncedLength = unsynced;
    if (n == delay.length) return;

    // The ring is silent before the first sub-block. After a change of the time value the
    // whole new length starts silent (old echoes stop); after a tempo or sync change only the
    // part the new length newly exposes is cleared, so no stale sound from long ago comes back
    // while the recent echoes run on.
    float* ring = delay.ring.get();
    if (!firstSubBlock) {
        if (timeChanged)
            std::fill(ring, ring + n, 0.0f);
        else if (n > delay.length)
            std::fill(ring + delay.length, ring + n, 0.0f);
    }
    delay.length = n;
    // Put the read index where the write index goes next: the echo of every input then arrives
    // n - 1 samples later, whatever the indices did before.
    if (n <= 1) {
        delay.writeIndex = 0;
        delay.readIndex = 0;
    } else {
        delay.readIndex = advance(delay.writeIndex, n - 1);
    }
}

void MasterEffects::process(float* outL, float* outR, int offset, int len, AntiDenormal& denormal) {
    if (len <= 0) return;
    float* left = outL + offset;
    float* right = outR + offset;
    const float* crossfade = crossfadeTable().data();

    // Everything the loop touches lives in locals: the outputs are floats too, so the compiler
    // could not keep members in registers across the stores.
    float d = denormal.load();
    const float wet = ensembleAmount_;
    const float dry = 1.0f - wet;
    const float halfWet = 0.5f * wet;
    const float gain = mainGain_;

    float* ring[4];
    int32_t writeIndex[4];
    float readPosition[4];
    int32_t readIndex[4];
    float rate[4];
    float scale[4];
    for (int k = 0; k < 4; ++k) {
        ring[k] = lines_[k].ring;
        writeIndex[k] = lines_[k].writeIndex;
        readPosition[k] = lines_[k].readPosition;
        readIndex[k] = lineReadIndex_[k];
        rate[k] = lineRates_[k];
        scale[k] = rate[k] * 0.5f + 1.0f;
    }

    Delay& dl = delays_[0];
    Delay& dr = delays_[1];
    float* ringL = dl.ring.get();
    float* ringR = dr.ring.get();
    int32_t writeL = dl.writeIndex, readL = dl.readIndex, wrapL = dl.length - 1;
    int32_t writeR = dr.writeIndex, readR = dr.readIndex, wrapR = dr.length - 1;
    const float mixL = dl.mix, keepL = 1.0f - dl.mix, fbL = dl.feedbackScaled;
    const float mixR = dr.mix, keepR = 1.0f - dr.mix, fbR = dr.feedbackScaled;

    for (int i = 0; i < len; ++i) {
        d = -d;
        const float l = d + left[i];
        const float r = d + right[i];

        const float cL1 = tapLine(ring[0], writeIndex[0], readPosition[0], readIndex[0], l,
                                  rate[0], scale[0], crossfade) + d;
        const float cL2 = tapLine(ring[1], writeIndex[1], readPosition[1], readIndex[1], l,
                                  rate[1], scale[1], crossfade) + d;
        const float cR1 = tapLine(ring[2], writeIndex[2], readPosition[2], readIndex[2], r,
                                  rate[2], scale[2], crossfade) + d;
        const float cR2 = tapLine(ring[3], writeIndex[3], readPosition[3], readIndex[3], r,
                                  rate[3], scale[3], crossfade) + d;
        // Each side gets one line from itself and one from the other side.
        const float l2 = d + dry * l + halfWet * (cL1 + cR2);
        const float r2 = d + dry * r + halfWet * (cR1 + cL2);

        const float yl = mixL * ringL[readL] + keepL * l2;
        left[i] = (d + yl) * gain;
        ringL[writeL] = d + l2 + yl * fbL;
        writeL = advance(writeL, wrapL);
        readL = advance(readL, wrapL);

        const float yr = mixR * ringR[readR] + keepR * r2;
        right[i] = (d + yr) * gain;
        ringR[writeR] = d + r2 + yr * fbR;
        writeR = advance(writeR, wrapR);
        readR = advance(readR, wrapR);
    }

    denormal.store(d);
    for (int k = 0; k < 4; ++k) {
        lines_[k].writeIndex = writeIndex[k];
        lines_[k].readPosition = readPosition[k];
        lineReadIndex_[k] = readIndex[k];
    }
    dl.writeIndex = writeL;
    dl.readIndex = readL;
    dr.writeIndex = writeR;
    dr.readIndex = readR;

    // x - x is 0 for every finite x and NaN otherwise.
    float check = 0.0f;
    for (int i = 0; i < len; ++i) check += (left[i] - left[i]) + (right[i] - right[i]);
    if (check != 0.0f) {
        std::fill(left, left + len, 0.0f);
        std::fill(right, right + len, 0.0f);
        resetAfterNonFinite();
    }
}

void MasterEffects::resetAfterNonFinite() {
    std::fill(ensembleStorage_.get(), ensembleStorage_.get() + 4 * kEnsembleRingSize, 0.0f);
    for (auto& delay : delays_) std::fill(delay.ring.get(), delay.ring.get() + kDelayCapacity, 0.0f);
}

}  // namespace quelmar
