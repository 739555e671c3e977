// Oscillators: shape and table choice, note offsets, fine separation, the rate with its octave
// folding, re-anchoring, and oscillators switched off and on again.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Oscillator.h"
#include "engine/SoundEngine.h"
#include "engine/Waveforms.h"
#include "tests/engine/TestEngine.h"

namespace quelmar {
namespace {

TEST(Oscillator, ShapeFromTheControlValue) {
    struct Case { float value; int32_t shape; const char* why; };
    const Case cases[] = {
        {0.0f, 0, "Dist"}, {0.32f, 0, "just below a third"}, {1.0f / 3.0f, 1, "Puls"},
        {2.0f / 3.0f, 2, "Saw"}, {0.967f, 2, "Sqre needs 3/3.1 = 0.9677"}, {1.0f, 3, "Sqre"},
        {-1.0f, 0, "clamped"}, {5.0f, 3, "clamped"}, {std::numeric_limits<float>::quiet_NaN(), 0, "NaN"},
    };
    for (const Case& c : cases) EXPECT_EQ(oscillatorShape(c.value), c.shape) << c.value << " " << c.why;
}

TEST(Oscillator, TableAndNoteOffsetByKeyRange) {
    const float halfUp = oscillatorCoarse(test::coarseValue(0.5f));
    struct Case { int32_t key; float coarse; int32_t shape; int32_t table, rootKey, offset; const char* why; };
    const Case cases[] = {
        {60, 0.0f, 1, 3, 57, 3, "key 60 plays table 3 three semitones up"},
        {52, 0.0f, 1, 3, 57, -5, "key 52 plays the same table five down"},
        {51, 0.0f, 1, 2, 45, 6, "key 51 is the top of the range below"},
        {60, halfUp, 1, 3, 57, 3, "a half-semitone coarse value is dropped toward the root"},
        {55, halfUp, 1, 3, 57, -1, "... so key 55 sounds a semitone above its pitch without it"},
        {120, 12.0f, 2, 10, 81, 46, "coarse +12 on key 120 clamps the note to 127"},
        {60, 0.0f, 0, 0, 57, 3, "Dist always plays table 0"},
        {30, 0.0f, 3, 11, 33, -3, "Sqre, lowest range"},
        {39, 0.99f, 3, 11, 33, 6, "note 39.99 is still below 40"},
        {76, 0.0f, 3, 15, 81, -5, "76 and above: the top table"},
        {0, -12.0f, 2, 6, 33, -33, "note clamped to 0"},
    };
    for (const Case& c : cases) {
        const TableChoice choice = chooseTable(c.key, c.coarse, c.shape);
        EXPECT_EQ(choice.table, c.table) << c.why;
        EXPECT_EQ(choice.rootKey, c.rootKey) << c.why;
        EXPECT_EQ(choice.noteOffset, c.offset) << c.why;
    }
}

TEST(Oscillator, FineSettingsAreHeldApart) {
    struct Case { std::array<float, 3> u; std::array<float, 3> fine; const char* why; };
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f}, {0.0f, -0.01f, 0.02f}, "three equal: f, f - 0.01, f + 0.02"},
        {{0.75f, 0.75f, 0.75f}, {0.5f, 0.49f, 0.52f}, ""},
        {{0.3f, 0.305f, 0.9f}, {-0.4f, -0.4f, 0.8f}, "1 and 2 close: fine2 - 0.01"},
        {{0.5f, 0.9f, 0.505f}, {0.0f, 0.8f, 0.02f}, "1 and 3 close: fine3 + 0.01"},
        {{0.2f, 0.6f, 0.605f}, {-0.6f, 0.2f, 0.22f}, "2 and 3 close: fine3 + 0.01"},
        {{0.1f, 0.5f, 0.9f}, {-0.8f, 0.0f, 0.8f}, "far apart: unchanged"},
    };
    for (const Case& c : cases) {
        const auto fine = separatedFine(c.u);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(fine[k], c.fine[k], 1e-5f) << c.why << " osc " << k + 1;
    }
}

