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
#include "tests/support/TestEngine.h"

namespace quelmar::test {
namespace {

TEST(Oscillator, ShapeFromTheControlValue) {
    struct Case { float value; int32_t shape; const char* why; };
    // The rows fit value * 3.1 cut to a whole number: 0.32 gives 0.992 and so 0, 0.967 gives 2.998
    // and so 2, and 1.0 gives 3.1 and so 3. NaN must be caught before the conversion, as turning
    // it into an integer is undefined.
    const Case cases[] = {
        {0.0f, 0, "Dist"}, {0.32f, 0, "just below a third"}, {1.0f / 3.0f, 1, "Puls"},
        {2.0f / 3.0f, 2, "Saw"}, {0.967f, 2, "Sqre needs 3/3.1 = 0.9677"}, {1.0f, 3, "Sqre"},
        {-1.0f, 0, "clamped"}, {5.0f, 3, "clamped"}, {std::numeric_limits<float>::quiet_NaN(), 0, "NaN"},
    };
    for (const Case& c : cases) EXPECT_EQ(oscillatorShape(c.value), c.shape) << c.value << " " << c.why;
}

TEST(Oscillator, TableAndNoteOffsetByKeyRange) {
    // A coarse setting of half a semitone, obtained by way of the control value that stands for
    // it.
    const float halfUp = oscillatorCoarse(test::coarseValue(0.5f));
    struct Case { int32_t key; float coarse; int32_t shape; int32_t table, rootKey, offset; const char* why; };
    // The offset is key plus coarse, clamped to 0 .. 127, less the root key, and cut toward zero.
    // 60.5 - 57 = 3.5 becomes 3, 55.5 - 57 = -1.5 becomes -1, and 120 + 12 is clamped to 127,
    // which gives 127 - 81 = 46. Shape 2 spans tables 6 to 10 and shape 3 tables 11 to 15, from
    // the lowest range to the top one.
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
    // A control value u stands for a fine setting of 2u - 1, so 0.75 gives 0.5. For three equal
    // values the third is moved twice, by 0.01 each time. In the row with 0.605, the third setting
    // goes from 0.21 to 0.22.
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

// Keeps one set of oscillators for a whole test, so each call of rate starts from the phase,
// counter and offset that the previous one left.
class OscillatorRate : public ::testing::Test {
protected:
    VoiceOscillators osc;
    float clockTime = 0.0f;
    // Another name for the first oscillator's offset, not a copy, so tests can set it and see what
    // re-anchoring makes of it.
    float& offset = osc.offset[0];
    float rate(int32_t noteOffset, float pitchOffset, int32_t sampleRateInt = 44100, float modWheel = 0.0f) {
        // Kept as the renderer keeps it: the oscillator's rate for the sub-block.
        osc.rate[0] = oscillatorRate(osc, 0, clockTime, 0.7f, 0.0f, noteOffset, sampleRateInt, 44100.0f,
                                     pitchOffset, modWheel);
        return osc.rate[0];
    }
};

TEST_F(OscillatorRate, FollowsTheNoteByOctaveFolding) {
    struct Case { int32_t note; float pitch; int32_t sampleRate; float expected; };
    // The pitch is the note plus the offset in semitones, scaled by 44100 over the sample rate. 46
    // + 1 gives 2^(47/12) = 15.10, and an octave up at 22050 gives 2 * 2 = 4.
    const Case cases[] = {
        {0, 0.0f, 44100, 1.0f}, {12, 0.0f, 44100, 2.0f}, {-12, 0.0f, 44100, 0.5f},
        {7, 0.0f, 44100, 1.4983071f}, {11, 0.9f, 44100, 1.9884808f}, {46, 1.0f, 44100, 15.101989f},
        {-33, -1.0f, 44100, 0.1403078f}, {0, 0.0f, 96000, 0.459375f}, {12, 0.0f, 22050, 4.0f},
    };
    for (const Case& c : cases) {
        const float expected = std::exp2((c.note + c.pitch) / 12.0f) * 44100.0f / c.sampleRate;
        // First the written value is checked against the formula, so a slip in the table is
        // reported as such and not as a fault of the oscillator.
        ASSERT_NEAR(c.expected, expected, 1e-5f * expected) << "table row";
        EXPECT_NEAR(rate(c.note, c.pitch, c.sampleRate), expected, 2e-6f * expected) << c.note << " " << c.pitch;
    }
    EXPECT_TRUE(std::isfinite(rate(0, std::numeric_limits<float>::infinity())));
    // 96 semitones are eight octaves, and 2^8 = 256.
    EXPECT_NEAR(rate(0, 1e30f), 256.0f, 1e-3f) << "pitch limited to 96 semitones";
}

TEST_F(OscillatorRate, ReanchoringFoldsThePositionReached) {
    osc.phase[0] = 123.5f;
    osc.counter[0] = 10.0f;
    offset = 5.0f;
    // The pitch offset is new to the oscillator, so it re-anchors: the phase reached is added to
    // the offset, 5 + 123.5 = 128.5, and phase and counter start again.
    const float r = rate(3, 0.3f);
    EXPECT_EQ(offset, 128.5f) << "the next sample plays the position reached";
    EXPECT_EQ(osc.phase[0], 0.0f);
    EXPECT_EQ(osc.counter[0], 1.0f) << "and then advances by one rate";
    EXPECT_EQ(osc.lastPitchOffset, 0.3f);
    EXPECT_NEAR(r, std::exp2(3.3f / 12.0f), 1e-6f) << "the rate just computed is kept";

    // Phase and counter are set by hand, as if samples had been played since the last call.
    osc.phase[0] = 40.0f;
    osc.counter[0] = 7.0f;
    rate(3, 0.3f);
    EXPECT_EQ(osc.counter[0], 7.0f) << "same pitch, no vibrato: counter * rate runs on";
    EXPECT_EQ(offset, 128.5f);
    // Only the wheel differs from the call before. The phase of 40, left alone by that call, is
    // now folded in: 128.5 + 40 = 168.5.
    rate(3, 0.3f, 44100, 0.5f);
    EXPECT_EQ(osc.counter[0], 1.0f) << "the mod wheel re-anchors every sub-block";
    EXPECT_EQ(offset, 168.5f);

    osc.phase[0] = 20.0f;
    osc.counter[0] = 9.0f;
    rate(3, 0.3f);  // the wheel back at 0: the rate changes back, so it re-anchors once more
    osc.phase[0] = 30.0f;
    osc.counter[0] = 5.0f;
    const float before = r;
    // The pitch offset stays at 0.3 and only the note moves from 3 to 4, so comparing pitch
    // offsets alone would miss this change. The last two folds add 20 and 30 to the offset.
    const float up = rate(4, 0.3f);
    EXPECT_NEAR(up / before, std::exp2(1.0f / 12.0f), 1e-5f) << "a coarse step changes the pitch at once";
    EXPECT_EQ(osc.counter[0], 1.0f) << "... and continues from the position reached";
    EXPECT_EQ(offset, 168.5f + 20.0f + 30.0f);
}

TEST_F(OscillatorRate, ModWheelVibratoStaysWithinASemitone) {
    float lo = 1e9f, hi = 0.0f;
    for (int block = 0; block < 200; ++block) {
        // The vibrato follows the clock, so the time has to move on between calls for the rate to
        // swing.
        clockTime = static_cast<float>(block);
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
    // One second with the oscillator on, so that it has a real rate to keep when its volume goes
    // to 0.
    test::renderMono(voice, values, 44100);
    const float rateWhileOn = voice.osc.rate[1];
    values.set(test::param::kVolume[1], 0.0f);
    test::renderMono(voice, values, 44100 * 20);  // 20 s off: many times round the table
    EXPECT_EQ(voice.osc.rate[1], rateWhileOn) << "keeps its last rate";
    // The place in the table is the sum of both, since re-anchoring moves the phase into the
    // offset.
    const float position = voice.osc.phase[1] + voice.osc.offset[1];
    EXPECT_GE(position, 0.0f);
    // The position may pass the play length by up to one step before it is brought back, hence the
    // extra rate in the limit.
    EXPECT_LE(position, static_cast<float>(kTablePlayLengths[10]) + rateWhileOn);
    values.set(test::param::kVolume[1], 1.0f);
    const std::vector<float> out = test::renderMono(voice, values, 4410);
    for (float s : out) ASSERT_TRUE(std::isfinite(s));
}

TEST(Oscillator, EveryBuiltInTableLoopsSeamlesslyThroughItsPlayLength) {
    // An oscillator that passes its play length restarts at sample 0 with what lies beyond. For
    // each of our tables that must sound like reading on past the play length (the table
    // continues periodically there): the loop has no seam.
    auto engine = test::makeEngine();
    // Reads between samples by linear interpolation. It touches index + 1 as well, so the data has
    // to reach beyond the last position asked for.
    const auto read = [](const float* data, float pos) {
        const auto index = static_cast<size_t>(pos);
        const float frac = pos - static_cast<float>(index);
        return data[index] + frac * (data[index + 1] - data[index]);
    };
    // Starts at 1, so table 0, the one Dist plays, is not covered.
    for (int t = 1; t < kNumOscillatorTables; ++t) {
        const SampleTable& table = *engine->engine->oscillatorTable(t);
        const float* data = table.playback.get();
        const auto playLength = static_cast<float>(table.playLength);
        for (float rate : {0.75f, 1.3f}) {
            for (int i = 0; i < 100; ++i) {
                // The walk starts 60.3 samples before the play length and crosses it at both
                // rates. At 1.3 the last position is 99 * 1.3 - 60.3 = 68.4 samples past it, so
                // the table must hold at least that much more.
                const float pos = playLength - 60.3f + static_cast<float>(i) * rate;
                // The part beyond the play length is kept instead of starting at exactly 0;
                // otherwise the fraction would be lost and the pitch would jump at each loop.
                const float wrapped = pos > playLength ? pos - playLength : pos;
                const auto index = static_cast<size_t>(pos);
                const float slope = std::fabs(data[index + 1] - data[index]);
                // The slope term allows a position error of about a hundredth of a sample, which
                // float positions need where the wave is steep. The small constant covers flat
                // stretches.
                ASSERT_NEAR(read(data, wrapped), read(data, pos), 0.01f * slope + 1e-6f)
                    << "table " << t << " rate " << rate << " sample " << i;
            }
        }
    }
}

}  // namespace
}  // namespace quelmar::test
