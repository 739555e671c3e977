#pragma once
// The engine root and its holder. The root owns the sample-table registry, the instruments, the
// voice manager and the MIDI dispatcher, and hands out and takes back every other engine object
// through paired create and destroy operations. EngineHolder builds the whole engine in its
// stated order and tears it down again.
//
// Threads: construction and destruction happen before and after rendering. createVoice,
// destroyVoice, the lists and applyEnvelopeRequests belong to the audio thread. The envelopes'
// request... operations may be called from any thread (see Envelope.h).
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Denormal.h"
#include "engine/EngineObjects.h"
#include "engine/Envelope.h"
#include "engine/MidiDispatcher.h"
#include "engine/Voice.h"
#include "engine/VoiceManager.h"

namespace quelmar {

class SoundEngine {
public:
    // An empty root: empty registries, the voice pool allocated (no voice in use).
    SoundEngine();
    // Destroys every remaining voice, program, envelope, instrument, table and buffer.
    ~SoundEngine();
    SoundEngine(const SoundEngine&) = delete;
    SoundEngine& operator=(const SoundEngine&) = delete;

    // Envelopes: created built with the given settings (clamped as Envelope::build does).
    Envelope* createEnvelope(int32_t attackSteps, int32_t decaySteps, float sustain, int32_t releaseSteps);
    void destroyEnvelope(Envelope* envelope);

    // A new, empty master-style program (heap; construction time).
    EngineProgram* createProgram();
    // Fills `voice`'s own program with a copy of `master`: the same table references (each
    // table's refCount incremented), envelopes, vibratoRate and vibratoDepth, voice recorded. No allocation. Returns &voice.program.
    EngineProgram* copyProgram(const EngineProgram& master, Voice& voice);
    // For each table reference: destroys the table when its refCount is 1, else decrements it.
    // Frees a master program; a voice's copy stays inside its voice.
    void destroyProgram(EngineProgram* program);

    // An instrument named "Default", entered in `instruments`; null when one exists.
    Instrument* createInstrument();
    // Removes it from `instruments` by identity and frees it (not its programs).
    void destroyInstrument(Instrument* instrument);

    // A table with the default fields (rate 44100, root 57, no buffer yet), entered in the
    // first free entry of `samples`; null when all sixteen are registered.
    SampleTable* createSampleTable();
    // Removes it from `samples` by identity and frees it with its buffer.
    void destroySampleTable(SampleTable* table);
    // A zeroed buffer of n 16-bit samples (construction time).
    int16_t* allocateSamples(int32_t n);
    void freeSamples(int16_t* samples);

    // Each is also stored in the root; a second call returns the existing one.
    VoiceManager* createVoiceManager();
    MidiDispatcher* createMidiDispatcher(VoiceManager* voiceManager);

    // Audio thread. A voice from the pool: velocity (clamped to 1..127), key (0..127), start
    // delay (at least 0), the instrument and a copy of its first program; bend and mod wheel 0,
    // releaseDelay -1, every flag false, every working value 0. Null only if the pool is
    // exhausted, which cannot happen as long as every created voice is added to the voice
    // manager (which takes a voice over when 128 sound) or destroyed.
    Voice* createVoice(int32_t velocity, int32_t key, int32_t startDelay, Instrument* instrument);
    // Audio thread. Destroys the voice's program copy and returns the voice to the pool. The
    // voice must no longer be in any list.
    void destroyVoice(Voice* voice);
    // Voices currently taken from the pool (tests, diagnostics).
    int32_t voicesInUse() const { return voicePoolSize - freeVoiceCount_; }

    // Audio thread, at the start of every sub-block (and of every event batch): rebuilds the
    // master program's envelopes whose requested settings changed.
    void applyEnvelopeRequests();

    // The master program (the instrument's first program) once the engine is built, else null;
    // and its table `number` (0..15) or null.
    EngineProgram* masterProgram() const;
    SampleTable* oscillatorTable(int32_t number) const;

    static constexpr int32_t voicePoolSize = kMaxVoices + kMaxFadingVoices + 1;

    // Registry of sample tables: filled in the first free entry, cleared by identity.
    std::unique_ptr<std::array<SampleTable*, kMaxSampleTables>> samples;
    int32_t sampleCount = 0;
    MidiDispatcher* midi = nullptr;
    VoiceManager* voices = nullptr;
    std::array<Instrument*, kMaxInstruments> instruments{};
    int32_t instrumentCount = 0;

    // The engine's anti-denormal value, shared by the voices and the master effects (all on
    // this engine's audio thread).
    AntiDenormal antiDenormal;

private:
    // Every envelope and master-style program made, for teardown (construction-time lists).
    std::vector<Envelope*> envelopes_;
    std::vector<EngineProgram*> programs_;

    std::unique_ptr<VoiceManager> voiceManager_;
    std::unique_ptr<MidiDispatcher> midiDispatcher_;
    std::vector<std::unique_ptr<Voice>> voicePool_;
    std::array<Voice*, voicePoolSize> freeVoices_{};
    int32_t freeVoiceCount_ = 0;
};

// The engine as the plug-in holds it: the root, its voice manager and its MIDI dispatcher,
// built together and destroyed together. Construction follows the engine's build order:
// root; voice manager, then the MIDI dispatcher with it; the instrument "Default"; three
// envelopes of attack 10, decay 50, sustain 0.5, release 300 steps (amplitude, spare, formant)
// and the master program with them; the sixteen 99,225-sample tables in number order (zeroed,
// play length 99,223 until prepareSampleTables fills them); the master program entered in the
// instrument and the instrument in the voice manager.
class EngineHolder {
public:
    EngineHolder();
    ~EngineHolder();
    EngineHolder(const EngineHolder&) = delete;
    EngineHolder& operator=(const EngineHolder&) = delete;

    SoundEngine* engine = nullptr;
    VoiceManager* voices = nullptr;
    MidiDispatcher* midi = nullptr;

    Instrument& instrument() const { return *engine->instruments[0]; }
    EngineProgram& masterProgram() const { return *engine->masterProgram(); }
    Envelope& ampEnvelope() const { return *masterProgram().ampEnvelope; }
    Envelope& spareEnvelope() const { return *masterProgram().spareEnvelope; }
    Envelope& formantEnvelope() const { return *masterProgram().formantEnvelope; }
};

}  // namespace quelmar
