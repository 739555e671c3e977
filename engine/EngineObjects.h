#pragma once
// The engine's passive objects - sample tables, the instrument and engine programs - and the
// capacities of every list. They are made and freed only through SoundEngine's paired create
// and destroy operations, and each keeps a reference to that root.
#include <array>
#include <cstdint>
#include <memory>

namespace quelmar {

class SoundEngine;
class Envelope;
struct Voice;

// Capacities of the engine's lists.
inline constexpr int kMaxVoices = 128;                 // VoiceManager::voiceList
inline constexpr int kMaxHeldVoices = 256;             // MidiDispatcher::heldVoices
inline constexpr int kMaxProgramSamples = 64;          // EngineProgram::samples
inline constexpr int kMaxInstrumentPrograms = 32;      // Instrument::programs
inline constexpr int kMaxInstruments = 64;             // SoundEngine::instruments
inline constexpr int kMaxManagerInstruments = 256;     // VoiceManager::instrumentList
inline constexpr int kMaxSampleTables = 16384;         // SoundEngine::samples
// Voices taken over when a note arrives with 128 voices sounding fade out over a few
// milliseconds outside the voice list; at most this many at once (VoiceManager).
inline constexpr int kMaxFadingVoices = 16;

// The oscillator tables the engine builds.
inline constexpr int kNumOscillatorTables = 16;
inline constexpr int32_t kOscillatorTableLength = 99225;  // samples per table
inline constexpr int kOscillatorsPerVoice = 3;
inline constexpr int kEnvelopesPerProgram = 3;          // amplitude, spare, formant
// Band-limited variants a table can have (engine/BandLimit.h): enough for note offsets up to 72.
inline constexpr int kMaxBandLimitedVariants = 11;

// One oscillator wave table: signed 16-bit samples played from sample 0 and wrapped at
// playLength. Playback reads the samples (through their float mirror), sampleRate and
// playLength only.
struct SampleTable {
    explicit SampleTable(SoundEngine& engine) : engine(engine) {}

    // Construction time, after `data` got its final contents: (re)makes the float mirror the
    // oscillators read, data[i] / 32767 for every sample, and drops any band-limited variants.
    void refreshPlayback();

    int32_t refCount = 1;  // engine programs that hold it
    std::array<char, 128> name{};
    std::array<char, 64> group{};
    int32_t sampleRate = 44100;
    int32_t rootKey = 57;
    int16_t* data = nullptr;  // owned; from SoundEngine::allocateSamples
    int32_t length = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    int32_t looping = 1;
    // Samples after which playback wraps to sample 0. Always at least 1 and at most length - 2
    // (the interpolation reads the sample after the wrap point).
    int32_t playLength = 1;
    // data / 32767 as floats, `length` of them; null until refreshPlayback (a table without it
    // plays silence).
    std::unique_ptr<float[]> playback;
    // Band-limited copies of `playback` for notes far above the root (engine/BandLimit.h),
    // `length` floats each, the first variantCount set; shared read-only between tables of
    // identical content. Made at construction; refreshPlayback drops them.
    std::array<std::shared_ptr<const float[]>, kMaxBandLimitedVariants> variants{};
    int32_t variantCount = 0;

    SoundEngine& engine;
};

// The recipe a voice plays (the master program) and, in each voice's own copy, that voice's
// playback state. Copies share the master's tables and envelopes and never own them.
struct EngineProgram {
    explicit EngineProgram(SoundEngine& engine) : engine(&engine) {}

    // Appends a table reference; false when the 64 entries are taken.
    bool addSample(SampleTable* table);
    void setEnvelopes(Envelope* amp, Envelope* spare, Envelope* formant);

    std::array<SampleTable*, kMaxProgramSamples> samples{};
    int32_t sampleCount = 0;
    Envelope* ampEnvelope = nullptr;
    Envelope* spareEnvelope = nullptr;
    Envelope* formantEnvelope = nullptr;
    float vibratoRate = 0.7f;
    float vibratoDepth = 0.0f;

    // Per-voice state: zero in the master program and in each fresh copy.
    std::array<float, kOscillatorsPerVoice> phase{};
    std::array<int32_t, kOscillatorsPerVoice> counter{};
    float envTime = 0.0f;      // steps since the voice started
    float releaseTime = 0.0f;  // envTime at which the release began
    std::array<float, kEnvelopesPerProgram> releaseLevel{};  // amp, spare, formant at note-off
    float lastPitchOffset = 0.0f;
    float vibratoStart = 0.0f;  // steps
    float vibratoSmooth1 = 0.0f;
    float vibratoSmooth2 = 0.0f;

    Voice* voice = nullptr;  // in a copy: the voice that owns it
    SoundEngine* engine;
};

// A named container of engine programs; the engine makes exactly one, "Default".
struct Instrument {
    explicit Instrument(SoundEngine& engine) : engine(engine) {}

    // Appends a program reference; false when the 32 entries are taken.
    bool addProgram(EngineProgram* program);

    std::array<char, 64> name{};
    std::array<char, 64> description{};  // left empty
    std::array<EngineProgram*, kMaxInstrumentPrograms> programs{};
    int32_t programCount = 0;

    SoundEngine& engine;
};

}  // namespace quelmar
