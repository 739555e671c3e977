#pragma once
// One sounding note. Voices come from a pool that SoundEngine allocates at construction
// (createVoice / destroyVoice never touch the heap) and live on the audio thread only.
#include <array>
#include <cstdint>

#include "engine/EngineObjects.h"
#include "engine/FormantFilter.h"

namespace quelmar {

// What a voice settles once per 10-ms sub-block (VoiceRenderer): table reads, oscillator
// volumes, the formant filter's coefficients and the amplitude target. The voice keeps it for the
// rest of the sub-block, so a sub-block that the host's block boundaries cut into pieces sounds
// exactly like one rendered in one go.
struct VoiceControl {
    std::array<const float*, kOscillatorsPerVoice> data{};  // float mirrors of the tables
    std::array<float, kOscillatorsPerVoice> playLength{};
    std::array<uint32_t, kOscillatorsPerVoice> lastIndex{};  // playLength, as the read guard
    std::array<float, kOscillatorsPerVoice> volume{};        // oscVolume, or 0 when silent
    std::array<NormalizedBandPass, kNumFormants> bands{};
    float ampTarget = 0.0f;
    bool ampDone = false;
};

struct Voice {
    explicit Voice(SoundEngine& engine) : program(engine), engine(&engine) {}
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // The note-off of this voice, for the MIDI dispatcher: when not yet released, marks it
    // released, sets releaseDelay (samples still to render before the release begins) and
    // stores each envelope's level at the current clock as if not released (the level the
    // release starts from). A second call does nothing. Audio thread.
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

    std::array<float, kOscillatorsPerVoice> phaseOffset{};

    // Per-sub-block working values.
    std::array<float, kOscillatorsPerVoice> coarse{};
    std::array<float, kOscillatorsPerVoice> fine{};
    std::array<float, kOscillatorsPerVoice> oscVolume{};
    // The read increment each oscillator advances with; an oscillator at volume 0 keeps its
    // last one (and still wraps, so its position stays inside its table).
    std::array<float, kOscillatorsPerVoice> rate{};
    FormantFilter filter;  // formantGain, coefficient sets and histories
    float ampSmooth1 = 0.0f;
    float ampSmooth2 = 0.0f;

    // Set once the voice has rendered its first sample.
    bool started = false;
    // A voice taken over for a new note while 128 voices sounded: its output falls linearly
    // from fadeGain to 0 over VoiceManager's fade time, then it is finished.
    bool fadingOut = false;
    float fadeGain = 1.0f;

    // Sub-blocks rendered in pieces (VoiceRenderContext::subBlock): the sub-block `control`
    // was settled for (-1: none yet) and the samples rendered in it so far.
    VoiceControl control;
    int64_t controlSubBlock = -1;
    int32_t subBlockSamples = 0;

    SoundEngine* engine;
};

}  // namespace quelmar
