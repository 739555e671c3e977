#pragma once
// One sounding note. Voices come from a pool that SoundEngine allocates at construction
// (createVoice / destroyVoice never touch the heap) and live on the audio thread only.
//
// A voice's state is grouped by stage: oscillators, envelope clock and release, formant filter,
// amplitude. VoiceRenderer settles each stage's control once per 10-ms sub-block and copies the
// per-sample state into the lanes of a voice group (VoiceLanes.h) and back.
#include <array>
#include <cstdint>

#include "engine/EngineObjects.h"
#include "engine/FormantFilter.h"

namespace quelmar {

// The three oscillators. Each plays its table from position phase + offset (table samples);
// after every sample phase = counter * rate and the counter grows by one, so nothing is summed
// sample by sample. Re-anchoring (a new pitch, vibrato) folds phase into offset and restarts
// the counter at 1.
struct VoiceOscillators {
    std::array<float, kOscillatorsPerVoice> phase{};
    std::array<float, kOscillatorsPerVoice> offset{};
    std::array<float, kOscillatorsPerVoice> counter{};  // whole numbers, folded below 2^24
    // The read increment each oscillator advances with (table samples per output sample); an
    // oscillator at volume 0 keeps its last one (and still wraps, so it stays inside its table).
    std::array<float, kOscillatorsPerVoice> rate{};

    // Pitch state shared by the three (oscillatorRate): the pitch offset last anchored at
    // (semitones) and the mod-wheel vibrato's start (clock steps) and smoothers.
    float lastPitchOffset = 0.0f;
    float vibratoStart = 0.0f;
    float vibratoSmooth1 = 0.0f;
    float vibratoSmooth2 = 0.0f;

    // Settled per sub-block: the tables' float samples (a silent stand-in for a missing table),
    // play lengths (>= 1) and volumes (0 .. 1/8, 0 when silent; they glide from volumeFrom).
    std::array<const float*, kOscillatorsPerVoice> data{};
    std::array<float, kOscillatorsPerVoice> playLength{};
    std::array<float, kOscillatorsPerVoice> volume{};
    std::array<float, kOscillatorsPerVoice> volumeFrom{};  // the last sub-block's: the glide's start
};

// The envelope clock (in 10-ms steps since the voice first sounded) and the release.
struct VoiceEnvelopeClock {
    float time = 0.0f;
    float releaseTime = 0.0f;  // `time` when the release began
    // The amplitude and formant envelopes' levels when the release began (they release from
    // there).
    float ampReleaseLevel = 0.0f;
    float formantReleaseLevel = 0.0f;
    // The sub-block the control was last settled for (-1: none yet) and the samples the voice
    // rendered in it so far: the clock advances by those at the end of the sub-block.
    int64_t subBlock = -1;
    int32_t subBlockSamples = 0;
    bool settled = false;  // the control was settled at least once
};

// The formant filter's band-pass coefficients (divided by a0) and output gains for the three
// formants. b1 is always 0 and b2 = -b0.
struct FormantControl {
    std::array<float, kNumFormants> b0{}, a1{}, a2{}, gain{};
};

// The formant filter: the control glides from `from` (the last sub-block's) through `mid` to
// `to` (this one's) across the sub-block; `mid` is built at the mean of the last and this
// sub-block's centre frequencies, gains and Q, so the coefficients follow a sweep to within a
// tiny fraction of what computing them every sample would give. The histories run on while the
// voice lives.
struct VoiceFormants {
    FormantControl from;
    FormantControl mid;
    FormantControl to;
    FormantSettings settings{};  // this sub-block's centre frequencies (Hz) and gains
    float q = 0.0f;              // and width
    float sampleRate = 0.0f;     // the rate `to` was designed for
    float x0 = 0.0f, x1 = 0.0f, x2 = 0.0f;
    std::array<float, kNumFormants> y0{}, y1{}, y2{};
};

// The amplitude: the target (envelope times velocity / 162) glides from `from` to `to` across
// the sub-block, and two one-pole smoothers follow it.
struct VoiceAmplitude {
    float smooth1 = 0.0f;
    float smooth2 = 0.0f;
    float from = 0.0f;
    float to = 0.0f;
    bool envelopeDone = false;  // the amplitude envelope reported done this sub-block
};

struct Voice {
    explicit Voice(SoundEngine& engine) : program(engine), engine(&engine) {}
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // The note-off of this voice, for the MIDI dispatcher: when not yet released, marks it
    // released and sets releaseDelay (samples still to render before the release begins). The
    // release begins at the end of the sub-block in which that delay runs out, from the
    // envelopes' levels then. A second call does nothing. Audio thread.
    void release(int32_t delaySamples);
    // A release that starts right here, at a sub-block boundary before the voice settles its
    // next control: marks it released and release-started, the release clock at the voice's
    // clock, each envelope's level there (as if not released) as the level the release starts
    // from. Does nothing once a release has started; a release still waiting for its delay is
    // brought forward to now. Audio thread.
    void releaseNow();

    Instrument* instrument = nullptr;
    EngineProgram program;  // this voice's own copy of the master program (owned)

    int32_t velocity = 1;  // 1..127
    int32_t key = 0;       // 0..127
    float bend = 0.0f;     // -1..+1 semitone
    float modWheel = 0.0f; // 0..1
    // Where the note-on lies in the song: its sample on the engine's sample count and its place
    // in the order events arrived. A later release reaches the voice only if it comes after both.
    int64_t notePosition = 0;
    uint64_t noteSerial = 0;

    int32_t startDelay = 0;     // samples still to wait before the voice sounds
    int32_t releaseDelay = -1;  // samples still to render before the release; -1 before note-off
    bool released = false;
    bool releaseStarted = false;
    bool finished = false;

    VoiceOscillators osc;
    VoiceEnvelopeClock clock;
    VoiceFormants formants;
    VoiceAmplitude amp;

    // Set once the voice has rendered its first sample.
    bool started = false;
    // A voice taken over for a new note while 128 voices sounded, or whose amplitude envelope is
    // done while its filters may still ring: its output falls linearly from fadeGain to 0 over
    // VoiceManager's fade time (5 ms), then it is finished.
    bool fadingOut = false;
    float fadeGain = 1.0f;

    SoundEngine* engine;
};

}  // namespace quelmar
