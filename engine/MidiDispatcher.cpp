/*
 * Turns incoming MIDI into voice starts, releases and channel state, by way of a queue kept in
 * arrival order. processEvents stamps an accepted message with a sample position and a serial;
 * beginSubBlock then acts on what is due at the boundary and lets startNotes start the notes that
 * fall inside the sub-block. Messages reach the note, pedal, bend and controller methods through
 * act, except that startNotes calls noteOn directly. The clock must be right before a batch
 * arrives, since positions count from it. The position and serial copied into a new voice later
 * decide which releases reach it.
 */
#include "engine/MidiDispatcher.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "engine/MidiBytes.h"
#include "engine/SoundEngine.h"

namespace quelmar {

namespace {
// Relaxed order is enough because target and position are each read as a lone value; no other data
// is published through them.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Whether the dispatcher does anything with a message; others are not queued.
bool handled(const MidiEvent& e) {
    const int32_t data1 = e.data1 & midi::kDataMask;
    // Has to agree with the switch in act: a message kind added there but not here is dropped
    // before it reaches the queue.
    switch (e.status & midi::kKindMask) {
    case midi::kNoteOff:
    case midi::kNoteOn:
    case midi::kPitchBend:
    case midi::kProgramChange:
        return true;
    case midi::kControlChange:
        return data1 == midi::kSustainPedal || data1 == midi::kModWheel || data1 == midi::kAllNotesOff;
    default:
        return false;
    }
}

// A note-on with velocity 0 fails this test, so startNotes leaves it for the boundary and
// allNotesOff does not drop it from the queue.
bool isNoteOn(const MidiEvent& e) {
    return (e.status & midi::kKindMask) == midi::kNoteOn && (e.data2 & midi::kDataMask) > 0;
}
}  // namespace

// --- Performance keys

void PerformanceKeys::reset() {
    splitKey = kStartSplitKey;
    target.store(1.0f, kRelaxed);
    position.store(1.0f, kRelaxed);
    stage1 = 1.0f;
    stage2 = 1.0f;
}

// Writes only the atomics, as the split key and stages are plain fields of the audio thread. The
// next smooth() overwrites position from stage2, so a glide in progress carries on from there
// towards 1.0.
void PerformanceKeys::resetTarget() {
    target.store(1.0f, kRelaxed);
    position.store(1.0f, kRelaxed);
}

void PerformanceKeys::play(int32_t key) {
    // However far below the split the key lies, the split moves down to the octave just played,
    // so the target always stays within 1/12 .. 1.
    while (key <= splitKey - 12) splitKey -= 12;
    // With the split at 35, key 35 gives 12/12 = 1 and key 24 gives 1/12. Key 20 first moves the
    // split to 23, then gives (20 - 11) / 12 = 0.75.
    target.store(static_cast<float>(key - (splitKey - 12)) / 12.0f, kRelaxed);
}

float PerformanceKeys::smooth(float a) {
    a = a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;
    const float t = target.load(kRelaxed);
    stage1 = a * stage1 + (1.0f - a) * t;
    // Uses the stage1 just computed, so a = 0 reaches the target in a single call. With a = 0.5,
    // both stages at 1 and a target of 0.25, stage1 becomes 0.625 and stage2 0.8125.
    stage2 = a * stage2 + (1.0f - a) * stage1;
    position.store(stage2, kRelaxed);
    return stage2;
}

// --- Events and the queue

MidiDispatcher::MidiDispatcher(SoundEngine& engine, VoiceManager& voices)
    : engine(engine), voices(voices), queue_(std::make_unique<QueuedEvent[]>(kQueueCapacity)) {}

EventTime MidiDispatcher::atOnce(int64_t position, uint64_t serial) const {
    // Clamped in 64 bits before the narrowing below: an event already past gets 0, and one very
    // far ahead gets INT32_MAX instead of wrapping.
    const int64_t delay = std::clamp<int64_t>(position - clock_, 0, INT32_MAX);
    return {position, serial, static_cast<int32_t>(delay), false};
}

int32_t MidiDispatcher::processEvents(const MidiEvent* events, int32_t count) {
    bool overflowing = false;
    for (int32_t i = 0; i < count; ++i) {
        const MidiEvent& e = events[i];
        if (!handled(e)) continue;
        const int64_t position = clock_ + std::max(e.deltaFrames, 0);
        const uint64_t serial = nextSerial_++;
        if (!overflowing && queued_ == kQueueCapacity) {
            flushQueue();
            overflowing = true;
        }
        // The flag stays set for the rest of the batch although the queue is empty again; queueing
        // a later event here would let those after it act first.
        if (overflowing) {
            act(e, atOnce(position, serial), false);
        } else {
            queue_[queued_++] = {position, serial, e, false, false};
        }
    }
    return 1;
}

void MidiDispatcher::flushQueue() {
    for (int32_t i = 0; i < queued_; ++i) {
        QueuedEvent& q = queue_[i];
        if (q.done) continue;
        // Set before acting, because an all-notes-off inside act scans this same queue. Entries it
        // marks further on are skipped when the loop gets to them.
        q.done = true;
        act(q.event, atOnce(q.position, q.serial), q.performanceKey);
    }
    queued_ = 0;
}

// Keeps the survivors in arrival order, which the loops over the queue rely on. It moves entries,
// so it must not run while a loop is still marking them by index.
void MidiDispatcher::compactQueue() {
    int32_t kept = 0;
    for (int32_t i = 0; i < queued_; ++i) {
        if (!queue_[i].done) queue_[kept++] = queue_[i];
    }
    queued_ = kept;
}

void MidiDispatcher::beginSubBlock(int64_t start, int32_t length) {
    // Marks, rather than removes, so that an all-notes-off can drop the notes sent before it.
    for (int32_t i = 0; i < queued_; ++i) {
        QueuedEvent& q = queue_[i];
        if (q.done || q.position > start) continue;
        q.done = true;
        act(q.event, {q.position, q.serial, 0, true}, q.performanceKey);
    }
    compactQueue();
    // Notes at or before start have acted above, so this covers the rest of the sub-block: with
    // start 480 and length 441, notes at 481 to 920 begin with delays 1 to 440.
    startNotes(start, start + std::max(length, 1));
}

void MidiDispatcher::startNotes(int64_t now, int64_t end) {
    bool any = false;
    for (int32_t i = 0; i < queued_; ++i) {
        QueuedEvent& q = queue_[i];
        if (q.done || q.performanceKey || q.position >= end || !isNoteOn(q.event)) continue;
        if ((q.event.data1 & midi::kDataMask) <= performance.splitKey) {
            q.performanceKey = true;  // acts at the boundary at or after its sample
            continue;
        }
        q.done = true;
        any = true;
        // A note whose sample has already gone by starts at once, with delay 0.
        const int64_t delay = std::clamp<int64_t>(q.position - now, 0, INT32_MAX);
        noteOn(q.event.data1 & midi::kDataMask, q.event.data2 & midi::kDataMask,
               {q.position, q.serial, static_cast<int32_t>(delay), false});
    }
    if (any) compactQueue();
}

void MidiDispatcher::act(const MidiEvent& e, const EventTime& when, bool performanceKey) {
    const int32_t data1 = e.data1 & midi::kDataMask;
    const int32_t data2 = e.data2 & midi::kDataMask;
    switch (e.status & midi::kKindMask) {
    case midi::kNoteOff:
    case midi::kNoteOn: {
        // Folds both forms of note-off into velocity 0, so a release velocity is ignored.
        const int32_t velocity = (e.status & midi::kKindMask) == midi::kNoteOff ? 0 : data2;
        if (velocity > 0) {
            // A key found to be a performance key when its sub-block began stays one, unless a
            // lower key has since moved the split below it: then it sounds from here.
            if (performanceKey && data1 <= performance.splitKey) {
                performance.play(data1);
            } else {
                noteOn(data1, velocity, when);
            }
        } else if (pedalDown) {
            holdForPedal(data1, when);
        } else {
            noteOff(data1, when);
        }
        break;
    }
    case midi::kPitchBend:
        // The two 7-bit halves make 0..16383: 0 gives -1, 16383 gives +1, and the wheel's centre,
        // 8192, gives 0.5 / 8191.5.
        setBend((static_cast<float>(data1 + 128 * data2) - midi::kBendScale) / midi::kBendScale);
        break;
    case midi::kControlChange:
        // Three independent tests on the controller number.
        if (data1 == midi::kSustainPedal) {
            if (data2 == 0) {
                pedalDown = false;
                pedalUp(when);
            } else {
                pedalDown = true;
            }
        }
        if (data1 < midi::kFirstUnhandledController) controllerChange(data1, static_cast<float>(data2) / 127.0f);
        if (data1 == midi::kAllNotesOff) allNotesOff(when);
        break;
    case midi::kProgramChange:
        programChange(data1);
        break;
    default:
        break;
    }
}

void MidiDispatcher::noteOn(int32_t key, int32_t velocity, const EventTime& when) {
    if (key <= performance.splitKey) {
        performance.play(key);
        return;
    }
    // Without an instrument, or when createVoice returns null, the note is dropped; a performance
    // key has already acted by this point.
    if (voices.instrumentCount == 0) return;
    Voice* voice = engine.createVoice(velocity, key, when.delay, voices.instrumentList[0]);
    if (voice == nullptr) return;
    // setBend and setModWheel write only to voices in the list, so the new voice must take the
    // current values itself before it joins.
    voice->bend = bend;
    voice->modWheel = modWheel;
    voice->notePosition = when.position;
    voice->noteSerial = when.serial;
    voices.addVoice(voice);
}

// The serial breaks ties on one sample: a note-on with serial 7 is reached by a note-off with
// serial 8 at the same position, but not by one with serial 6.
bool MidiDispatcher::reaches(const Voice& voice, const EventTime& when) {
    return voice.notePosition < when.position ||
           (voice.notePosition == when.position && voice.noteSerial < when.serial);
}

namespace {
// A release `delay` samples into the block, counted from the voice's start (which may itself
// lie ahead); never negative.
int32_t releaseDelayOf(const Voice& voice, int32_t delay) {
    // With 100 samples left before the voice starts, a release at 300 becomes 200, and one at 50
    // becomes 0.
    return static_cast<int32_t>(std::max<int64_t>(int64_t{delay} - voice.startDelay, 0));
}
}  // namespace

void MidiDispatcher::releaseVoice(Voice* voice, const EventTime& when) {
    // The null test matters to pedalUp, which passes held entries unchecked.
    if (voice == nullptr || voice->released) return;
    if (when.atBoundary) {
        voice->releaseNow();
    } else {
        voice->release(releaseDelayOf(*voice, when.delay));
    }
}

void MidiDispatcher::noteOff(int32_t key, const EventTime& when) {
    for (int32_t i = 0; i < voices.voiceCount; ++i) {
        Voice* voice = voices.voiceList[i];
        if (voice->key == key && !voice->released && reaches(*voice, when)) releaseVoice(voice, when);
    }
}

void MidiDispatcher::holdForPedal(int32_t key, const EventTime& when) {
    for (int32_t i = 0; i < voices.voiceCount; ++i) {
        Voice* voice = voices.voiceList[i];
        // Skipping voices already held lets a second note-off of the same key move on to the next
        // voice; the return below limits each note-off to one.
        if (voice->key != key || voice->released || isHeld(voice) || !reaches(*voice, when)) continue;
        if (!holdVoice(voice)) releaseVoice(voice, when);
        return;
    }
}

void MidiDispatcher::pedalUp(const EventTime& when) {
    for (int32_t i = 0; i < heldCount; ++i) releaseVoice(heldVoices[i], when);
    // Cleared so that no pointer to a released voice stays behind in the list.
    std::fill(heldVoices.begin(), heldVoices.begin() + heldCount, nullptr);
    heldCount = 0;
}

void MidiDispatcher::allNotesOff(const EventTime& when) {
    for (int32_t i = 0; i < voices.voiceCount; ++i) {
        Voice* voice = voices.voiceList[i];
        if (!reaches(*voice, when)) {
            // Sent before this message but due after it: a host's offsets far beyond the block
            // would otherwise keep it waiting, then sounding, deaf to all-notes-off.
            if (voice->noteSerial < when.serial && !voice->started) voice->finished = true;
            continue;
        }
        if (!voice->released) {
            releaseVoice(voice, when);
        } else if (!voice->releaseStarted) {
            // A note-off still waiting for its sample is brought forward to this one.
            if (when.atBoundary) {
                voice->releaseNow();
            } else {
                // Only ever shortens the wait: a pending 400 against a new 150 becomes 150, while
                // a pending 100 stays.
                voice->releaseDelay = std::min(voice->releaseDelay, releaseDelayOf(*voice, when.delay));
            }
        }
    }
    // Earlier note-ons due at or before this message have already acted, since the queue is worked
    // through in arrival order; only those due later are left to drop. They are just marked here,
    // as the caller may be in the middle of its own loop.
    for (int32_t i = 0; i < queued_; ++i) {
        QueuedEvent& q = queue_[i];
        if (!q.done && q.serial < when.serial && q.position > when.position && isNoteOn(q.event)) q.done = true;
    }
}

void MidiDispatcher::setBend(float value) {
    bend = value;
    for (int32_t i = 0; i < voices.voiceCount; ++i) voices.voiceList[i]->bend = value;
}

void MidiDispatcher::setModWheel(float value) {
    modWheel = value;
    for (int32_t i = 0; i < voices.voiceCount; ++i) voices.voiceList[i]->modWheel = value;
}

void MidiDispatcher::controllerChange(int32_t controller, float value) {
    if (controller == midi::kModWheel) setModWheel(value);
}

void MidiDispatcher::programChange(int32_t number) {
    // Program 70 becomes 6; numbers outside 0..127 are not folded and fail the range test below.
    if (number >= 64 && number < 128) number -= 64;
    if (number < 0 || number > 63 || owner == nullptr) return;
    owner->programChangeFromMidi(number);
}

// --- Held list

bool MidiDispatcher::holdVoice(Voice* voice) {
    // Reports success because there is nothing to hold; false would tell the caller to release the
    // voice.
    if (voice == nullptr) return true;
    const auto begin = heldVoices.begin();
    const auto end = begin + heldCount;
    if (std::find(begin, end, voice) != end) return true;
    if (heldCount == kMaxHeldVoices) {
        // Empty entries left by an older convention are dropped before giving up.
        heldCount = static_cast<int32_t>(std::remove(begin, end, nullptr) - begin);
        // std::remove leaves unspecified entries behind the kept ones, so the tail is set back to
        // null.
        std::fill(begin + heldCount, heldVoices.end(), nullptr);
        if (heldCount == kMaxHeldVoices) return false;
    }
    heldVoices[heldCount++] = voice;
    return true;
}

bool MidiDispatcher::isHeld(const Voice* voice) const {
    const auto begin = heldVoices.begin();
    return std::find(begin, begin + heldCount, voice) != begin + heldCount;
}

// An entry left behind would make isHeld true for a new note using the same Voice object, and the
// next pedal-up would release that note.
void MidiDispatcher::forgetHeldVoice(const Voice* voice) {
    const auto begin = heldVoices.begin();
    const auto kept = std::remove(begin, begin + heldCount, voice);
    std::fill(kept, begin + heldCount, nullptr);
    heldCount = static_cast<int32_t>(kept - begin);
}

}  // namespace quelmar
