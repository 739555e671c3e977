// The block render loop: notes land on their sample, the song sounds the same whatever blocks
// the host asks for, the host's tempo sets synced delays, the global pitch LFO, the ensemble's
// dry setting, finished voices leave, and the audio thread allocates nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "tests/engine/EngineSynth.h"
#include "tests/support/AllocationCounter.h"

namespace quelmar::test {
namespace {

constexpr float kSilence = 1e-15f;  // the anti-denormal residue stays far below this

// The first sample of a channel louder than `level`, or -1.
int firstAbove(const std::vector<float>& x, float level) {
    // The comparison is strict, and a NaN is not greater than anything, so neither a sample equal
    // to the level nor a NaN counts as the start.
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > level) return static_cast<int>(i);
    return -1;
}

TEST(NotePlacement, NotesSoundFromTheirOffsetInTheBlock) {
    // The patch holds its controls steady, so a note started later is the same note shifted.
    EngineSynth reference;
    reference.send({test::noteOnEvent(60, 100)});
    const Stereo atZero = reference.play(1024);
    // Without this check a silent engine would pass the comparisons for the wrong reason, since
    // silence shifted is still silence.
    ASSERT_GT(atZero.peak(), 1e-3f);

    // 300 lies inside the first sub-block of 441 samples and 500 inside the second, so the note
    // starts once before and once after a sub-block boundary, and on neither.
    for (int offset : {300, 500}) {
        EngineSynth synth;
        MidiEvent on = test::noteOnEvent(60, 100);
        on.deltaFrames = offset;
        synth.send({on});
        const Stereo out = synth.play(1024);
        for (int i = 0; i < offset; ++i) ASSERT_LT(std::fabs(out.left[i]), kSilence) << "before the note, sample " << i;
        EXPECT_EQ(firstAbove(out.left, 1e-6f), offset + firstAbove(atZero.left, 1e-6f)) << offset;
        float difference = 0.0f;
        // Only the overlap can be compared: for offset 300 these are the 724 samples from 300 to
        // 1023, set against samples 0 to 723 of the reference.
        for (int i = offset; i < 1024; ++i) difference = std::max(difference, std::fabs(out.left[i] - atZero.left[i - offset]));
        EXPECT_LT(difference, 1e-6f * atZero.peak()) << "the note starting at " << offset << " is the note at 0, shifted";
    }
}

// A song of notes, chords and the sustain pedal (events in time order) through envelopes that move, a formant sweep,
// the global pitch LFO, ensemble and both delays.
std::vector<TimedEvent> song() {
    std::vector<TimedEvent> events;
    // The helper only appends, so the calls below must themselves be in time order.
    const auto at = [&](int64_t sample, MidiEvent e) { events.push_back({sample, e}); };
    for (int key : {48, 55, 60, 64}) at(1000, test::noteOnEvent(key, 90));
    for (int key : {48, 55, 60, 64}) at(21'777, test::noteOffEvent(key));
    // The pedal goes down before the melody. The last key comes up at 25,013 + 5 * 3,333 + 1,717 =
    // 43,395, still before the pedal rises at 47,501, so the six notes are released together by
    // the pedal and not by their own note-offs.
    at(25'000, test::controllerEvent(64, 127));
    const int melody[] = {67, 69, 71, 72, 74, 76};
    for (int i = 0; i < 6; ++i) {
        // Steps of 3,333 and 1,717 samples are no multiples of 64 or 441, so the events fall at
        // changing places within blocks and sub-blocks.
        at(25'013 + 3'333 * i, test::noteOnEvent(melody[i], 100));
        at(25'013 + 3'333 * i + 1'717, test::noteOffEvent(melody[i]));
    }
    at(47'501, test::controllerEvent(64, 0));
    at(50'000, test::noteOnEvent(40, 127));
    at(50'001, test::noteOnEvent(40, 60));  // a second voice of the same key
    // One note-off has to serve both voices of key 40, which began one sample apart.
    at(70'123, test::noteOffEvent(40));
    return events;  // written in time order
}

// Envelopes, LFO, ensemble and delays all carry state from one block to the next, so a loop that
// restarts or skips any of it at a block edge gives a different song. The reference and each
// compared synth must get this same patch before they play.
void setMovingPatch(EngineSynth& synth) {
    synth.set(3, 0.8f);
    synth.set(7, 0.6f);  // oscillator 2 (shape Saw) detuned a little
    synth.set(6, 0.55f);
    synth.set(index::kAmpAttack, 0.3f);
    synth.set(index::kAmpDecay, 0.35f);
    synth.set(index::kAmpSustain, 0.6f);
    synth.set(index::kAmpRelease, 0.35f);
    synth.set(index::kFormantAttack, 0.4f);
    synth.set(index::kFormantSustain, 0.3f);
    synth.set(58, 0.8f);  // formant amount
    synth.set(57, 0.3f);  // formant type
    synth.set(14, 0.5f);  // q
    synth.set(index::kPitchModRate, 0.6f);
    synth.set(index::kPitchModDepth, 0.6f);
    synth.set(index::kEnsemble, 0.7f);
    synth.set(index::kLeftTime, 0.05f);
    synth.set(index::kLeftMix, 0.4f);
    synth.set(index::kLeftFeedback, 0.5f);
    synth.set(index::kRightTime, 0.08f);
    synth.set(index::kRightMix, 0.3f);
    synth.set(index::kRightFeedback, 0.6f);
}

TEST(BlockSize, TheSameSongSoundsTheSameWithAnyBlocks) {
    constexpr int64_t kFrames = 100'000;
    EngineSynth reference;
    setMovingPatch(reference);
    // The reference uses blocks of 4096, so one call spans more than nine sub-blocks; the first
    // case turns this round, with several calls inside one sub-block.
    const Stereo expected = reference.play(kFrames, 4096, song());
    ASSERT_GT(expected.peak(), 1e-2f);

    struct Case {
        std::vector<int32_t> blocks;
        const char* what;
    };
    const Case cases[] = {
        {{64}, "64"},
        {{441}, "one sub-block"},
        {{1, 7, 333, 1000, 2, 4096, 64}, "irregular sizes, down to 1 sample"},
    };
    for (const Case& c : cases) {
        EngineSynth synth;
        setMovingPatch(synth);
        const Stereo out = synth.play(kFrames, c.blocks, song());
        float difference = 0.0f;
        for (std::size_t i = 0; i < out.left.size(); ++i) {
            difference = std::max(difference, std::fabs(out.left[i] - expected.left[i]));
            difference = std::max(difference, std::fabs(out.right[i] - expected.right[i]));
        }
        // The tolerance is a millionth of the reference's peak, 120 dB below it. That leaves room
        // for rounding, but not for an event or a control step that has moved by a sample.
        EXPECT_LT(difference, 1e-6f * expected.peak()) << "blocks of " << c.what;
    }
}

TEST(BlockSize, GlideTakesTheSameTimeWithSmallBlocks) {
    // Ten sub-blocks of the two-stage smoother from 1 towards 7/12 (key 30 below split 35).
    float stage1 = 1.0f, stage2 = 1.0f;
    for (int i = 0; i < 10; ++i) {
        // The second stage must use the first stage's new value. After one step stage1 is 0.9 +
        // 0.1 * 0.58333 = 0.95833 and stage2 is 0.9 + 0.095833 = 0.99583. The factor 0.9 is the
        // Glide value set below.
        stage1 = 0.9f * stage1 + 0.1f * (7.0f / 12.0f);
        stage2 = 0.9f * stage2 + 0.1f * stage1;
    }
    // 4410 samples are ten sub-blocks but 138 blocks of 32. A smoother stepped once per block
    // would be almost at its target with small blocks and would have moved only a step or two with
    // large ones.
    for (int32_t block : {32, 4096}) {
        EngineSynth synth;
        synth.set(index::kGlide, 0.9f);
        synth.send({test::noteOnEvent(30, 100)});
        synth.play(4410, block);  // 100 ms
        EXPECT_FLOAT_EQ(synth.loop().perfPosition(), stage2) << "blocks of " << block;
    }
}

// The tick is the index of the sub-block that holds the last rendered sample. After 1000 samples
// sub-blocks have started at 0, 441 and 882, which gives 2. Two more samples start none, and by
// 2002 those at 1323 and 1764 have begun.
TEST(SubBlocks, TheTickFollowsTheSampleCountWhateverTheBlocks) {
    EngineSynth synth;
    synth.play(1000, 300);  // 300, 300, 300, 100
    EXPECT_EQ(synth.loop().sampleCounter(), 1000);
    EXPECT_EQ(synth.loop().tick(), 2) << "the sub-block started at sample 882";
    synth.play(2, 2);
    EXPECT_EQ(synth.loop().tick(), 2);
    synth.play(1000, 1000);
    EXPECT_EQ(synth.loop().tick(), 4) << "sub-blocks start at 1323 and 1764";
}

TEST(SyncedDelay, LengthsFollowTheHostTempo) {
    struct Case {
        double tempo;
        float time;
        int32_t length;
    };
    // At 120 bpm a beat is 22,050 samples, so these times are four beats, two beats and a 32nd of
    // a beat, 689.06 cut to 689. At 30 bpm a beat is 88,200 samples and four of them exceed
    // 192,000, the free delay's longest length, so the result is halved.
    const Case cases[] = {
        {120.0, 0.9f, 88'200}, {120.0, 0.8f, 44'100}, {120.0, 0.1f, 689},
        {30.0, 0.9f, 176'400},  // 352,800 halved once
        {30.0, 0.5f, 22'050},
    };
    for (const Case& c : cases) {
        EngineSynth synth;
        synth.tempo.tempo = c.tempo;
        synth.set(index::kLeftSync, 1.0f);
        synth.set(index::kLeftTime, c.time);
        synth.play(441);
        EXPECT_EQ(synth.loop().effects().delayLength(MasterEffects::Side::Left), c.length) << c.tempo << " bpm, " << c.time;
        EXPECT_EQ(synth.loop().effects().delayLength(MasterEffects::Side::Right), 0) << "the other side does not follow";
    }
}

// One synth runs through the whole sequence, because the point is what it remembers. The free
// length 0.9 * 192,000 = 172,800 holds until the first tempo arrives, and from then on the last
// good synced length does.
TEST(SyncedDelay, WithoutAnAnswerOrAUsableTempoTheLastLengthStays) {
    EngineSynth synth;
    synth.set(index::kLeftSync, 1.0f);
    synth.set(index::kLeftTime, 0.9f);
    synth.play(441);
    EXPECT_EQ(synth.loop().effects().delayLength(MasterEffects::Side::Left), 172'800) << "no answer yet: the free length";
    synth.tempo.tempo = 120.0;
    synth.play(441);
    EXPECT_EQ(synth.loop().effects().delayLength(MasterEffects::Side::Left), 88'200);
    // 1e-300 is positive and finite, so a test of the sign alone would let it through, although a
    // beat at that tempo is far too long for an integer sample count.
    for (double bad : {0.0, -120.0, std::nan(""), 1e-300}) {
        synth.tempo.tempo = bad;
        synth.play(441);
        EXPECT_EQ(synth.loop().effects().delayLength(MasterEffects::Side::Left), 88'200) << bad;
    }
    // Resetting the optional means the host gives no answer at all, which differs from answering
    // with a bad number.
    synth.tempo.tempo.reset();
    synth.play(441);
    EXPECT_EQ(synth.loop().effects().delayLength(MasterEffects::Side::Left), 88'200) << "no answer";
}

// Asking for the tempo and using it are separate: two of the rows ask without syncing a delay. The
// left delay is free in every row and must keep 0.25 * 192,000 = 48,000 samples even when an
// answer is there.
TEST(TempoQuery, IsMadeForSyncAndForTheTwoSwitchesOnly) {
    struct Case {
        const char* what;
        void (*setUp)(EngineSynth&);
        bool asks;
        bool synced;
    };
    const Case cases[] = {
        {"nothing wants it", [](EngineSynth&) {}, false, false},
        {"right delay synced", [](EngineSynth& s) { s.set(index::kRightSync, 1.0f); }, true, true},
        {"parameter 36 stored as 0.5", [](EngineSynth& s) { s.values().set(36, 0.5f); }, true, false},
        {"parameter 44 at construction", [](EngineSynth& s) { s.set(44, 1.0f); }, true, false},
    };
    for (const Case& c : cases) {
        EngineSynth synth;
        synth.tempo.tempo = 100.0;
        c.setUp(synth);
        synth.set(index::kLeftTime, 0.25f);
        synth.play(4410, 512);
        // 4410 samples in blocks of 512 take nine render calls but ten sub-blocks, so a count of
        // 10 shows that the query belongs to the sub-block and not to the host's block.
        EXPECT_EQ(synth.tempo.queries, c.asks ? 10 : 0) << c.what << ": once per sub-block";
        EXPECT_EQ(synth.loop().effects().delayLength(MasterEffects::Side::Left), 48'000) << c.what << ": free length";
        // At 100 bpm a beat is 26,460 samples. The right delay, its time left at the starting
        // value, takes a 32nd of that, 826.875 cut to 826.
        EXPECT_EQ(synth.loop().effects().delayLength(MasterEffects::Side::Right), c.synced ? 826 : 0) << c.what;
    }
}

// The pitch of a periodic signal frame by frame (autocorrelation peak between the given periods,
// refined by a parabola), in Hz.
std::vector<double> pitchTrack(const std::vector<float>& x, double rate, int minPeriod, int maxPeriod, int hop) {
    constexpr int kWindow = 1024;
    std::vector<double> track;
    // The furthest read is x[start + kWindow + maxPeriod], so the bound keeps every lag, including
    // the extra one past maxPeriod, inside the signal. A signal that is too short gives an empty
    // track.
    for (std::size_t start = 0; start + kWindow + maxPeriod + 1 < x.size(); start += hop) {
        std::vector<double> r(maxPeriod + 2, 0.0);
        // One lag more on each side than the search uses, so that the parabola has both neighbours
        // even when the peak sits at minPeriod or maxPeriod.
        for (int lag = minPeriod - 1; lag <= maxPeriod + 1; ++lag) {
            double sum = 0.0, e0 = 0.0, e1 = 0.0;
            for (int i = 0; i < kWindow; ++i) {
                sum += static_cast<double>(x[start + i]) * x[start + i + lag];
                e0 += static_cast<double>(x[start + i]) * x[start + i];
                e1 += static_cast<double>(x[start + i + lag]) * x[start + i + lag];
            }
            // Dividing by the energy of both windows keeps a swelling or fading note from
            // favouring one lag over another. The small constant avoids 0 / 0 in silence.
            r[lag] = sum / std::sqrt(e0 * e1 + 1e-30);
        }
        int best = minPeriod;
        for (int lag = minPeriod; lag <= maxPeriod; ++lag)
            if (r[lag] > r[best]) best = lag;
        const double a = r[best - 1], b = r[best], c = r[best + 1];
        // This is the vertex of the parabola through the three points. With a = 0.8, b = 1 and c =
        // 0.9 it is -0.1 / -0.6 = 0.17, a shift towards the higher neighbour. Three equal values
        // would divide by zero, hence the isfinite below. Whole lags are too coarse: 220 Hz has a
        // period of 200.45 samples, and one lag there is about 0.09 semitones.
        const double shift = (a - c) / (2.0 * (a - 2.0 * b + c));
        track.push_back(rate / (best + (std::isfinite(shift) ? shift : 0.0)));
    }
    return track;
}

TEST(GlobalPitchLfo, RateHalfGivesAFiveHertzVibratoOnTheOutput) {
    EngineSynth synth;
    synth.set(index::kPitchModRate, 0.5f);
    synth.set(index::kPitchModDepth, 1.0f);  // one semitone
    synth.send({test::noteOnEvent(57, 100)});  // 220 Hz
    const Stereo out = synth.play(2 * 44'100, 512);
    // Periods of 170 to 240 samples cover 259 down to 184 Hz. A semitone either way from 220 Hz
    // needs only 189 to 212, and the octaves, near 100 and 401, stay outside, so the tracker
    // cannot jump to them.
    const std::vector<double> f = pitchTrack(out.left, 44'100.0, 170, 240, 441);  // one value per sub-block

    // The modulation's rate from the crossings of its mean; its depth from its extremes.
    double mean = 0.0;
    for (double v : f) mean += v;
    mean /= static_cast<double>(f.size());
    std::vector<std::size_t> rising;
    for (std::size_t i = 1; i < f.size(); ++i)
        if (f[i - 1] < mean && f[i] >= mean) rising.push_back(i);
    ASSERT_GE(rising.size(), 5u);
    // n crossings enclose n - 1 periods. Measuring from the first to the last spreads the error of
    // whole sub-blocks over all of them; at 5 Hz a period is 20 sub-blocks, and 100 sub-blocks
    // make a second.
    const double periodSubBlocks = static_cast<double>(rising.back() - rising.front()) / static_cast<double>(rising.size() - 1);
    EXPECT_NEAR(100.0 / periodSubBlocks, 5.0, 0.1) << "Hz";
    const auto [low, high] = std::minmax_element(f.begin(), f.end());
    EXPECT_NEAR(12.0 * std::log2(*high / 220.0), 1.0, 0.1) << "semitones up";
    EXPECT_NEAR(12.0 * std::log2(*low / 220.0), -1.0, 0.1) << "semitones down";

    EngineSynth still;
    still.set(index::kPitchModRate, 0.0f);
    // The depth stays at its maximum, so a flat pitch can come only from the rate being 0.
    still.set(index::kPitchModDepth, 1.0f);
    still.send({test::noteOnEvent(57, 100)});
    const std::vector<double> g = pitchTrack(still.play(44'100 / 2, 512).left, 44'100.0, 170, 240, 441);
    const auto [lo, hi] = std::minmax_element(g.begin(), g.end());
    EXPECT_LT(12.0 * std::log2(*hi / *lo), 0.02) << "rate 0: no modulation";
    EXPECT_EQ(still.loop().globalPitchMod(), 0.0f);
}

TEST(Ensemble, AtZeroTheOutputIsTheDrySignal) {
    // What ran through the ensemble lines earlier must not be heard later when the amount is 0;
    // at any other amount it is.
    for (float amount : {0.0f, 0.5f}) {
        // The two synths differ only in their past: one has played two loud low notes, the other
        // nothing.
        EngineSynth fresh, used;
        for (EngineSynth* s : {&fresh, &used}) s->set(index::kEnsemble, amount);
        used.send({test::noteOnEvent(40, 127), test::noteOnEvent(47, 127)});
        used.play(441 * 10, 441);
        used.send({test::noteOffEvent(40), test::noteOffEvent(47)});
        used.play(441 * 9, 441);  // released at once and removed
        // A voice still sounding would also make the two outputs differ, and the ensemble could
        // not be blamed.
        ASSERT_EQ(used.engine().voices->voiceCount, 0);
        // 10 + 9 sub-blocks bring the silent synth to the same sample count, so anything that runs
        // with time stands at the same point in both. The nine after the release are 3,969
        // samples, just short of the lines' 4,096.
        fresh.play(441 * 19, 441);  // the lines, 4096 samples long, still hold the notes

        for (EngineSynth* s : {&fresh, &used}) s->send({test::noteOnEvent(64, 100)});
        const Stereo a = fresh.play(2048, 441), b = used.play(2048, 441);
        float difference = 0.0f;
        for (std::size_t i = 0; i < a.left.size(); ++i) difference = std::max(difference, std::fabs(a.left[i] - b.left[i]));
        if (amount == 0.0f) {
            EXPECT_LT(difference, 1e-6f * a.peak()) << "dry: the lines' history is not heard";
        } else {
            // The wet case proves the dry one means something: there really was history in the
            // lines to be heard.
            EXPECT_GT(difference, 1e-3f * a.peak()) << "wet: it is";
        }
    }
}

TEST(Voices, FinishedVoicesLeaveAtTheNextSubBlock) {
    EngineSynth synth;
    synth.set(index::kAmpRelease, 0.0f);
    // The order within the batch matters: the pedal is down before the key is released, so the
    // note-off leaves the note held instead of ending it.
    synth.send({test::controllerEvent(64, 127), test::noteOnEvent(60, 100), test::noteOffEvent(60)});
    synth.play(441, 441);
    ASSERT_EQ(synth.engine().midi->heldCount, 1);
    synth.send({test::controllerEvent(64, 0)});  // released at offset 0
    synth.play(441 * 10, 441);  // the release runs out within a few steps
    // Three records have to agree: the list of sounding voices, the engine's count of voices in
    // use and the held notes. A voice dropped from one of them only would be lost to later notes
    // or be released twice.
    EXPECT_EQ(synth.engine().voices->voiceCount, 0);
    EXPECT_EQ(synth.engine().engine->voicesInUse(), 0);
    EXPECT_EQ(synth.engine().midi->heldCount, 0);
}

TEST(AudioThread, EventsAndRenderingAllocateNothing) {
    EngineSynth synth;
    setMovingPatch(synth);
    synth.set(index::kLeftSync, 1.0f);
    synth.tempo.tempo = 133.0;
    std::vector<float> left(4096), right(4096);
    std::vector<MidiEvent> batch;
    // 64 note-ons on keys 40 to 103, one sample apart, load the voice handling heavily in the very
    // first block.
    for (int k = 0; k < 64; ++k) batch.push_back({k, 0x90, static_cast<uint8_t>(40 + k), 100});
    batch.push_back({100, 0xB0, 64, 127});
    batch.push_back({200, 0xE0, 0, 90});
    // Key 50 began at offset 10 and comes up while the pedal is down, so it is let go only when
    // the pedal rises at 301. That takes the path through held notes as well.
    batch.push_back({300, 0x80, 50, 0});
    batch.push_back({301, 0xB0, 64, 0});
    batch.push_back({400, 0x90, 20, 100});

    // All vectors are filled before this count is taken, so the test's own allocations do not
    // enter. From here to the last check nothing may allocate, not even a parameter change.
    const long before = test::allocationCount();
    synth.engine().midi->processEvents(batch.data(), static_cast<int32_t>(batch.size()));
    for (int block = 0; block < 20; ++block) synth.loop().renderBlock(left.data(), right.data(), 4096);
    // A new delay length and a new decay arrive while the engine is running, and the block that
    // follows must apply both within memory it already has.
    synth.set(index::kLeftTime, 0.3f);
    synth.set(index::kAmpDecay, 0.9f);
    synth.loop().renderBlock(left.data(), right.data(), 4096);
    EXPECT_EQ(test::allocationCount(), before);
}

TEST(SampleRate, OnlyUsableRatesAreTaken) {
    EngineSynth synth;
    struct Case {
        float rate;
        int32_t subBlock;
    };
    // All rates go to one synth in turn, so after a refused rate the 480 of the first row must
    // still stand. A sub-block is a hundredth of a second cut to whole samples: 22,050 gives 220,
    // and 100 Hz gives the shortest possible, 1.
    const Case cases[] = {{48'000.0f, 480}, {0.0f, 480}, {-1.0f, 480}, {std::nanf(""), 480},
                          {INFINITY, 480}, {100.0f, 1}, {22'050.0f, 220}};
    for (const Case& c : cases) {
        synth.loop().setSampleRate(c.rate);
        EXPECT_EQ(synth.loop().subBlockLength(), c.subBlock) << c.rate;
    }
    // The last accepted rate, 22,050 Hz, is in force here, after all the changes and refusals, and
    // the engine must still render finite samples with it.
    synth.send({test::noteOnEvent(60, 100)});
    EXPECT_TRUE(synth.play(1000, 100).finite());
}

}  // namespace
}  // namespace quelmar::test
