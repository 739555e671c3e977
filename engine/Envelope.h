#pragma once
// The envelope generator: a pair of precomputed curves indexed by a voice's clock. The three
// envelopes (amplitude, spare, formant) are shared by every voice; each voice keeps its own clock
// (`envTime`, in 10-ms steps) and its release bookkeeping and asks the envelope for its level.
//
// Threads. The parameter path (any host thread, the editor) never touches the curves: it only
// requests new segment settings (request...), which are stored in atomics. The audio thread
// calls applyRequestedSettings() at the start of every sub-block (SoundEngine does it for the
// three envelopes) and rebuilds the curves there when the request differs from what is built.
// The sound after a change is therefore exactly that of an in-place rebuild done at the sub-block
// boundary, and the audio thread never sees a curve half rewritten.
#include <array>
#include <atomic>
#include <cstdint>

namespace quelmar {

class SoundEngine;

// The shape of decay and release: 2x - log2(1 + x) for x from 1 down to 0. fallCurve(1) = 1,
// fallCurve(0) = 0, fallCurve(0.5) ~ 0.415: it falls quickly at first and slowly at the end.
float fallCurve(float x);

// A segment length in 10-ms steps from an attack, decay or release control value v:
// trunc(3000 * (2v - log2(1 + v))^4) in float arithmetic. 0 -> 0, 0.25 -> 3, 0.5 -> 89,
// 0.75 -> 690, 1 -> 3000. v is clamped to 0..1 first (NaN counts as 0).
int32_t envSteps(float v);

// Segment settings as requested by the parameter path or as built.
struct EnvelopeSettings {
    int32_t attackSteps = 0;
    int32_t decaySteps = 0;
    float sustain = 0.0f;
    int32_t releaseSteps = 0;

    friend bool operator==(const EnvelopeSettings&, const EnvelopeSettings&) = default;
};

class Envelope {
public:
    static constexpr int32_t kMaxSegmentSteps = 3000;  // 30 s
    static constexpr int32_t kDoneExtraSteps = 5;      // `done` this many steps after the release

    // Created only through SoundEngine::createEnvelope, which also builds the curves.
    explicit Envelope(SoundEngine& engine);
    Envelope(const Envelope&) = delete;
    Envelope& operator=(const Envelope&) = delete;

    // Construction or audio thread: sets the fields (clamped, see clampSettings) and fills both
    // curves; the request is set to the same settings.
    void build(int32_t attackSteps, int32_t decaySteps, float sustain, int32_t releaseSteps);

    // Construction or audio thread: re-applies the clamps to the four public fields, recomputes
    // attackDecaySteps and refills both curves.
    void rebuild();

    // The level at a voice's clock. Before the release: the attack/decay curve, then `sustain`
    // (with `done` set when sustain is exactly 0). After the release began: releaseScale times
    // the release curve at envTime - releaseTime, then 0, with `done` set from releaseSteps + 5
    // steps on. `done` is cleared first. A staircase of 10-ms steps.
    float level(float envTime, float releaseTime, bool releaseStarted, float releaseScale,
                bool& done) const;

    // Any thread: ask for new segment settings. Lengths are clamped to 0..3000 steps and the
    // sustain level to 0..1 (NaN counts as 0) when they are built.
    void requestAttackSteps(int32_t steps) { requestedAttack_.store(steps, std::memory_order_relaxed); }
    void requestDecaySteps(int32_t steps) { requestedDecay_.store(steps, std::memory_order_relaxed); }
    void requestSustain(float level) { requestedSustain_.store(level, std::memory_order_relaxed); }
    void requestReleaseSteps(int32_t steps) { requestedRelease_.store(steps, std::memory_order_relaxed); }
    void requestSettings(const EnvelopeSettings& settings);
    EnvelopeSettings requestedSettings() const;  // as clamped for building

    // Audio thread, at the start of a sub-block: rebuilds when the requested settings differ
    // from the built ones. Returns whether it rebuilt. Only the segments that changed are
    // refilled, and only as far as they are long.
    bool applyRequestedSettings();

    // What is built, and the clamps that apply to any request.
    EnvelopeSettings builtSettings() const { return {attackSteps, decaySteps, sustain, releaseSteps}; }
    static EnvelopeSettings clampSettings(EnvelopeSettings settings);

    // The built state. Written by build/rebuild only; read by level().
    int32_t attackSteps = 0;
    int32_t decaySteps = 0;
    int32_t attackDecaySteps = 0;
    float sustain = 0.0f;
    int32_t releaseSteps = 0;
    std::array<float, 2 * kMaxSegmentSteps> curve{};    // entries 0 .. attackDecaySteps - 1 used
    std::array<float, kMaxSegmentSteps> releaseCurve{};  // entries 0 .. releaseSteps - 1 used

    SoundEngine& engine;

private:
    void fillAttackDecay();
    void fillRelease();

    std::atomic<int32_t> requestedAttack_{0};
    std::atomic<int32_t> requestedDecay_{0};
    std::atomic<float> requestedSustain_{0.0f};
    std::atomic<int32_t> requestedRelease_{0};
    static_assert(std::atomic<float>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free);
};

}  // namespace quelmar
