#include "engine/MasterEffects.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "engine/EffectTables.h"

namespace quelmar {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// 0..1 with NaN as 0 (both comparisons fail for NaN).
float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

}  // namespace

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

float safetyCurve(float x) {
    const float magnitude = std::fabs(x);
    if (!(magnitude > kSafetyKnee)) return x;
    constexpr float kSpan = kSafetyCeiling - kSafetyKnee;
    // tanh rounds to 1 in float long before +inf; the ceiling itself must stay out of reach.
    const float bent = std::min(kSafetyKnee + kSpan * std::tanh((magnitude - kSafetyKnee) / kSpan),
                                std::nextafter(kSafetyCeiling, 0.0f));
    return std::copysign(bent, x);
}

MasterEffects::MasterEffects() {
    (void)volumeCurve();  // built here, never on the audio thread
}

void MasterEffects::setEnsemble(float amount) { ensemble_.setAmount(amount); }
void MasterEffects::setVolume(float value) { volumeValue_.store(value, kRelaxed); }
void MasterEffects::setDelayTime(Side side, float time) { delays_[index(side)].setTime(time); }
void MasterEffects::setDelayMix(Side side, float mix) { delays_[index(side)].setMix(mix); }
void MasterEffects::setDelayFeedback(Side side, float fb) { delays_[index(side)].setFeedback(fb); }
void MasterEffects::setDelaySync(Side side, float sync) { delays_[index(side)].setSync(sync); }

bool MasterEffects::wantsTempo() const { return delays_[0].synced() || delays_[1].synced(); }

void MasterEffects::beginSubBlock(double sampleRate, std::optional<double> tempoBpm) {
    if (sampleRate >= kMinEffectsSampleRate && std::isfinite(sampleRate)) sampleRate_ = sampleRate;
    if (tempoBpm) {
        if (const auto whole = fourBeatLength(*tempoBpm)) lastFourBeats_ = whole;
    }

    ensemble_.update(sampleRate_);
    mainGain_ = mainGainFor(volumeValue_.load(kRelaxed));
    for (auto& delay : delays_) delay.update(sampleRate_, lastFourBeats_);

    const Levels target{mainGain_, ensemble_.amount(), delays_[0].mix(), delays_[1].mix()};
    if (!started_) {
        levels_ = target;
        constantLevels_ = 0;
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

void MasterEffects::prepareLevels(int n, float& d) {
    // The anti-denormal value flips once per sample: -d, d, -d, ...
    static constexpr auto kSigns = [] {
        std::array<float, kPiece> signs{};
        for (int i = 0; i < kPiece; ++i) signs[i] = i % 2 == 0 ? -1.0f : 1.0f;
        return signs;
    }();
    for (int i = 0; i < n; ++i) antiDenormal_[i] = kSigns[i] * d;
    if (n % 2 != 0) d = -d;

    int i = 0;
    if (rampRemaining_ > 0) {
        constantLevels_ = 0;
        for (; i < n && rampRemaining_ > 0; ++i) {
            Levels& l = levels_;
            l = {l.gain + levelSteps_.gain, l.wet + levelSteps_.wet, l.mixL + levelSteps_.mixL, l.mixR + levelSteps_.mixR};
            if (--rampRemaining_ == 0) l = rampTarget_;
            gain_[i] = l.gain;
            wet_[i] = l.wet;
            mixL_[i] = l.mixL;
            mixR_[i] = l.mixR;
        }
        if (i == n) return;
    } else if (constantLevels_ >= n) {
        return;  // still filled with the levels, which only a glide changes
    }
    std::fill(gain_.begin() + i, gain_.begin() + n, levels_.gain);
    std::fill(wet_.begin() + i, wet_.begin() + n, levels_.wet);
    std::fill(mixL_.begin() + i, mixL_.begin() + n, levels_.mixL);
    std::fill(mixR_.begin() + i, mixR_.begin() + n, levels_.mixR);
    constantLevels_ = i == 0 ? n : 0;
}

void MasterEffects::process(float* outL, float* outR, int offset, int len, AntiDenormal& denormal) {
    if (len <= 0) return;
    float* left = outL + offset;
    float* right = outR + offset;
    float d = denormal.load();
    // Set when an output sample is not finite: its exponent bits are all ones.
    bool nonFinite = false;
    for (int pos = 0; pos < len; pos += kPiece) {
        const int n = std::min(kPiece, len - pos);
        float* l = left + pos;
        float* r = right + pos;
        prepareLevels(n, d);
        const float* dd = antiDenormal_.data();
        ensemble_.process(l, r, n, wet_.data(), dd);
        delays_[0].process(l, n, mixL_.data(), dd);
        delays_[1].process(r, n, mixR_.data(), dd);
        const float* gain = gain_.data();
        // The largest magnitude as bits: for floats of one sign the bits keep their order, an
        // infinity or NaN lies above every finite value, and an integer maximum stays a vector loop.
        constexpr uint32_t kMagnitude = 0x7fffffff;
        uint32_t loudest = 0;
        for (int i = 0; i < n; ++i) {
            l[i] = (dd[i] + l[i]) * gain[i];
            r[i] = (dd[i] + r[i]) * gain[i];
            loudest = std::max(loudest, std::max(std::bit_cast<uint32_t>(l[i]) & kMagnitude,
                                                 std::bit_cast<uint32_t>(r[i]) & kMagnitude));
        }
        constexpr uint32_t kExponent = 0x7f800000;
        nonFinite = nonFinite || loudest >= kExponent;
        if (loudest > std::bit_cast<uint32_t>(kSafetyKnee)) {  // only abuse comes here
            for (int i = 0; i < n; ++i) {
                l[i] = safetyCurve(l[i]);
                r[i] = safetyCurve(r[i]);
            }
        }
    }
    denormal.store(d);

    if (nonFinite) {
        std::fill(left, left + len, 0.0f);
        std::fill(right, right + len, 0.0f);
        resetAfterNonFinite();
    }
}

void MasterEffects::resetAfterNonFinite() {
    ensemble_.clear();
    for (auto& delay : delays_) delay.clear();
}

}  // namespace quelmar
