// MIDI into the engine: notes, velocity 0, the sustain pedal and its held list, bend, the mod
// wheel, all-notes-off, program changes and the performance keys; when each acts on the 10-ms
// grid, whom a release reaches, and the queue's overflow. The dispatcher is driven with event
// batches as the plug-in hands them over and with the boundaries the render loop reports;
// voices are looked at in the voice list.
#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "engine/MidiDispatcher.h"
#include "engine/SoundEngine.h"

namespace quelmar::test {
namespace {

// The braces fill deltaFrames, the status byte and two data bytes in that order. 0x90 is a note-on
// whose low four bits, here 0, carry the channel. The offset counts samples.
MidiEvent noteOn(int key, int velocity, int offset = 0) {
    return {offset, 0x90, static_cast<uint8_t>(key), static_cast<uint8_t>(velocity)};
}
// The release velocity is a fixed 64, because no test here depends on it.
MidiEvent noteOff(int key, int offset = 0) { return {offset, 0x80, static_cast<uint8_t>(key), 64}; }
MidiEvent controller(int number, int value, int offset = 0) {
    return {offset, 0xB0, static_cast<uint8_t>(number), static_cast<uint8_t>(value)};
}
// Controller 64 is the sustain pedal. Only its two ends, 127 and 0, are sent, so these tests say
// nothing about values in between.
MidiEvent pedal(bool down, int offset = 0) { return controller(64, down ? 127 : 0, offset); }

// A boundary later than every offset the tests use: a batch sent and then acted on there acts
// as one, in list order.
constexpr int64_t kLater = 1'000'000;

// A new engine for each test, with short names for the parts under test. The references are bound
// through engine, and members are initialised in the order of their declaration, so engine has to
// stay first.
struct Dispatch {
    EngineHolder engine;
    MidiDispatcher& midi = *engine.midi;
    VoiceManager& voices = *engine.voices;

