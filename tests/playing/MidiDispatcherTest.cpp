// MIDI into the engine: notes, velocity 0, the sustain pedal and its held list, bend, the mod
// wheel, all-notes-off, program changes and the performance keys. The dispatcher is driven with
// event batches as the plug-in hands them over; voices are looked at in the voice list.
#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <vector>

#include "engine/MidiDispatcher.h"
#include "engine/SoundEngine.h"

namespace quelmar {
namespace {

MidiEvent noteOn(int key, int velocity, int offset = 0) {
    return {offset, 0x90, static_cast<uint8_t>(key), static_cast<uint8_t>(velocity)};
}
MidiEvent noteOff(int key, int offset = 0) { return {offset, 0x80, static_cast<uint8_t>(key), 64}; }
MidiEvent controller(int number, int value, int offset = 0) {
    return {offset, 0xB0, static_cast<uint8_t>(number), static_cast<uint8_t>(value)};
}
MidiEvent pedal(bool down, int offset = 0) { return controller(64, down ? 127 : 0, offset); }

struct Dispatch {
    EngineHolder engine;
    MidiDispatcher& midi = *engine.midi;
    VoiceManager& voices = *engine.voices;

    void send(std::initializer_list<MidiEvent> events) {
        const std::vector<MidiEvent> batch(events);
        EXPECT_EQ(midi.processEvents(batch.data(), static_cast<int32_t>(batch.size())), 1);
    }
    Voice& voice(int i) { return *voices.voiceList[i]; }
};

TEST(Notes, EveryNoteOnStartsAVoiceAtItsOffsetAndVelocityZeroReleases) {
    Dispatch d;
    d.send({noteOn(60, 100, 300), noteOn(60, 90, 500), {17, 0x9F, 64, 1}});  // channel 16 alike
    ASSERT_EQ(d.voices.voiceCount, 3) << "the same key twice makes two voices";
    EXPECT_EQ(d.voice(0).startDelay, 300);
    EXPECT_EQ(d.voice(0).velocity, 100);
    EXPECT_EQ(d.voice(1).startDelay, 500);
    EXPECT_EQ(d.voice(2).key, 64);

    struct Case {
        const char* what;
        MidiEvent event;
    };
    const Case offs[] = {{"note-on with velocity 0", noteOn(64, 0, 20)}, {"note-off", noteOff(64, 20)}};
    for (const Case& c : offs) {
        Dispatch e;
        e.send({noteOn(64, 100, 0)});
        e.send({c.event});
        EXPECT_TRUE(e.voice(0).released) << c.what;
        EXPECT_EQ(e.voice(0).releaseDelay, 20) << c.what;
        EXPECT_EQ(e.voices.voiceCount, 1) << c.what << " starts no voice";
    }
}

TEST(Notes, ANoteOffReleasesEveryUnreleasedVoiceOfItsKeyAndNoOther) {
    Dispatch d;
    d.send({noteOn(60, 100), noteOn(60, 100), noteOn(62, 100)});
    d.send({noteOff(60, 40)});
    EXPECT_TRUE(d.voice(0).released);
    EXPECT_TRUE(d.voice(1).released);
    EXPECT_EQ(d.voice(0).releaseDelay, 40);
    EXPECT_EQ(d.voice(1).releaseDelay, 40);
    EXPECT_FALSE(d.voice(2).released);

    d.send({noteOff(60, 90)});
    EXPECT_EQ(d.voice(0).releaseDelay, 40) << "a second release of a voice changes nothing";
}

TEST(Notes, AReleaseDuringTheStartDelayCountsFromTheNotesStart) {
    struct Case {
        int onOffset, offOffset, expectedDelay;
        const char* why;
    };
    const Case cases[] = {
        {500, 700, 200, "a 200-sample note starting late in the block lasts 200 samples"},
        {500, 500, 0, "off at the same sample: released as it starts"},
        {0, 300, 300, "a voice that has started counts from the block start"},
    };
    for (const Case& c : cases) {
        Dispatch d;
        d.send({noteOn(60, 100, c.onOffset), noteOff(60, c.offOffset)});
        EXPECT_EQ(d.voice(0).releaseDelay, c.expectedDelay) << c.why;
    }
    // A note whose start lies in a later block (its start delay is longer than the block).
    Dispatch d;
    d.send({noteOn(60, 100, 5000)});
    d.voice(0).startDelay = 1200;  // as the render loop leaves it after some blocks
    d.send({noteOff(60, 100)});
    EXPECT_EQ(d.voice(0).releaseDelay, 0) << "released before it starts: never less than 0";
}

TEST(Pedal, HoldsOneVoicePerNoteOffAndReleasesThemAllAtThePedalsOffset) {
    Dispatch d;
    d.send({pedal(true), noteOn(60, 100), noteOn(60, 100), noteOn(62, 100)});
    d.send({noteOff(60, 10)});
    ASSERT_EQ(d.midi.heldCount, 1);
    EXPECT_EQ(d.midi.heldVoices[0], &d.voice(0)) << "the oldest voice of the key";
    EXPECT_FALSE(d.voice(0).released) << "held, not released";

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
        e.send({pedal(false, c.pedalOffset)});
        EXPECT_TRUE(e.voice(0).released && e.voice(1).released) << c.why << ": every held voice";
        EXPECT_EQ(e.voice(0).releaseDelay, c.pedalOffset) << c.why;
        EXPECT_EQ(e.voice(1).releaseDelay, c.pedalOffset) << c.why;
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
    Voice* survivor = &d.voice(1);
    d.voice(0).finished = true;
    d.voices.removeFinishedVoices();
    ASSERT_EQ(d.midi.heldCount, 1);
    EXPECT_EQ(d.midi.heldVoices[0], survivor);

    // A long pedal press never fills the list: only live voices are in it.
    Dispatch e;
    e.send({pedal(true)});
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
    const Case cases[] = {{0, 0, -1.0f}, {0, 64, 0.000061f}, {127, 127, 1.0f}};  // 0, 8192, 16383
    for (const Case& c : cases) {
        Dispatch d;
        d.send({noteOn(60, 100), {0, 0xE3, static_cast<uint8_t>(c.lsb), static_cast<uint8_t>(c.msb)}, noteOn(64, 100)});
        EXPECT_NEAR(d.midi.bend, c.expected, 1e-6f) << c.lsb + 128 * c.msb;
        EXPECT_EQ(d.voice(0).bend, d.midi.bend) << "a sounding voice";
        EXPECT_EQ(d.voice(1).bend, d.midi.bend) << "a voice created later in the batch";
    }
}

TEST(ModWheel, ReachesSoundingVoicesOnlyAndOnlyControllerOneActs) {
    Dispatch d;
    d.send({noteOn(60, 100), controller(1, 127), noteOn(64, 100), controller(7, 20), controller(2, 5)});
    EXPECT_EQ(d.voice(0).modWheel, 1.0f);
    EXPECT_EQ(d.voice(1).modWheel, 0.0f) << "a new voice has no vibrato until the wheel moves";
    d.send({controller(1, 0)});
    EXPECT_EQ(d.voice(0).modWheel, 0.0f);
}

TEST(OtherMessages, AreSkipped) {
    Dispatch d;
    d.send({{0, 0xA0, 60, 100}, {0, 0xD0, 60, 0}, {0, 0xF8, 0, 0}, {0, 0x40, 60, 100}});
    EXPECT_EQ(d.voices.voiceCount, 0);
    EXPECT_EQ(d.midi.bend, 0.0f);
}

struct RecordingOwner : MidiDispatcherOwner {
    void programChangeFromMidi(int32_t program) override { programs.push_back(program); }
    std::vector<int32_t> programs;
};

TEST(ProgramChange, FoldsTheUpperHalfDown) {
    struct Case {
        int number;
        int expected;  // -1: ignored
    };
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
    const float s1 = a * 1.0f + (1 - a) / 12.0f;
    const float s2 = a * 1.0f + (1 - a) * s1;
    EXPECT_FLOAT_EQ(keys.smooth(a), s2);
    EXPECT_FLOAT_EQ(keys.position.load(), s2);

    for (float bad : {-3.0f, 7.0f, std::numeric_limits<float>::quiet_NaN()}) {
        PerformanceKeys k;
        k.reset();
        k.play(24);
        for (int i = 0; i < 1000; ++i) k.smooth(bad);
        const float p = k.position.load();
        EXPECT_TRUE(p >= 1.0f / 12.0f && p <= 1.0f) << bad << " never leaves 1/12 .. 1";
    }

    keys.resetTarget();
    EXPECT_EQ(keys.target.load(), 1.0f);
    EXPECT_EQ(keys.position.load(), 1.0f);
    EXPECT_EQ(keys.stage1, s1) << "program selection leaves the stages";
}

}  // namespace
}  // namespace quelmar
