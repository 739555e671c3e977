#pragma once
// The MIDI side of the engine: turns the host's MIDI events into new voices, releases, pedal,
// bend, mod wheel, all-notes-off and program changes, and runs the performance keys - the keys
// up to the split key, which do not sound but set a position that scales the formant morph of
// every voice.
//
// Note starts and releases keep their sample offset within the block; controller changes take
// effect for the whole next block. Audio thread only (the host's event call comes right before
// a render call on the same thread), except where a function says otherwise.
#include <array>
#include <atomic>
#include <cstdint>

#include "engine/EngineObjects.h"

namespace quelmar {

class VoiceManager;

// One MIDI message as the engine takes it: its sample offset within the coming block and its
// three bytes, status first. The plug-in converts the host's events into these.
struct MidiEvent {
    int32_t deltaFrames = 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

// What the dispatcher needs from the plug-in that owns it; linked at the end of construction.
class MidiDispatcherOwner {
public:
    virtual ~MidiDispatcherOwner() = default;
    // A MIDI program change to program 0..63, on the audio thread: the owner selects the
    // program (re-applying all its parameters) without blocking or allocating.
    virtual void programChangeFromMidi(int32_t program) = 0;
};

// The performance position: where the performance keys ask the formant morph to be (`target`,
// 1/12 .. 1), and the position the voices use, smoothed towards it in two stages once per
// sub-block by the Glide coefficient.
struct PerformanceKeys {
    static constexpr int32_t kStartSplitKey = 35;

    // Construction: split key 35, target, position and both stages 1.0. (Starting the stages at
    // the position keeps notes played right after loading from sweeping up from 0.)
    void reset();
    // Any thread (program selection): target and position back to 1.0; the stages and the split
    // key keep their values.
    void resetTarget();
    // A performance key (key <= splitKey): moves the split down by whole octaves until the key
    // lies in the octave below it, then target = (key - (splitKey - 12)) / 12.
    void play(int32_t key);
    // Audio thread, once per sub-block: one smoothing step with coefficient a (clamped to 0..1,
    // NaN as 0; 0 follows at once, near 1 glides slowly). Returns the new position.
    float smooth(float a);

    int32_t splitKey = kStartSplitKey;  // the highest performance key; audio thread
    std::atomic<float> target{1.0f};
    std::atomic<float> position{1.0f};
    float stage1 = 1.0f;  // audio thread
    float stage2 = 1.0f;  // audio thread
};

class MidiDispatcher {
public:
    // Created only through SoundEngine::createMidiDispatcher.
    MidiDispatcher(SoundEngine& engine, VoiceManager& voices) : engine(engine), voices(voices) {}
    MidiDispatcher(const MidiDispatcher&) = delete;
    MidiDispatcher& operator=(const MidiDispatcher&) = delete;

    // Takes a batch of events in order. Only the high nibble of the status byte counts (all
    // channels alike); messages other than note on/off, controller, program change and pitch
    // bend are skipped. Returns 1 (the host is to keep sending events).
    int32_t processEvents(const MidiEvent* events, int32_t count);

    // A note: a performance key (key <= split key) sets the performance target; any other key
    // starts a new voice, also when the key already sounds, with the current bend, mod wheel 0
    // and start delay deltaFrames.
    void noteOn(int32_t key, int32_t velocity, int32_t deltaFrames);
    // Releases every unreleased voice of the key at deltaFrames.
    void noteOff(int32_t key, int32_t deltaFrames);
    // A note-off while the pedal is down: holds the oldest unreleased voice of the key that is
    // not held yet (each note-off holds one more voice), so every voice is released when the
    // pedal goes up. A voice the full held list cannot take is released at deltaFrames at once.
    void holdForPedal(int32_t key, int32_t deltaFrames);
    // Releases every held voice at deltaFrames and empties the held list.
    void pedalUp(int32_t deltaFrames);
    // Releases every voice of the voice list at deltaFrames; the held list stays as it is. A
    // voice whose note-off waits for a later offset is released at deltaFrames instead, and one
    // due to start after deltaFrames starts there, released (it is never heard).
    void allNotesOff(int32_t deltaFrames);
    // Bend -1..+1 semitone: stored for later voices and written into every voice.
    void setBend(float value);
    // Mod wheel 0..1: written into every voice (not kept for later voices).
    void setModWheel(float value);
    // A controller below 32 with value 0..1; only controller 1 (mod wheel) acts.
    void controllerChange(int32_t controller, float value);
    // Program numbers 64..127 fold down to 0..63; the owner selects the program.
    void programChange(int32_t number);

    // The note-off of one voice, delay samples into the block. While the voice's start delay
    // still runs, the release counts from the note's start: delay - remaining start delay (at
    // least 0), so a short note starting late in a block is as long as it was played.
    // A second release of the same voice does nothing.
    void releaseVoice(Voice* voice, int32_t delay);

    // Appends a voice whose note-off arrived while the pedal was down. A voice already held is
    // not entered twice. Returns false, and enters nothing, only when the list is full; the
    // caller then releases the voice at once (as if the pedal were up), so no voice is ever
    // left sounding untracked. Removal keeps the list to live voices, so with at most
    // kMaxVoices unreleased voices it cannot fill.
    bool holdVoice(Voice* voice);
    bool isHeld(const Voice* voice) const;

    // Removes every entry that refers to `voice`, keeping the others in order. Called when a
    // voice leaves the voice list (finished, or taken over for a new note).
    void forgetHeldVoice(const Voice* voice);

    SoundEngine& engine;
    VoiceManager& voices;
    MidiDispatcherOwner* owner = nullptr;  // the plug-in, for program changes

    float bend = 0.0f;       // last pitch bend, -1..+1, copied into each new voice
    bool pedalDown = false;  // sustain pedal
    std::array<Voice*, kMaxHeldVoices> heldVoices{};  // entries may be null
    int32_t heldCount = 0;
    PerformanceKeys performance;
};

}  // namespace quelmar