class OscillatorRate : public ::testing::Test {
protected:
    SoundEngine root;
    EngineProgram program{root};
    float offset = 0.0f;
    float rate(int32_t noteOffset, float pitchOffset, int32_t sampleRateInt = 44100, float modWheel = 0.0f) {
        return oscillatorRate(program, 0, offset, noteOffset, sampleRateInt, 44100.0f, pitchOffset, modWheel);
    }
};

TEST_F(OscillatorRate, FollowsTheNoteByOctaveFolding) {
    struct Case { int32_t note; float pitch; int32_t sampleRate; float expected; };
    const Case cases[] = {
        {0, 0.0f, 44100, 1.0f}, {12, 0.0f, 44100, 2.0f}, {-12, 0.0f, 44100, 0.5f},
        {7, 0.0f, 44100, 1.4983071f}, {11, 0.9f, 44100, 1.9884808f}, {46, 1.0f, 44100, 15.101989f},
        {-33, -1.0f, 44100, 0.1403078f}, {0, 0.0f, 96000, 0.459375f}, {12, 0.0f, 22050, 4.0f},
    };
    for (const Case& c : cases) {
        const float expected = std::exp2((c.note + c.pitch) / 12.0f) * 44100.0f / c.sampleRate;
        ASSERT_NEAR(c.expected, expected, 1e-5f * expected) << "table row";
        EXPECT_NEAR(rate(c.note, c.pitch, c.sampleRate), expected, 2e-6f * expected) << c.note << " " << c.pitch;
    }
    EXPECT_TRUE(std::isfinite(rate(0, std::numeric_limits<float>::infinity())));
    EXPECT_NEAR(rate(0, 1e30f), 256.0f, 1e-3f) << "pitch limited to 96 semitones";
}

TEST_F(OscillatorRate, ReanchoringFoldsThePositionReached) {
    program.phase[0] = 123.5f;
    program.counter[0] = 10;
    offset = 5.0f;
    const float r = rate(3, 0.3f);
    EXPECT_EQ(offset, 128.5f) << "the next sample plays the position reached";
    EXPECT_EQ(program.phase[0], 0.0f);
    EXPECT_EQ(program.counter[0], 1) << "and then advances by one rate";
    EXPECT_EQ(program.lastPitchOffset, 0.3f);
    EXPECT_NEAR(r, std::exp2(3.3f / 12.0f), 1e-6f) << "the rate just computed is kept";

    program.phase[0] = 40.0f;
    program.counter[0] = 7;
    rate(3, 0.3f);
    EXPECT_EQ(program.counter[0], 7) << "same pitch, no vibrato: counter * rate runs on";
    EXPECT_EQ(offset, 128.5f);
    rate(3, 0.3f, 44100, 0.5f);
    EXPECT_EQ(program.counter[0], 1) << "the mod wheel re-anchors every sub-block";
    EXPECT_EQ(offset, 168.5f);
}

