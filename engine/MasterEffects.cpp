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

// A ring position from 0 .. 2 * kDelayCapacity - 1.
inline int32_t wrapIndex(int32_t index) { return index >= kDelayCapacity ? index - kDelayCapacity : index; }
// The next ring position.
inline int32_t advance(int32_t index) { return index + 1 == kDelayCapacity ? 0 : index + 1; }
// How many samples after its input an echo comes for a length n: n - 1, and 1 for lengths 0
// and 1 (the sample written one step earlier).
inline int32_t echoDistance(int32_t n) { return n > 2 ? n - 1 : 1; }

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

    const Levels target{mainGain_, ensembleAmount_, delays_[0].mix, delays_[1].mix};
    if (!started_) {
        levels_ = target;
        started_ = true;
    } else if (target.gain != rampTarget_.gain || target.wet != rampTarget_.wet || target.mixL != rampTarget_.mixL ||
               target.mixR != rampTarget_.mixR) {
        constexpr float kStep = 1.0f / kLevelRampSamples;
        levelSteps_ = {(target.gain - levels_.gain) * kStep, (target.wet - levels_.wet) * kStep,
                       (target.mixL - levels_.mixL) * kStep, (target.mixR - levels_.mixR) * kStep};
        rampRemaining_ = kLevelRampSamples;
    }
    rampTarget_ = target;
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

    // The ring always holds the last kDelayCapacity samples fed into it, and the read index
    // trails the write index by the echo time: a length change only moves the read index to
    // where the input of (n - 1) samples ago lies, so the echoes run on at their new time.
    float* ring = delay.ring.get();
    const int32_t distance = echoDistance(n);
    if (!firstSubBlock) {
        // What the old read position would have played next, to fade out while the new one
        // fades in. Beyond the old echo time nothing is written yet: the last echo time's worth
        // repeats, as the echoes of a short delay would. A fade still running is taken into it.
        const int32_t oldDistance = echoDistance(delay.length);
        for (int32_t i = 0; i < kDelayFadeSamples; ++i) {
            float value = i < oldDistance ? ring[wrapIndex(delay.readIndex + i)] : fadeScratch_[i - oldDistance];
            if (delay.fadePosition + i < kDelayFadeSamples) {
                const float a = static_cast<float>(delay.fadePosition + i) / kDelayFadeSamples;
                value = a * value + (1.0f - a) * delay.fadeTail[delay.fadePosition + i];
            }
            fadeScratch_[i] = value;
        }
        std::copy(fadeScratch_.begin(), fadeScratch_.end(), delay.fadeTail.begin());
        delay.fadePosition = 0;
        // A new time value starts silent (old echoes stop): the stretch the read index will go
        // through before it reaches what is written from now on is cleared.
        if (timeChanged) {
            const int32_t from = wrapIndex(delay.writeIndex - distance + kDelayCapacity);
            const int32_t first = std::min(distance, kDelayCapacity - from);
            std::fill(ring + from, ring + from + first, 0.0f);
            std::fill(ring, ring + (distance - first), 0.0f);
        }
    }
    delay.length = n;
    delay.readIndex = wrapIndex(delay.writeIndex - distance + kDelayCapacity);
}

void MasterEffects::process(float* outL, float* outR, int offset, int len, AntiDenormal& denormal) {
    if (len <= 0) return;
    float* left = outL + offset;
    float* right = outR + offset;
    const float* crossfade = crossfadeTable().data();

    // Everything the loop touches lives in locals: the outputs are floats too, so the compiler
    // could not keep members in registers across the stores.
    float d = denormal.load();
    Levels level = levels_;
    const Levels step = levelSteps_;
    const Levels target = rampTarget_;
    int32_t ramp = rampRemaining_;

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
    int32_t writeL = dl.writeIndex, readL = dl.readIndex;
    int32_t writeR = dr.writeIndex, readR = dr.readIndex;
    const float fbL = dl.feedbackScaled, fbR = dr.feedbackScaled;
    int32_t fadeL = dl.fadePosition, fadeR = dr.fadePosition;
    const float* tailL = dl.fadeTail.data();
    const float* tailR = dr.fadeTail.data();
    constexpr float kFadeStep = 1.0f / kDelayFadeSamples;

    for (int i = 0; i < len; ++i) {
        if (ramp > 0) {
            level = {level.gain + step.gain, level.wet + step.wet, level.mixL + step.mixL, level.mixR + step.mixR};
            if (--ramp == 0) level = target;
        }
        const float gain = level.gain, dry = 1.0f - level.wet, halfWet = 0.5f * level.wet;
        const float mixL = level.mixL, keepL = 1.0f - level.mixL, mixR = level.mixR, keepR = 1.0f - level.mixR;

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

        float echoL = ringL[readL];
        if (fadeL < kDelayFadeSamples) {
            const float a = static_cast<float>(fadeL) * kFadeStep;
            echoL = a * echoL + (1.0f - a) * tailL[fadeL++];
        }
        const float yl = mixL * echoL + keepL * l2;
        left[i] = (d + yl) * gain;
        ringL[writeL] = d + l2 + yl * fbL;
        writeL = advance(writeL);
        readL = advance(readL);

        float echoR = ringR[readR];
        if (fadeR < kDelayFadeSamples) {
            const float a = static_cast<float>(fadeR) * kFadeStep;
            echoR = a * echoR + (1.0f - a) * tailR[fadeR++];
        }
        const float yr = mixR * echoR + keepR * r2;
        right[i] = (d + yr) * gain;
        ringR[writeR] = d + r2 + yr * fbR;
        writeR = advance(writeR);
        readR = advance(readR);
    }

    denormal.store(d);
    levels_ = level;
    rampRemaining_ = ramp;
    for (int k = 0; k < 4; ++k) {
        lines_[k].writeIndex = writeIndex[k];
        lines_[k].readPosition = readPosition[k];
        lineReadIndex_[k] = readIndex[k];
    }
    dl.writeIndex = writeL;
    dl.readIndex = readL;
    dl.fadePosition = fadeL;
    dr.fadePosition = fadeR;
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
    for (auto& delay : delays_) {
        std::fill(delay.ring.get(), delay.ring.get() + kDelayCapacity, 0.0f);
        delay.fadePosition = kDelayFadeSamples;
    }
}

}  // namespace quelmar
