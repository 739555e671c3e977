// Voice rendering, measured on rendered audio: note placement, the amplitude smoother, pitch for
// every shape and key range, bend and modulation, the release, and the end of a voice.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Oscillator.h"
#include "engine/Waveforms.h"
#include "tests/support/Measure.h"
#include "tests/support/TestEngine.h"

namespace quelmar::test {
namespace {

using test::param::kCoarse;
using test::param::kFine;
using test::param::kShape;
using test::param::kVolume;

// At 44100 Hz, 441 samples are 10 ms. An envelope advances one step per sub-block, so the step
// counts in the release tests are also counts of sub-blocks.
constexpr int kSubBlock = 441;

TEST(VoiceRender, ANoteStartsAtItsOffsetInTheBlock) {
    struct Case { int startDelay; int firstSoundingSample; const char* why; };
    const Case cases[] = {
        {300, 300, "offset 300 sounds from sample 300 of the first sub-block"},
        {500, kSubBlock + 59, "offset 500 is silent in the first sub-block and starts at sample 59 of the second"},
        {0, 0, "offset 0 sounds at once"},
    };
    for (const Case& c : cases) {
        auto engine = makeEngine();
        test::setSteadyEnvelopes(*engine);
        ParameterValues values;
        test::setSingleOscillator(values, 0);  // Dist: table 0 starts at 12,580, far from silence
        Voice& voice = startVoice(*engine, 60, 100, c.startDelay);
        std::vector<float> left(1024, 0.0f), right(1024, 0.0f);
        const VoiceRenderContext context{44100, 44100.0f, 0.0f, &values, 1.0f};
        // The 1024 samples are rendered as 441, 441 and 142. The buffers are passed whole with the
        // position beside them, so an index in left is an offset in the block. A delay of 500 uses
        // up the first 441 samples and leaves 59 for the second piece.
        for (int pos = 0; pos < 1024; pos += kSubBlock) {
            const float clockBefore = voice.clock.time;
            renderVoice(voice, left.data(), right.data(), std::min(kSubBlock, 1024 - pos), pos, context);
            // Only a sub-block that ends at or before the start must leave the clock alone. That
            // is the first one for the delay of 500, and none for 300 or 0.
            if (pos + kSubBlock <= c.startDelay) {
                EXPECT_EQ(voice.clock.time, clockBefore) << "the clock waits";
            }
        }
        int first = -1;
        for (int i = 0; i < 1024 && first < 0; ++i) {
            if (left[i] != 0.0f) first = i;
        }
        EXPECT_EQ(first, c.firstSoundingSample) << c.why;
        EXPECT_GT(std::fabs(left[first]), 1e-5f) << c.why;
        EXPECT_EQ(left, right) << "a voice is mono, centred";
    }
}

TEST(VoiceRender, TheAmplitudeSmootherReachesHalfAfter16And99PercentAfter63Samples) {
    auto engine = makeEngine();
    test::setSteadyEnvelopes(*engine);
    ParameterValues values;
    test::setSingleOscillator(values, 2);
    Voice& voice = startVoice(*engine, 60, 127);
    // The smoothed level settles at velocity / 162, so velocity 127 gives about 0.784. The test of
    // the release level uses the same scale with velocity 100.
    const float target = 127.0f / 162.0f;
    struct Case { int samples; float below, atLeast; };
    // Each pair of rows brackets a crossing to one sample: under 0.5 after 15 samples and at least
    // 0.5 after 16, then the same for 0.99 at 62 and 63. The upper bound of 1.0 also means that
    // the target itself is not yet reached.
    const Case cases[] = {{15, 0.5f, 0.0f}, {16, 1.0f, 0.5f}, {62, 0.99f, 0.0f}, {63, 1.0f, 0.99f}};
    std::vector<float> left(kSubBlock, 0.0f), right(kSubBlock, 0.0f);
    // The sub-block in pieces that end where each case looks.
    VoiceRenderContext context{44100, 44100.0f, 0.0f, &values, 1.0f};
    context.subBlock = 0;
    context.subBlockLength = kSubBlock;
    int rendered = 0;
    for (const Case& c : cases) {
        // The pieces are 15, 1, 46 and 1 samples long, so the level can be read between them. Each
        // is given its offset in the one 441-sample sub-block, and none is marked as its end,
        // because only 63 samples are rendered.
        context.subBlockOffset = rendered;
        context.endsSubBlock = false;
        renderVoice(voice, left.data(), right.data(), c.samples - rendered, rendered, context);
        rendered = c.samples;
        const float fraction = voice.amp.smooth2 / target;
        EXPECT_LT(fraction, c.below) << c.samples;
        EXPECT_GE(fraction, c.atLeast) << c.samples;
    }
}

// Renders `seconds` of one voice with oscillator 1 playing `shape` at `key` unchanged, and
// oscillators 2 and 3 an octave and a fifth above with other fine settings, so the voice's
// pitch state is re-anchored every sub-block; returns 32,768 samples after the attack.
std::vector<float> renderThreeOscillatorVoice(int shape, int key, ParameterValues& values, float bend = 0.0f,
                                              float globalPitchMod = 0.0f) {
    auto engine = makeEngine();
    test::setSteadyEnvelopes(*engine);
    test::setSingleOscillator(values, shape);
    values.set(kVolume[1], 1.0f);
    values.set(kVolume[2], 1.0f);
    values.set(kCoarse[1], test::coarseValue(12.0f));
    values.set(kCoarse[2], test::coarseValue(7.0f));
    values.set(kFine[1], 0.52f);
    values.set(kFine[2], 0.54f);
    Voice& voice = startVoice(*engine, key, 100);
    voice.bend = bend;
    // The first 4410 samples, ten sub-blocks or 100 ms, are rendered and then dropped, so that the
    // start of the note does not disturb the pitch measurement.
    const std::vector<float> all = renderMono(voice, values, 4410 + 32768, 44100.0f, globalPitchMod);
    return {all.begin() + 4410, all.end()};
}

double keyHz(int key) { return 440.0 * std::exp2((key - 69) / 12.0); }

TEST(VoiceRender, TheFundamentalMatchesTheKeyForEveryShapeAndKeyRange) {
    struct Case { int shape; int key; };
    std::vector<Case> cases{{0, 57}, {0, 62}};
    for (int shape = 1; shape <= 3; ++shape) {
        for (int key : {36, 48, 60, 72, 84}) cases.push_back({shape, key});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("shape " + std::to_string(c.shape) + " key " + std::to_string(c.key));
        ParameterValues values;
        const std::vector<float> out = renderThreeOscillatorVoice(c.shape, c.key, values);
        const TableChoice choice = chooseTable(c.key, 0.0f, c.shape);
        double expectedHz = keyHz(c.key);
        if (c.shape == 0) {
            // The Dist wave depends on |sin| of a 440-Hz phase: it repeats at 880 Hz, two octaves
            // above its root key 57.
            expectedHz *= 4.0;
        } else {
            // Our tables hold whole cycles in their play lengths, which tunes each within a few
            // cents of its root; the engine must add nothing to that.
            const WaveformDesign design = waveformDesign(choice.table);
            // The ratio is the table's own mistuning. A table that plays exactly at its root key
            // leaves the expectation at keyHz(c.key), while one that is 3 cents sharp raises it by
            // 3 cents at whichever key it plays.
            expectedHz *= design.frequencyHz / keyHz(design.rootKey);
        }
        const double measured = test::measurePeakHz(out, 44100.0, expectedHz);
        EXPECT_NEAR(test::cents(measured, expectedHz), 0.0, 1.0);
    }
}

TEST(VoiceRender, BendFineAndGlobalModulationMoveThePitchBySemitones) {
    struct Case { float bend; float fine; float globalPitchMod; double cents; const char* why; };
    const Case cases[] = {
        {1.0f, 0.5f, 0.0f, 100.0, "bend +1 raises one semitone"},
        {-1.0f, 0.5f, 0.0f, -100.0, "bend -1 lowers one semitone"},
        {0.0f, 1.0f, 0.0f, 100.0, "fine at its top: +1 semitone"},
        {0.0f, 0.5f, 0.5f, 50.0, "global pitch modulation in semitones"},
    };
    ParameterValues values;
    const std::vector<float> plain = renderThreeOscillatorVoice(2, 60, values);
    // The reference is measured, not computed from the key, so the table's own mistuning is in
    // both pitches and cancels when they are compared in cents.
    const double plainHz = test::measurePeakHz(plain, 44100.0, keyHz(60));
    for (const Case& c : cases) {
        ParameterValues moved;
        auto engine = makeEngine();
        const std::vector<float> out = [&] {
            test::setSteadyEnvelopes(*engine);
            test::setSingleOscillator(moved, 2);
            moved.set(kVolume[1], 1.0f);
            moved.set(kVolume[2], 1.0f);
            moved.set(kCoarse[1], test::coarseValue(12.0f));
            moved.set(kCoarse[2], test::coarseValue(7.0f));
            // Oscillator 1 gets the fine value under test, which renderThreeOscillatorVoice cannot
            // set, so its steps are repeated here. Oscillators 2 and 3 get other fine values than
            // in the reference run, so an influence of theirs on the pitch of oscillator 1 would
            // show.
            moved.set(kFine[0], c.fine);
            moved.set(kFine[1], 0.1f);
            moved.set(kFine[2], 0.3f);
            Voice& voice = startVoice(*engine, 60, 100);
            voice.bend = c.bend;
            const std::vector<float> all = renderMono(voice, moved, 4410 + 32768, 44100.0f, c.globalPitchMod);
            return std::vector<float>(all.begin() + 4410, all.end());
        }();
        const double expectedHz = plainHz * std::exp2(c.cents / 1200.0);
        const double measured = test::measurePeakHz(out, 44100.0, expectedHz, 0.01);
        EXPECT_NEAR(test::cents(measured, plainHz), c.cents, 1.0) << c.why;
    }
}

TEST(VoiceRender, AReleaseStartsAtTheEndOfTheSubBlockHoldingTheNoteOffFromTheLevelThen) {
    auto engine = makeEngine();
    engine->ampEnvelope().build(100, 50, 0.5f, 20);
    engine->formantEnvelope().build(100, 50, 0.5f, 20);
    ParameterValues values;
    test::setSingleOscillator(values, 1);
    Voice& voice = startVoice(*engine, 60, 100);
    renderMono(voice, values, kSubBlock * 30);  // 30 steps into a 100-step attack
    // Offset 600 lies past the first sub-block, which takes 441 off the delay and leaves 159. The
    // second one holds the note-off and the release starts at its end, after 30 + 2 = 32 attack
    // steps, so the level is 32 / 100 = 0.32.
    voice.release(600);                          // at offset 600 of the coming block
    std::vector<float> left(kSubBlock * 4, 0.0f), right(left.size(), 0.0f);
    const VoiceRenderContext context{44100, 44100.0f, 0.0f, &values, 1.0f};
    renderVoice(voice, left.data(), right.data(), kSubBlock, 0, context);
    EXPECT_FALSE(voice.releaseStarted) << "offset 600 lies in the second sub-block";
    EXPECT_EQ(voice.releaseDelay, 600 - kSubBlock);
    renderVoice(voice, left.data(), right.data(), kSubBlock, kSubBlock, context);
    EXPECT_TRUE(voice.releaseStarted) << "the release begins at the end of that sub-block";
    EXPECT_EQ(voice.clock.releaseTime, 32.0f);
    EXPECT_NEAR(voice.clock.ampReleaseLevel, 0.32f, 1e-6f) << "the attack level reached then, not 1.0";
    EXPECT_NEAR(voice.clock.formantReleaseLevel, 0.32f, 1e-6f);
    // The level is read from the smoother, which covers 99 percent of a change in 63 samples and
    // so has settled after these 441. The target 0.32 * 100 / 162 is about 0.198; a release from
    // full level would be near 0.617.
    renderVoice(voice, left.data(), right.data(), kSubBlock, 2 * kSubBlock, context);
    EXPECT_NEAR(voice.amp.smooth2, 0.32f * 100.0f / 162.0f, 0.002f) << "released from 0.32";
}

TEST(VoiceRender, AVoiceFadesOutFiveStepsAfterItsReleaseAndSilentVoicesEndNormally) {
    for (float volume : {1.0f, 0.0f}) {
        auto engine = makeEngine();
        engine->ampEnvelope().build(2, 2, 0.5f, 10);
        ParameterValues values;
        test::setSingleOscillator(values, 3);
        values.set(kVolume[0], volume);
        Voice& voice = startVoice(*engine, 60, 100);
        renderMono(voice, values, kSubBlock * 10);
        voice.release(0);
        int subBlocks = 0;
        std::vector<float> out;
        // The 18 sub-blocks are 1 until the release starts, 16 that read steps 0 to 15, and 1 for
        // the fade. The limit of 100 ends the loop if the voice never finishes.
        while (!voice.finished && subBlocks < 100) {
            const std::vector<float> block = renderMono(voice, values, kSubBlock);
            out.insert(out.end(), block.begin(), block.end());
            ++subBlocks;
        }
        // The release starts after the first sub-block; 10 steps of release, 5 more, and the
        // envelope reports done in the sub-block that reads step 15; the voice then fades out
        // over 5 ms of the next sub-block (its filters may still ring) and ends there.
        EXPECT_EQ(subBlocks, 18) << "volume " << volume;
        if (volume == 0.0f) {
            for (float s : out) ASSERT_LT(std::fabs(s), 1e-15f) << "silent, apart from the anti-denormal value";
        }
    }
}

TEST(VoiceRender, AReleaseTimeChangedDuringTheReleaseTakesEffectAtTheNextSubBlock) {
    auto engine = makeEngine();
    engine->ampEnvelope().build(0, 0, 1.0f, 300);
    ParameterValues values;
    test::setSingleOscillator(values, 2);
    Voice& voice = startVoice(*engine, 60, 100);
    std::vector<float> left(kSubBlock, 0.0f), right(kSubBlock, 0.0f);
    const VoiceRenderContext context{44100, 44100.0f, 0.0f, &values, 1.0f};
    const auto subBlock = [&] {
        // Finished voices are removed before rendering, not after it, so the voice is still there
        // when the test reads its finished flag after the last call.
        engine->voices->removeFinishedVoices();
        renderVoices(*engine->voices, left.data(), right.data(), kSubBlock, 0, context);
    };
    for (int i = 0; i < 5; ++i) subBlock();
    voice.release(0);
    for (int i = 0; i < 20; ++i) subBlock();  // 19 steps into a 300-step release
    EXPECT_FALSE(voice.finished);
    // The request is only noted here and takes effect during the next subBlock call. The release
    // is then past 3 + 5 = 8 steps, so the voice starts to fade at once. The 5 ms are about 220
    // samples and fit in the sub-block after that.
    engine->ampEnvelope().requestReleaseSteps(envSteps(0.25f));  // 3 steps, from the parameter path
    EXPECT_EQ(engine->ampEnvelope().releaseSteps, 300) << "not built before the next sub-block";
    subBlock();
    EXPECT_EQ(engine->ampEnvelope().releaseSteps, 3);
    EXPECT_TRUE(voice.fadingOut) << "already more than 3 + 5 steps into the release";
    subBlock();
    EXPECT_TRUE(voice.finished) << "after its 5-ms fade";
}

}  // namespace
}  // namespace quelmar::test
