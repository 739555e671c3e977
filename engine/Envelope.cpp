/*
 * Turns step counts and a sustain level into two lookup tables, one for attack and decay and one
 * for release, and reads a voice's level from them by time. New settings are first stored as
 * atomic requests; applyRequestedSettings later clamps them and refills just the tables they
 * affect. Reads depend on the step counts and the tables matching, so both change together.
 */
#include "engine/Envelope.h"

#include <algorithm>
#include <cmath>

#include "engine/FloorToInt.h"

namespace quelmar {

// Maps 0 to 0 and 1 to 1 but sags between: 0.5 gives 1 - log2(1.5), about 0.415.
float fallCurve(float x) {
    return 2.0f * x - std::log2(1.0f + x);
}

// The fourth power gives short times fine resolution: v = 1 yields 3000 steps, v = 0.5 only 89.
int32_t envSteps(float v) {
    if (!(v > 0.0f)) return 0;  // also NaN
    v = std::min(v, 1.0f);
    const float shaped = fallCurve(v);
    const float squared = shaped * shaped;
    return static_cast<int32_t>(3000.0f * (squared * squared));
}

Envelope::Envelope(SoundEngine& engine) : engine(engine) {}

EnvelopeSettings Envelope::clampSettings(EnvelopeSettings s) {
    s.attackSteps = std::clamp(s.attackSteps, 0, kMaxSegmentSteps);
    s.decaySteps = std::clamp(s.decaySteps, 0, kMaxSegmentSteps);
    s.releaseSteps = std::clamp(s.releaseSteps, 0, kMaxSegmentSteps);
    // The controls give 0..1; anything else (a host's out-of-range or NaN value) must not make a
    // voice unbounded or everlasting.
    s.sustain = (s.sustain > 0.0f) ? std::min(s.sustain, 1.0f) : 0.0f;
    return s;
}

void Envelope::requestSettings(const EnvelopeSettings& s) {
    requestAttackSteps(s.attackSteps);
    requestDecaySteps(s.decaySteps);
    requestSustain(s.sustain);
    requestReleaseSteps(s.releaseSteps);
}

// Four separate relaxed loads can mix old and new values; a later call picks up the rest.
EnvelopeSettings Envelope::requestedSettings() const {
    return clampSettings({requestedAttack_.load(std::memory_order_relaxed),
                          requestedDecay_.load(std::memory_order_relaxed),
                          requestedSustain_.load(std::memory_order_relaxed),
                          requestedRelease_.load(std::memory_order_relaxed)});
}

void Envelope::build(int32_t attack, int32_t decay, float sustainLevel, int32_t release) {
    attackSteps = attack;
    decaySteps = decay;
    sustain = sustainLevel;
    releaseSteps = release;
    rebuild();
    // Publishes the clamped values as the request too, or the next applyRequestedSettings would
    // bring back the older one.
    requestSettings(builtSettings());
}

void Envelope::rebuild() {
    const EnvelopeSettings s = clampSettings(builtSettings());
    attackSteps = s.attackSteps;
    decaySteps = s.decaySteps;
    sustain = s.sustain;
    releaseSteps = s.releaseSteps;
    attackDecaySteps = attackSteps + decaySteps;
    fillAttackDecay();
    fillRelease();
}

bool Envelope::applyRequestedSettings() {
    const EnvelopeSettings wanted = requestedSettings();
    const EnvelopeSettings built = builtSettings();
    if (wanted == built) return false;
    attackSteps = wanted.attackSteps;
    decaySteps = wanted.decaySteps;
    sustain = wanted.sustain;
    releaseSteps = wanted.releaseSteps;
    attackDecaySteps = attackSteps + decaySteps;
    if (wanted.attackSteps != built.attackSteps || wanted.decaySteps != built.decaySteps ||
        wanted.sustain != built.sustain) {
        fillAttackDecay();
    }
    if (wanted.releaseSteps != built.releaseSteps) fillRelease();
    return true;
}

void Envelope::fillAttackDecay() {
    for (int32_t i = 0; i < attackSteps; ++i) {
        curve[i] = static_cast<float>(i) / static_cast<float>(attackSteps);
    }
    for (int32_t i = attackSteps; i < attackDecaySteps; ++i) {
        // Decay starts at exactly 1, the peak the attack ramp stops just short of. With sustain
        // 0.5, the halfway point is 0.415 + 0.585 * 0.5, about 0.71.
        const float x = 1.0f - static_cast<float>(i - attackSteps) / static_cast<float>(decaySteps);
        const float y = fallCurve(x);
        curve[i] = y + (1.0f - y) * sustain;
    }
}

void Envelope::fillRelease() {
    for (int32_t i = 0; i < releaseSteps; ++i) {
        const float x = 1.0f - static_cast<float>(i) / static_cast<float>(releaseSteps);
        releaseCurve[i] = fallCurve(x);
    }
}

float Envelope::level(float envTime, float releaseTime, bool releaseStarted, float releaseScale,
                      bool& done) const {
    done = false;
    if (!releaseStarted) {
        // A negative time reads the first entry.
        const int32_t i = std::max(floorToInt(envTime), 0);
        if (i < attackDecaySteps) return curve[i];
        // With zero sustain the voice is finished without waiting for a release.
        if (sustain == 0.0f) done = true;
        return sustain;
    }
    const int32_t i = std::max(floorToInt(envTime - releaseTime), 0);
    // The release table starts at 1, so the release begins at releaseScale itself.
    if (i < releaseSteps) return releaseScale * releaseCurve[i];
    // The level is already 0 here; done follows kDoneExtraSteps later.
    if (i >= releaseSteps + kDoneExtraSteps) done = true;
    return 0.0f;
}

}  // namespace quelmar
