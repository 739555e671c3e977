#pragma once
// The MIDI side of the engine: turns the host's MIDI events into new voices, releases, pedal,
// bend, mod wheel, all-notes-off and program changes, and runs the performance keys - the keys
// up to the split key, which do not sound but set a position that scales the formant morph of
// every voice.
//
// Timing. Each event is kept with its position on the engine's 64-bit sample count (the block's
// first sample + its offset; a negative offset counts as 0, offsets beyond the block wait for
// their sample). A note-on starts its voice at its exact sample. Every other event - note-off,
// pedal, all-notes-off, bend, mod wheel, program change, a performance key - acts at the first
// 10-ms sub-block boundary at or after its sample, together with the other events due there, in
// the order they arrived; a release decided there starts there. So no event acts before its
// sample or more than one sub-block after it, whatever blocks the host sends. A release (note-off,
// pedal, all-notes-off) reaches only voices whose note-on came before it: at an earlier sample,
// or at the same sample and earlier in the list.
//
// The queue holds kQueueCapacity events, allocated at construction. When a batch finds it full,
// every queued event acts at once, in order, and so does the rest of the batch (with offsets
// counted from the block's start, as a host's list reads); nothing is lost and every note-off
// finds the note-ons that came before it.
//
// Threads: the audio thread only (the host's event call comes right before a render call on the
// same thread), except where a function says otherwise.
#include <array>
#include <atomic>
#include <cstdint>

#include <memory>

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

// When and where an event acts. position and serial place it in the song (its sample on the
// engine's count, its place in the order of arrival); atBoundary: it acts at a sub-block
// boundary, where a release starts at once; otherwise it acts at once, `delay` samples into the
// coming block (0 .. INT32_MAX).
struct EventTime {
    int64_t position = 0;
    uint64_t serial = 0;
    int32_t delay = 0;
    bool atBoundary = false;
};

class MidiDispatcher {
public:
    // Events the queue holds: dense MIDI of thousands of events per block, plus notes a host
    // sent far ahead.
    static constexpr int32_t kQueueCapacity = 8192;

    // Created only through SoundEngine::createMidiDispatcher (allocates the queue).
    MidiDispatcher(SoundEngine& engine, VoiceManager& voices);
    MidiDispatcher(const MidiDispatcher&) = delete;
    MidiDispatcher& operator=(const MidiDispatcher&) = delete;

    // Takes a batch of events for the coming block, in order, into the queue (see the top of
    // this file). Only the high nibble of the status byte counts (all channels alike); messages
    // other than note on/off, the sustain pedal, the mod wheel, all-notes-off, program change
    // and pitch bend are skipped. Returns 1 (the host is to keep sending events).
    int32_t processEvents(const MidiEvent* events, int32_t count);

    // --- The render loop's side.
    // The first sample of the coming block on the engine's count; the render loop sets it after
    // every block (and to 0 at its reset). Events of the next batch count their offsets from it.
    void setClock(int64_t firstSampleOfNextBlock) { clock_ = firstSampleOfNextBlock; }
    int64_t clock() const { return clock_; }
    // At the boundary `start` of a sub-block of `length` samples, before its control is settled:
    // every queued event due there (at or before `start`) acts, in order; then startNotes.
    void beginSubBlock(int64_t start, int32_t length);
    // Note-ons queued before sample `end` (the end of the running sub-block) start their voices,
    // each with its start delay counted from `now`, the next sample to render. A note-on that
    // is a performance key (at or below the split key now) stays queued and acts at the next
    // boundary, as other events do. Called at every sub-block boundary and at the start of every
    // block that continues a sub-block.
    void startNotes(int64_t now, int64_t end);
    // Drops every queued event (the render state's reset).
    void clearQueue() { queued_ = 0; }
    int32_t queuedEvents() const { return queued_; }

    // --- What the events do; `when` says when and where each acts (EventTime).
    // A note: a performance key (key <= split key) sets the performance target; any other key
    // starts a new voice, also when the key already sounds, with the current bend and mod wheel,
    // `when.delay` samples into the coming block.
    void noteOn(int32_t key, int32_t velocity, const EventTime& when);
    // Releases every unreleased voice of the key that the event reaches.
    void noteOff(int32_t key, const EventTime& when);
    // A note-off while the pedal is down: holds the oldest unreleased voice of the key that is
    // not held yet and that the event reaches (each note-off holds one more voice), so every
    // voice is released when the pedal goes up. A voice the full held list cannot take is
    // released at once.
    void holdForPedal(int32_t key, const EventTime& when);
    // Releases every held voice and empties the held list.
    void pedalUp(const EventTime& when);
    // Releases every voice the event reaches; the held list stays as it is. A release still
    // waiting for its delay is brought forward to this one. A note sent before this message but
    // due after it (a host's offset far beyond the block) is never heard: a queued one is
    // dropped, a voice that has not sounded yet ends silently.
    void allNotesOff(const EventTime& when);
    // Bend -1..+1 semitone: stored for later voices and written into every voice.
    void setBend(float value);
    // Mod wheel 0..1, a channel state like the bend: stored for later voices and written into
    // every voice.
    void setModWheel(float value);
    // A controller below 32 with value 0..1; only controller 1 (mod wheel) acts.
    void controllerChange(int32_t controller, float value);
    // Program numbers 64..127 fold down to 0..63; the owner selects the program.
    void programChange(int32_t number);

    // The note-off of one voice. At a boundary the release starts at once. Otherwise it starts
    // `when.delay` samples into the coming block; while the voice's start delay still runs, the
    // release counts from the note's start: delay - remaining start delay (at least 0), so a
    // short note starting late in a block is as long as it was played.
    // A second release of the same voice does nothing.
    void releaseVoice(Voice* voice, const EventTime& when);
    // Whether an event at `when` reaches `voice`: its note-on came before the event.
    static bool reaches(const Voice& voice, const EventTime& when);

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
    float modWheel = 0.0f;   // last mod-wheel position, 0..1, copied into each new voice
    bool pedalDown = false;  // sustain pedal
    std::array<Voice*, kMaxHeldVoices> heldVoices{};  // entries may be null
    int32_t heldCount = 0;
    PerformanceKeys performance;

private:
    struct QueuedEvent {
        int64_t position = 0;
        uint64_t serial = 0;
        MidiEvent event;
        bool performanceKey = false;  // a note-on found to be a performance key, waiting
        bool done = false;            // acted on; removed by the next compaction
    };
    // Acts on one event (the switch over the status kinds).
    void act(const MidiEvent& event, const EventTime& when, bool performanceKey);
    // The queue is full: every queued event acts at once, in order, and the queue empties.
    void flushQueue();
    EventTime atOnce(int64_t position, uint64_t serial) const;
    void compactQueue();

    std::unique_ptr<QueuedEvent[]> queue_;
    int32_t queued_ = 0;
    int64_t clock_ = 0;        // first sample of the coming block
    uint64_t nextSerial_ = 1;  // 0 is left to voices made outside the dispatcher
};

}  // namespace quelmar
