#pragma once
// The 64 current parameter values, shared between the parameter path (any host thread, the
// editor) and the audio thread, which reads them once per 10-ms sub-block.
#include <array>
#include <atomic>

namespace quelmar {

inline constexpr int kNumParameters = 64;

// The index of each parameter: its place among the current values, in the host's list and in a
// program. Everything else about a parameter (texts, default, file key, what it does) is a row
// of the parameter table (parameters/ParameterTable.h). Names follow what the parameter drives;
// parameters that drive nothing keep the name of their file key.
enum ParameterId : int {
    kOsc1Shape, kOsc1Coarse, kOsc1Fine, kOsc1Volume,
    kOsc2Shape, kOsc2Coarse, kOsc2Fine, kOsc2Volume,
    kOsc3Shape, kOsc3Coarse, kOsc3Fine, kOsc3Volume,
    kPitchModRate, kPitchModDepth, kFormantQ, kEnsemble,
    kFilterSustain, kFilterRelease,
    kFormantAttack, kFormantDecay, kFormantSustain, kFormantRelease,
    kFlangerMix, kFilterEnvelopeAmount,
    kGlide,
    kUnused25, kUnused26, kUnused27,
    kTotalOscillators, kDetuneOscillators,
    kFormantInvert,
    kChorusMix,
    kFlangerRate, kFlangerDepth, kFlangerFrequency, kFlangerFeedback,
    kTempoQuery,  // stored only; not 0 makes the render loop ask the host for its tempo
    kFlangerPhase, kUnused38, kFilterBypass,
    kChorusRate, kChorusDepth,
    kFilterLfoRate, kFilterLfoDepth,
    kFilterLfoSync,  // ignored; its value at construction makes the render loop ask for the tempo
    kFilterLfoPhase, kFilterCutoff, kFilterResonance, kUnused48,
    kLeftDelayTime, kLeftDelayMix, kLeftDelayFeedback, kLeftDelaySync,
    kRightDelayTime, kRightDelayMix, kRightDelayFeedback, kRightDelaySync,
    kFormantType, kFormantAmount,
    kAmpAttack, kAmpDecay, kAmpSustain, kAmpRelease,
    kVolume,
};
static_assert(kVolume + 1 == kNumParameters);

// The one rule for a parameter value from any source (the host, program selection, bank and
// patch files, the editor): values are normalised to 0..1, so above 1 (+inf included) counts as
// exactly 1, below 0 (-inf and -0 included) as exactly 0, and NaN changes nothing - the result
// is `current`, the value the parameter holds. Any thread; no side effects.
constexpr float acceptedParameterValue(float value, float current) {
    if (value != value) return current;  // NaN
    if (value > 1.0f) return 1.0f;
    if (value > 0.0f) return value;
    return 0.0f;
}

class ParameterValues {
public:
    ParameterValues() { for (auto& v : values_) v.store(0.0f, std::memory_order_relaxed); }

    // Any thread. Indices outside 0..63 read as 0 and are not written.
    float get(int index) const {
        return inRange(index) ? values_[index].load(std::memory_order_relaxed) : 0.0f;
    }
    void set(int index, float value) {
        if (inRange(index)) values_[index].store(value, std::memory_order_relaxed);
    }
    static constexpr bool inRange(int index) { return index >= 0 && index < kNumParameters; }

private:
    std::array<std::atomic<float>, kNumParameters> values_;
};

}  // namespace quelmar
