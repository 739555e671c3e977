#pragma once
// The block render loop: what happens when the host asks for a block of audio. The loop works
// in 10-ms sub-blocks (sample rate / 100 samples). At the start of each one (control rate) it
// removes finished voices, lets the MIDI events due there act (MidiDispatcher.h), asks the host
// for its tempo when something needs it, computes the global pitch modulation and the
// performance position and applies envelope changes; then every
// voice adds its sound and, per sample (audio rate), the master effects run: ensemble, delays,
// volume.
//
// Sub-blocks lie on one grid of the sample count since construction, whatever the host's block
// size: a block that ends inside a sub-block leaves the rest of it to the next block, which
// continues it without a new control step. MIDI events act on the same grid, by their sample,
// not by the block that carried them. So a song sounds the same with blocks of 64 or 4096
// samples, and glide, vibrato and envelopes keep their speed whatever blocks the host sends.
//
// Threads: renderBlock and setSampleRate belong to the audio thread. The set... operations for
// parameters may be called from any thread; they store the value, which the audio thread takes
// at its next sub-block.
#include <atomic>
#include <cstdint>
#include <optional>

#include "engine/MasterEffects.h"
#include "engine/ParameterValues.h"
#include "engine/VoiceRenderer.h"

namespace quelmar {

class EngineHolder;

// Where the loop gets the host's tempo from: the plug-in asks its host for time information.
class TempoSource {
public:
    virtual ~TempoSource() = default;
    // Audio thread, inside a render call: the host's tempo in beats per minute, or nothing when
    // the host gave no time information. Any number the host sent is passed on; the loop
    // ignores tempos it cannot use.
    virtual std::optional<double> hostTempo() = 0;
};

class RenderLoop {
public:
    // Parameter index whose stored value, when not 0, makes the loop ask for the tempo.
    static constexpr int kTempoQueryParameter = kTempoQuery;

    // The loop of one engine, reading the plug-in's current parameter values (both must outlive
    // it). Starts at 44.1 kHz with the sample counter at 0, ready to start a sub-block.
    RenderLoop(EngineHolder& engine, const ParameterValues& values);
    RenderLoop(const RenderLoop&) = delete;
    RenderLoop& operator=(const RenderLoop&) = delete;

    // Construction: the tempo source (may be null: no host answers).
    void setTempoSource(TempoSource* source) { tempoSource_ = source; }
    // Construction: the render state's starting values - sample counter 0, LFO at 0, the next
    // sample starts a sub-block.
    void reset();

    // --- Any thread: parameter values, taken at the next sub-block.
    // "pitch mod rate" value (a sine of 10 x rate Hz), clamped to 0..1 where used.
    void setPitchModRate(float rate) { pitchModRate_.store(rate, std::memory_order_relaxed); }
    // The global pitch modulation depth in semitones, clamped to 0..1 where used.
    void setPitchModDepth(float semitones) { pitchModDepth_.store(semitones, std::memory_order_relaxed); }
    // The performance position's smoothing coefficient, clamped to 0..1 where used.
    void setGlide(float coefficient) { glide_.store(coefficient, std::memory_order_relaxed); }
    // Whether the host is asked for its tempo every sub-block even without a synced delay (the
    // construction-time value of a parameter that has no other effect).
    void setTempoQueryAtConstruction(bool on) { tempoQueryAtConstruction_.store(on, std::memory_order_relaxed); }
    MasterEffects& effects() { return effects_; }
    // The stored values, as set (any thread).
    float pitchModRate() const { return pitchModRate_.load(std::memory_order_relaxed); }
    float pitchModDepth() const { return pitchModDepth_.load(std::memory_order_relaxed); }
    float glide() const { return glide_.load(std::memory_order_relaxed); }
    bool tempoQueryAtConstruction() const { return tempoQueryAtConstruction_.load(std::memory_order_relaxed); }

    // --- Audio thread.
    // The host's sample rate, fetched at the start of every block. A rate that is not finite
    // or below 100 Hz is ignored: the last valid rate stays, so a sub-block is at least 1 sample.
    void setSampleRate(float rate);
    // Overwrites frames samples of both outputs (both must be valid for frames floats).
    void renderBlock(float* outL, float* outR, int32_t frames);

    // --- Observers (tests, diagnostics; audio thread or while it is idle).
    int64_t sampleCounter() const { return sampleCounter_; }
    int64_t tick() const { return tick_; }        // of the sub-block last started
    float sampleRate() const { return sampleRate_; }
    int32_t subBlockLength() const { return subBlockLength_; }
    float globalPitchMod() const { return context_.globalPitchMod; }
    float perfPosition() const { return context_.perfPosition; }
    int64_t tempoQueries() const { return tempoQueries_; }  // time queries made so far

private:
    void beginSubBlock();

    EngineHolder& engine_;
    const ParameterValues& values_;
    MasterEffects effects_;
    TempoSource* tempoSource_ = nullptr;

    std::atomic<float> pitchModRate_{0.0f};
    std::atomic<float> pitchModDepth_{0.0f};
    std::atomic<float> glide_{0.0f};
    std::atomic<bool> tempoQueryAtConstruction_{false};

    float sampleRate_ = 44100.0f;
    int32_t sampleRateInt_ = 44100;
    int32_t subBlockLength_ = 441;

    int64_t sampleCounter_ = 0;   // samples rendered since construction
    int64_t tick_ = 0;            // sampleCounter / subBlock at the start of the sub-block
    int64_t subBlockSerial_ = -1; // numbers the sub-blocks for the voices
    int32_t subBlockRemaining_ = 0;  // samples of the current sub-block still to render
    int64_t tempoQueries_ = 0;
    VoiceRenderContext context_;
};

}  // namespace quelmar