TEST_F(OscillatorRate, ModWheelVibratoStaysWithinASemitone) {
    float lo = 1e9f, hi = 0.0f;
    for (int block = 0; block < 200; ++block) {
        program.envTime = static_cast<float>(block);
        const float r = rate(0, 0.0f, 44100, 1.0f);
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    EXPECT_GE(lo, std::exp2(-1.0f / 12.0f));
    EXPECT_LE(hi, std::exp2(1.0f / 12.0f));
    EXPECT_GT(hi / lo, std::exp2(0.5f / 12.0f)) << "a clear vibrato at full wheel (the smoothers soften it)";
}

TEST(Oscillator, AnOscillatorSwitchedOffStaysInsideItsTableAndResumesCleanly) {
    auto engine = test::makeEngine();
    test::setSteadyEnvelopes(*engine);
    ParameterValues values;
    test::setSingleOscillator(values, 2);
    values.set(test::param::kVolume[1], 1.0f);
    values.set(test::param::kFine[1], 0.7f);
    Voice& voice = test::startVoice(*engine, 100);
    test::renderMono(voice, values, 44100);
    const float rateWhileOn = voice.rate[1];
    values.set(test::param::kVolume[1], 0.0f);
    test::renderMono(voice, values, 44100 * 20);  // 20 s off: many times round the table
    EXPECT_EQ(voice.rate[1], rateWhileOn) << "keeps its last rate";
    const float position = voice.program.phase[1] + voice.phaseOffset[1];
    EXPECT_GE(position, 0.0f);
    EXPECT_LE(position, static_cast<float>(kTablePlayLengths[10]) + rateWhileOn);
    values.set(test::param::kVolume[1], 1.0f);
    const std::vector<float> out = test::renderMono(voice, values, 4410);
    for (float s : out) ASSERT_TRUE(std::isfinite(s));
}

TEST(Oscillator, TheFourAtATimeRunGivesExactlyTheOneByOneSamples) {
    // A small table of arbitrary values; play length 997 of 1,000 samples.
    std::vector<float> table(1000);
    uint32_t state = 7;
    for (float& v : table) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    struct Case { float rate, offset, phase, counter, volume; int count; const char* why; };
    const Case cases[] = {
        {1.0f, 0.0f, 0.0f, 0.0f, 0.8f, 441, "a voice's first sub-block: counter 0"},
        {0.7331f, 12.5f, 0.0f, 1.0f, 1.0f, 441, "after re-anchoring"},
        {1.91f, 900.0f, 40.0f, 21.0f, 0.3f, 441, "wraps within the stretch"},
        {310.7f, 5.0f, 0.0f, 1.0f, 1.0f, 301, "wraps every few samples"},
        {1.0f, 9.9999995f, 0.0f, 1.0f, 1.0f, 64, "positions within 1/131072 below whole samples round up"},
        {0.5f, 99.9999995f, 0.0f, 1.0f, 1.0f, 65, "... at half speed"},
        {2.3f, 17.0f, 0.0f, 1.0f, 0.0f, 441, "a silent oscillator moves on and wraps"},
        {1.1f, 3.0f, 0.0f, 1.0f, 1.0f, 3, "fewer than four samples"},
    };
    for (const Case& c : cases) {
        OscillatorRun reference{table.data(), 997.0f, 997u, c.volume, c.rate, c.phase, c.offset, c.counter};
        OscillatorRun fast = reference;
        std::vector<float> expected(static_cast<size_t>(c.count), 0.25f), got = expected;
        for (float& out : expected) {
            out += reference.sample();
            reference.advance();
        }
        runOscillator(fast, got.data(), c.count);
        EXPECT_EQ(got, expected) << c.why;
        EXPECT_EQ(fast.phase, reference.phase) << c.why;
        EXPECT_EQ(fast.offset, reference.offset) << c.why;
        EXPECT_EQ(fast.counter, reference.counter) << c.why;
    }
}

TEST(Oscillator, EveryBuiltInTableLoopsSeamlesslyThroughItsPlayLength) {
    // Played through the wrap, each of our tables must give what playing on past the play length
    // gives (the table continues periodically there): the loop has no seam.
    auto engine = test::makeEngine();
    for (int t = 1; t < kNumOscillatorTables; ++t) {
        const SampleTable& table = *engine->engine->oscillatorTable(t);
        const float* data = table.playback.get();
        const auto playLength = static_cast<float>(table.playLength);
        for (float rate : {0.75f, 1.3f}) {
            OscillatorRun wrapped{data, playLength, static_cast<uint32_t>(table.playLength), 1.0f, rate,
                                  0.0f, playLength - 60.3f, 1.0f};
            OscillatorRun straight = wrapped;
            straight.playLength = static_cast<float>(table.length - 3);
            straight.lastIndex = static_cast<uint32_t>(table.length - 3);
            for (int i = 0; i < 100; ++i) {
                const float pos = straight.phase + straight.offset;
                const auto index = static_cast<size_t>(pos);
                const float slope = std::fabs(data[index + 1] - data[index]);
                const float got = wrapped.sample();
                const float expected = straight.sample();
                ASSERT_NEAR(got, expected, 0.01f * slope + 1e-6f) << "table " << t << " rate " << rate << " sample " << i;
                wrapped.advance();
                straight.advance();
            }
            EXPECT_LT(wrapped.phase + wrapped.offset, 100.0f) << "table " << t << ": it did wrap";
        }
    }
}

}  // namespace
}  // namespace quelmar