    // Hands a batch over (offsets from the dispatcher's clock, 0 here).
    void queue(std::initializer_list<MidiEvent> events) {
        // processEvents takes a pointer and a count, so the list is first copied into contiguous
        // storage. A return value of 1 is expected for each batch sent this way.
        const std::vector<MidiEvent> batch(events);
        EXPECT_EQ(midi.processEvents(batch.data(), static_cast<int32_t>(batch.size())), 1);
    }
    // Hands a batch over and lets all of it act at one boundary.
    void send(std::initializer_list<MidiEvent> events) {
        // The boundary lies far past the offsets used, so note-ons start here as well, without a
        // call of startNotes. Tests that care about a note's start delay use queue and startNotes
        // instead.
        queue(events);
        midi.beginSubBlock(kLater, 441);
    }
    // The index is not checked here, so a test has to know that the list is long enough. Removing
    // finished voices can change which voice an index means.
    Voice& voice(int i) { return *voices.voiceList[i]; }
};

// All three conditions are needed: released is already true for a voice whose release still has to
// wait. In the full-queue test below, a voice is released with a releaseDelay of 200, and that
// would not count here.
bool releasedNow(const Voice& v) { return v.released && v.releaseStarted && v.releaseDelay == 0; }

TEST(Notes, EveryNoteOnStartsAVoiceAtItsOffsetAndVelocityZeroReleases) {
    Dispatch d;
    // The third event has the smallest offset, 17, yet its voice is expected at index 2: voices
    // are created in list order, not sorted by time.
    d.queue({noteOn(60, 100, 300), noteOn(60, 90, 500), {17, 0x9F, 64, 1}});  // channel 16 alike
    // The start delay counts from the first sample of the range, so the event at 300 gives 300 - 0
    // = 300.
    d.midi.startNotes(0, 1000);  // a sub-block that holds all three
    ASSERT_EQ(d.voices.voiceCount, 3) << "the same key twice makes two voices";
    EXPECT_EQ(d.voice(0).startDelay, 300);
    EXPECT_EQ(d.voice(0).velocity, 100);
    EXPECT_EQ(d.voice(1).startDelay, 500);
    EXPECT_EQ(d.voice(2).key, 64);
    EXPECT_EQ(d.midi.queuedEvents(), 0);

    struct Case {
        const char* what;
        MidiEvent event;
    };
    const Case offs[] = {{"note-on with velocity 0", noteOn(64, 0, 20)}, {"note-off", noteOff(64, 20)}};
    for (const Case& c : offs) {
        Dispatch e;
        e.send({noteOn(64, 100, 0)});
        // This goes out as a second batch, so the voice already sounds when the release arrives.
        // The voice then stays in the list, which is why a voiceCount of 1 shows that no second
        // one was started.
        e.send({c.event});
        EXPECT_TRUE(releasedNow(e.voice(0))) << c.what;
        EXPECT_EQ(e.voices.voiceCount, 1) << c.what << " starts no voice";
    }
}

TEST(Notes, ANoteOffReleasesEveryUnreleasedVoiceOfItsKeyAndNoOther) {
    Dispatch d;
    d.send({noteOn(60, 100), noteOn(60, 100), noteOn(62, 100)});
    d.send({noteOff(60, 40)});
    EXPECT_TRUE(releasedNow(d.voice(0)));
    EXPECT_TRUE(releasedNow(d.voice(1)));
    EXPECT_FALSE(d.voice(2).released);

    d.voice(0).clock.releaseTime = 7.0f;  // as if its release had run for a while
    // Voices 0 and 1 are released but still in the list, so this note-off meets them again. If it
    // restarted their release, the marker value 7.0 would be overwritten.
    d.send({noteOff(60, 90)});
    EXPECT_EQ(d.voice(0).clock.releaseTime, 7.0f) << "a second release of a voice changes nothing";
}

// Fills the queue to the brim with events that change nothing audible.
void fillQueue(Dispatch& d) {
    // The number is the capacity less what already waits, so a test may queue events of its own
    // first. The offset of 90,000 lets the fill wait, and a wheel value of 0 leaves the wheel at
    // rest when it does act.
    std::vector<MidiEvent> fill(MidiDispatcher::kQueueCapacity - d.midi.queuedEvents(), controller(1, 0, 90'000));
    d.midi.processEvents(fill.data(), static_cast<int32_t>(fill.size()));
    // A failed ASSERT leaves only this helper, not the test that called it; the failure is still
    // recorded.
    ASSERT_EQ(d.midi.queuedEvents(), MidiDispatcher::kQueueCapacity);
}

TEST(Queue, WhenFullEverythingActsAtOnceAndANoteOffIsNeverLost) {
    {
        // The note-on is queued, its note-off finds the queue full: both act at once, in order.
        Dispatch d;
        d.queue({noteOn(60, 100, 500)});
        fillQueue(d);
        // Neither event finds room. To keep the order, the note-on and the whole fill have to act
        // before them; if the fill acted later, its wheel value of 0 would replace the 127 sent
        // here.
        d.queue({noteOff(60, 700), controller(1, 127, 800)});
        EXPECT_EQ(d.midi.queuedEvents(), 0);
        ASSERT_EQ(d.voices.voiceCount, 1);
        EXPECT_EQ(d.voice(0).startDelay, 500);
        EXPECT_TRUE(d.voice(0).released);
        EXPECT_EQ(d.voice(0).releaseDelay, 200) << "a 200-sample note starting late in the block lasts 200 samples";
        EXPECT_EQ(d.midi.modWheel, 1.0f) << "the last event of the batch acted last";
    }
    // At once, a release during the start delay counts from the note's start.
    struct Case {
        int onOffset, offOffset, expectedDelay;
        const char* why;
    };
    // The expected delay is the distance from note-on to note-off, not the note-off's own offset:
    // 700 - 500 = 200, 500 - 500 = 0 and 300 - 0 = 300.
    const Case cases[] = {
        {500, 700, 200, "a note that starts later in the block"},
        {500, 500, 0, "off at the same sample, after it in the list: released as it starts"},
        {0, 300, 300, "a note at the block start"},
    };
    for (const Case& c : cases) {
        Dispatch d;
        fillQueue(d);
        // No boundary is offered after this, so the voice and its release delay can only come from
        // processEvents itself. The note-on makes the full queue act, and the note-off behind it
        // in the batch acts at once too.
        d.queue({noteOn(60, 100, c.onOffset), noteOff(60, c.offOffset)});
        ASSERT_EQ(d.voices.voiceCount, 1) << c.why;
        EXPECT_EQ(d.voice(0).releaseDelay, c.expectedDelay) << c.why;
    }
    // Dense MIDI far below the capacity stays queued, in order.
    Dispatch dense;
    std::vector<MidiEvent> notes;
    // The keys run from 40 to 99, one event per sample. No boundary follows, so all 4000 events
    // must still be waiting.
    for (int i = 0; i < 4000; ++i) notes.push_back(noteOn(40 + i % 60, 100, i));
    dense.midi.processEvents(notes.data(), static_cast<int32_t>(notes.size()));
    EXPECT_EQ(dense.midi.queuedEvents(), 4000);
}

TEST(Timing, EveryEventButANoteOnActsAtTheFirstBoundaryAtOrAfterItsSample) {
    // Each event sits at a sample; the boundaries at 441 and 882 are offered in turn.
    struct Case {
        const char* what;
        MidiEvent event;
        // A plain function pointer is enough because the lambdas capture nothing. Each one reads
        // the state that its event changes, and must give false before the event has acted.
        bool (*acted)(Dispatch&);
    };
    // The offsets in these events are placeholders; the loop overwrites them with the sample of
    // each place. The note-off and all-notes-off rows rely on the voice of key 50 that the loop
    // starts first.
    const Case cases[] = {
        {"bend", {0, 0xE0, 0, 0}, [](Dispatch& d) { return d.midi.bend == -1.0f; }},
        {"mod wheel", controller(1, 127), [](Dispatch& d) { return d.midi.modWheel == 1.0f; }},
        {"pedal down", pedal(true), [](Dispatch& d) { return d.midi.pedalDown; }},
        {"note-off", noteOff(50), [](Dispatch& d) { return d.voice(0).released; }},
        {"all-notes-off", controller(123, 0), [](Dispatch& d) { return d.voice(0).released; }},
        {"performance key", noteOn(30, 100), [](Dispatch& d) { return d.midi.performance.target.load() != 1.0f; }},
    };
    struct Place {
        int sample;
        int64_t actsAt;
        const char* why;
    };
    const Place places[] = {
        {441, 441, "on the boundary: acts there"},
        {442, 882, "one sample after it: the next boundary"},
        {881, 882, "one sample before the next"},
    };
    for (const Case& c : cases) {
        for (const Place& p : places) {
            Dispatch d;
            // This puts the performance target at 1.0, so that key 30, which lies in the octave 24
            // to 35, visibly moves it away.
            d.midi.performance.reset();
            // Although send acts at 1,000,000, the dispatcher's clock stays at 0. The offsets
            // queued next therefore still count from 0, and the boundaries 441 and 882 can be
            // offered afterwards.
            d.send({noteOn(50, 100, 0)});  // a sounding voice, from sample 0
            MidiEvent e = c.event;
            e.deltaFrames = p.sample;
            d.queue({e});
            for (int64_t boundary : {int64_t{441}, int64_t{882}}) {
                d.midi.beginSubBlock(boundary, 441);
                // Both directions are checked. An event at 442 must not have acted at 441, and one
                // at 441 must have acted there and still show its effect at 882.
                EXPECT_EQ(c.acted(d), boundary >= p.actsAt) << c.what << " at " << p.sample << ", boundary " << boundary
                                                            << ": " << p.why;
            }
            if (std::string(c.what) == "note-off") {
                // On this path the release carries no delay. A note-off at 442 acts at 882, which
                // is 440 samples later, and the release begins right there, unlike the release
                // made when the queue is full.
                EXPECT_TRUE(releasedNow(d.voice(0))) << "the release starts there";
            }
        }
    }
}

TEST(Timing, AReleaseReachesOnlyNotesThatCameBeforeIt) {
    // Every batch falls in the sub-block 441 .. 882 and acts at 882; the newest voice is looked at.
    struct Case {
        bool noteBefore;  // a note of the key sounding since sample 0
        std::vector<MidiEvent> batch;
        // The state expected of the newest voice only. In the rows with noteBefore the batch holds
        // no note-on, so that voice is the one sounding since sample 0.
        bool released;
        const char* why;
    };
    const Case cases[] = {
        {false, {noteOff(60, 460), noteOn(60, 100, 500)}, false, "a note-on at 500 is not released by a note-off at 460"},
        {false, {noteOn(60, 100, 500), noteOff(60, 460)}, false, "nor when the list has them the other way round"},
        {false, {noteOn(60, 100, 460), noteOff(60, 500)}, true, "a note-off after the note releases it"},
        {false, {noteOn(60, 100, 470), noteOff(60, 470)}, true, "the same sample: the list order decides"},
        {false, {noteOff(60, 470), noteOn(60, 100, 470)}, false, "the same sample, the other order"},
        {true, {pedal(true, 450), noteOff(60, 450)}, false, "pedal down, then the note-off: held"},
        {true, {noteOff(60, 450), pedal(true, 450)}, true, "the note-off, then the pedal: released"},
        {false, {controller(123, 0, 460), noteOn(60, 100, 500)}, false, "all-notes-off reaches only earlier notes"},
    };
    for (const Case& c : cases) {
        Dispatch d;
        if (c.noteBefore) d.send({noteOn(60, 100, 0)});
        d.midi.processEvents(c.batch.data(), static_cast<int32_t>(c.batch.size()));
        // The order matters: the voices of the sub-block exist before the releases act at its end.
        // With a note-off at 460 and a note-on at 500, the voice is already in the list when the
        // note-off acts at 882, so the dispatcher has to compare positions, not just look for the
        // key.
        d.midi.startNotes(441, 882);   // the sub-block 441 .. 882 begins
        d.midi.beginSubBlock(882, 441);
        ASSERT_GE(d.voices.voiceCount, 1) << c.why;
        EXPECT_EQ(d.voice(d.voices.voiceCount - 1).released, c.released) << c.why;
    }
}

TEST(Timing, AllNotesOffSilencesNotesSentBeforeItButDueAfterIt) {
    Dispatch d;
    // Position in the list and time differ on purpose. Key 62 is due long after the all-notes-off
    // at 300 but was sent before it, while key 64 was sent after it.
    d.queue({noteOn(60, 100, 200), noteOn(62, 100, 90'000), controller(123, 0, 300), noteOn(64, 100, 95'000)});
    d.midi.startNotes(0, 441);
    d.midi.beginSubBlock(441, 441);
    ASSERT_EQ(d.voices.voiceCount, 1);
    EXPECT_TRUE(releasedNow(d.voice(0))) << "the note before it";
    // Of four events, startNotes took the first, the all-notes-off was used up and took key 62
    // with it, and key 64 is left.
    EXPECT_EQ(d.midi.queuedEvents(), 1) << "the note at 90,000, sent before it, is dropped; the one sent after stays";
    // The range includes its first sample, so the note at exactly 95,000 starts.
    d.midi.startNotes(95'000, 95'100);
    ASSERT_EQ(d.voices.voiceCount, 2);
    EXPECT_EQ(d.voice(1).key, 64);
    EXPECT_FALSE(d.voice(1).released);
}

TEST(Pedal, HoldsOneVoicePerNoteOffAndReleasesThemAllWhenThePedalGoesUp) {
    Dispatch d;
    // The pedal comes first in the list, so it is already down for what follows. Voices 0 and 1
    // share key 60, and voice 2 has key 62.
    d.send({pedal(true), noteOn(60, 100), noteOn(60, 100), noteOn(62, 100)});
    d.send({noteOff(60, 10)});
    ASSERT_EQ(d.midi.heldCount, 1);
    EXPECT_EQ(d.midi.heldVoices[0], &d.voice(0)) << "the oldest voice of the key";
    EXPECT_FALSE(d.voice(0).released) << "held, not released";

    // Voice 0 is already held, so the first of these takes voice 1. The second finds no free voice
    // of key 60 and must not take the voice of key 62. Without the pedal, a single note-off
    // releases every voice of its key.
    d.send({noteOff(60, 20), noteOff(60, 30)});
    ASSERT_EQ(d.midi.heldCount, 2) << "the second note-off holds the next voice; a third finds none";
    EXPECT_EQ(d.midi.heldVoices[1], &d.voice(1));

    struct Case {
        int pedalOffset;
        const char* why;
    };
    for (const Case c : {Case{0, "pedal up at the block start"}, Case{600, "pedal up later in the block"}}) {
        Dispatch e;
        e.send({pedal(true), noteOn(60, 100), noteOn(60, 100), noteOff(60, 5), noteOff(60, 6)});
        // At either offset the pedal acts at the boundary, so the releases are expected without a
        // delay even when it goes up at sample 600.
        e.send({pedal(false, c.pedalOffset)});
        EXPECT_TRUE(releasedNow(e.voice(0)) && releasedNow(e.voice(1))) << c.why << ": every held voice";
        EXPECT_EQ(e.midi.heldCount, 0);
        EXPECT_FALSE(e.midi.pedalDown);
    }
}

TEST(Pedal, AVoiceLeavingTheVoiceListLeavesTheHeldListToo) {
    Dispatch d;
    d.send({pedal(true), noteOn(60, 100), noteOn(61, 100), noteOff(60), noteOff(61)});
    ASSERT_EQ(d.midi.heldCount, 2);
    // An all-notes-off releases the held voices but leaves the list; once the first voice has
    // finished and is removed, no entry refers to it.
    d.send({controller(123, 0)});
    EXPECT_TRUE(d.voice(0).released && d.voice(1).released);
    EXPECT_EQ(d.midi.heldCount, 2);
    // The pointer is taken before the removal, because the index of this voice may change with it.
    Voice* survivor = &d.voice(1);
    // Nothing is rendered in this test, so the end of the voice is set by hand.
    d.voice(0).finished = true;
    d.voices.removeFinishedVoices();
    // Without this clean-up, a later pedal up would go through an entry for a voice that is no
    // longer in the voice list.
    ASSERT_EQ(d.midi.heldCount, 1);
    EXPECT_EQ(d.midi.heldVoices[0], survivor);

    // A long pedal press never fills the list: only live voices are in it.
    Dispatch e;
    e.send({pedal(true)});
    // Each round adds one held voice and then finishes it. If entries outlived their voices, the
    // list would have grown to 300 by the end of the loop.
    for (int round = 0; round < 300; ++round) {
        e.send({noteOn(70, 100), noteOff(70)});
        e.voice(e.voices.voiceCount - 1).finished = true;
        e.voices.removeFinishedVoices();
    }
    EXPECT_EQ(e.midi.heldCount, 0);
    e.send({noteOn(70, 100), noteOff(70)});
    EXPECT_EQ(e.midi.heldCount, 1) << "still holding after 300 finished notes";
}

TEST(Bend, BytesMapToMinusOneCentreAndPlusOneAndReachLaterVoicesOfTheBatch) {
    struct Case {
        int lsb, msb;
        float expected;
    };
    // The two bytes form lsb + 128 * msb, and the rows fit value * 2 / 16383 - 1. The centre 8192
    // gives 16384 / 16383 - 1 = 0.000061, slightly above 0, and the tolerance of 1e-6 is fine
    // enough to tell the two apart.
    const Case cases[] = {{0, 0, -1.0f}, {0, 64, 0.000061f}, {127, 127, 1.0f}};  // 0, 8192, 16383
    for (const Case& c : cases) {
        Dispatch d;
        d.send({noteOn(60, 100), {0, 0xE3, static_cast<uint8_t>(c.lsb), static_cast<uint8_t>(c.msb)}, noteOn(64, 100)});
        EXPECT_NEAR(d.midi.bend, c.expected, 1e-6f) << c.lsb + 128 * c.msb;
        EXPECT_EQ(d.voice(0).bend, d.midi.bend) << "a sounding voice";
        EXPECT_EQ(d.voice(1).bend, d.midi.bend) << "a voice created later in the batch";
    }
}

TEST(ModWheel, IsAChannelStateAndOnlyControllerOneActs) {
    Dispatch d;
    // Controllers 7 and 2 come last, so if either were taken for the wheel, its value would
    // replace the 1.0 expected below.
    d.send({noteOn(60, 100), controller(1, 127), noteOn(64, 100), controller(7, 20), controller(2, 5)});
    EXPECT_EQ(d.voice(0).modWheel, 1.0f) << "a sounding voice";
    EXPECT_EQ(d.voice(1).modWheel, 1.0f) << "a new voice starts with the wheel where it is";
    d.send({controller(1, 0)});
    EXPECT_EQ(d.voice(0).modWheel, 0.0f);
    EXPECT_EQ(d.voice(1).modWheel, 0.0f);
    d.send({noteOn(67, 100)});
    EXPECT_EQ(d.voice(2).modWheel, 0.0f);
}

TEST(OtherMessages, AreSkipped) {
    Dispatch d;
    // Key pressure, channel pressure, a timing clock, a first byte below 0x80, which is no status
    // byte, and a controller without a function here. Each must be turned away on entry, so that
    // it takes no room in the queue.
    d.queue({{0, 0xA0, 60, 100}, {0, 0xD0, 60, 0}, {0, 0xF8, 0, 0}, {0, 0x40, 60, 100}, controller(7, 100)});
    EXPECT_EQ(d.midi.queuedEvents(), 0) << "not even kept";
    d.midi.beginSubBlock(441, 441);
    EXPECT_EQ(d.voices.voiceCount, 0);
    EXPECT_EQ(d.midi.bend, 0.0f);
}

// Collects the callbacks in order, so that a test can check how many arrived as well as their
// numbers.
struct RecordingOwner : MidiDispatcherOwner {
    void programChangeFromMidi(int32_t program) override { programs.push_back(program); }
    std::vector<int32_t> programs;
};

TEST(ProgramChange, FoldsTheUpperHalfDown) {
    struct Case {
        int number;
        int expected;  // -1: ignored
    };
    // Numbers from 64 up lose 64: 70 - 64 = 6 and 127 - 64 = 63. Those below 64 pass unchanged.
    const Case cases[] = {{64, 0}, {70, 6}, {0, 0}, {63, 63}, {127, 63}};
    for (const Case& c : cases) {
        Dispatch d;
        RecordingOwner owner;
        d.midi.owner = &owner;
        d.send({{0, 0xC0, static_cast<uint8_t>(c.number), 0}});
        ASSERT_EQ(owner.programs.size(), 1u) << c.number;
        EXPECT_EQ(owner.programs[0], c.expected) << c.number;
    }
    Dispatch unlinked;
    unlinked.send({{0, 0xC0, 3, 0}});  // no owner yet: nothing happens
}

TEST(PerformanceKeys, SetTheTargetAndMoveTheSplitDownByOctaves) {
    Dispatch d;
    d.midi.performance.reset();
    struct Step {
        int key;
        float target;
        int split;
        bool voice;
        const char* why;
    };
    // The steps share one dispatcher, so each starts from the split the previous one left, and
    // their order matters. The targets fit (key - split + 12) / 12 with the split after the step:
    // key 24 with split 35 gives 1/12, and key 0 with split 11 gives 1/12 again.
    const Step steps[] = {
        {35, 1.0f, 35, false, "the split key itself"},
        {24, 1.0f / 12.0f, 35, false, "the lowest key of the performance octave"},
        {23, 1.0f, 23, false, "an octave below: the split moves to 23"},
        {30, 1.0f, 23, true, "now above the split: a voice"},
        {0, 1.0f / 12.0f, 11, false, "far below: the split moves down as many octaves as needed"},
    };
    for (const Step& s : steps) {
        const int before = d.voices.voiceCount;
        d.send({noteOn(s.key, 100)});
        EXPECT_FLOAT_EQ(d.midi.performance.target.load(), s.target) << s.why;
        EXPECT_EQ(d.midi.performance.splitKey, s.split) << s.why;
        EXPECT_EQ(d.voices.voiceCount - before, s.voice ? 1 : 0) << s.why;
    }
    d.send({noteOff(0)});  // a performance key's note-off finds nothing
}

TEST(PerformanceKeys, SmoothInTwoStagesFromTheirStartingPosition) {
    PerformanceKeys keys;
    keys.reset();
    EXPECT_EQ(keys.smooth(0.9f), 1.0f) << "stages start at the position: no sweep up from 0";
    keys.play(24);
    EXPECT_FLOAT_EQ(keys.smooth(0.0f), 1.0f / 12.0f) << "coefficient 0 follows at once";

    keys.reset();
    keys.play(24);
    const float a = 0.5f;
    // After the reset both stages stand at 1, and the second follows the new value of the first
    // within the same call. With a = 0.5, s1 = 0.5 + 0.5 / 12 = 0.5417 and s2 = 0.5 + 0.5 * 0.5417
    // = 0.7708.
    const float s1 = a * 1.0f + (1 - a) / 12.0f;
    const float s2 = a * 1.0f + (1 - a) * s1;
    EXPECT_FLOAT_EQ(keys.smooth(a), s2);
    EXPECT_FLOAT_EQ(keys.position.load(), s2);

    for (float bad : {-3.0f, 7.0f, std::numeric_limits<float>::quiet_NaN()}) {
        PerformanceKeys k;
        k.reset();
        k.play(24);
        // Many rounds let an unstable coefficient show itself, since an error that grows would
        // leave the range long before the end. A position of NaN fails the check too, because
        // every comparison with it is false.
        for (int i = 0; i < 1000; ++i) k.smooth(bad);
        const float p = k.position.load();
        EXPECT_TRUE(p >= 1.0f / 12.0f && p <= 1.0f) << bad << " never leaves 1/12 .. 1";
    }

    keys.resetTarget();
    EXPECT_EQ(keys.target.load(), 1.0f);
    EXPECT_EQ(keys.position.load(), 1.0f);
    // smooth ran just once since the last reset of keys, so the first stage must still hold
    // exactly s1.
    EXPECT_EQ(keys.stage1, s1) << "program selection leaves the stages";
}

}  // namespace
}  // namespace quelmar::test
