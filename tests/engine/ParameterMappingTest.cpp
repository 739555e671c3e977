// What each parameter does to the engine: envelope segments, the pitch LFO's depth through the
// cubic shaper, the Glide coefficient, delay lengths and the main gain; the parameters that only
// the voices read change no engine state; hostile values stay harmless.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/engine/EngineSynth.h"

namespace quelmar::test {
namespace {

using Side = MasterEffects::Side;

// The expected points lie on the cubic 0.5 + 4(x - 0.5)^3. At 0.25 the distance from the middle is
// -0.25, its cube -0.015625, and the result 0.5 - 0.0625 = 0.4375. The ends and the middle map to
// themselves, so the middle half of the control covers only 0.125 of the output.
TEST(Shape3, KeepsFineResolutionAroundTheMiddle) {
    const float cases[][2] = {{0.0f, 0.0f}, {0.25f, 0.4375f}, {0.5f, 0.5f}, {0.75f, 0.5625f}, {1.0f, 1.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(shape3(c[0]), c[1]) << c[0];
}

// Setting a parameter only records a request; the envelope takes it over while a block is
// rendered. Each case therefore looks at the settings twice, before and after rendering, on an
// engine of its own so that no earlier request leaks in.
TEST(EnvelopeParameters, RequestSegmentsThatTheNextSubBlockBuilds) {
    struct Case {
        int index;
        float value;
        bool formant;
        EnvelopeSettings expected;  // from the engine's starting settings 10, 50, 0.5, 300
    };
    // Each row changes exactly one of the four fields. Times are counts of 10 ms, as 3000 standing
    // for 30 s shows, while the sustain level is the parameter value itself.
    const Case cases[] = {
        {index::kFormantAttack, 1.0f, true, {3000, 50, 0.5f, 300}},  // 30 s
        {index::kFormantAttack, 0.5f, true, {89, 50, 0.5f, 300}},    // 0.89 s
        {index::kFormantDecay, 0.75f, true, {10, 690, 0.5f, 300}},
        {index::kFormantSustain, 0.25f, true, {10, 50, 0.25f, 300}},
        {index::kFormantRelease, 0.25f, true, {10, 50, 0.5f, 3}},
        {index::kAmpAttack, 0.0f, false, {0, 50, 0.5f, 300}},
        {index::kAmpDecay, 1.0f, false, {10, 3000, 0.5f, 300}},
        {index::kAmpSustain, 1.0f, false, {10, 50, 1.0f, 300}},
        {index::kAmpRelease, 0.5f, false, {10, 50, 0.5f, 89}},
    };
    for (const Case& c : cases) {
        EngineHolder engine;
        ParameterValues values;
        RenderLoop loop(engine, values);
        Envelope& target = c.formant ? engine.formantEnvelope() : engine.ampEnvelope();
        // The envelope that was not addressed is watched as well, so a request sent to the wrong
        // one fails twice: the target stays as it was and the other moves.
        Envelope& other = c.formant ? engine.ampEnvelope() : engine.formantEnvelope();
        applyParameter(engine, loop, c.index, c.value);
        EXPECT_EQ(target.builtSettings(), (EnvelopeSettings{10, 50, 0.5f, 300})) << c.index << ": built later";
        // A block of 100 samples is shorter than a sub-block of 441, yet enough: the requested
        // segments are built when the sub-block starts, not when it ends.
        std::vector<float> left(100), right(100);
        loop.renderBlock(left.data(), right.data(), 100);
        EXPECT_EQ(target.builtSettings(), c.expected) << c.index << " = " << c.value;
        EXPECT_EQ(other.builtSettings(), (EnvelopeSettings{10, 50, 0.5f, 300})) << c.index;
        EXPECT_EQ(engine.spareEnvelope().builtSettings(), (EnvelopeSettings{10, 50, 0.5f, 300}));
    }
}

TEST(LoopParameters, PitchModulationGlideDelaysAndVolume) {
    EngineSynth synth;
    // Depth goes through the same cubic as shape3: 0.75 gives 0.5 + 4 * 0.015625 = 0.5625
    // semitones, and 1.0 gives the full semitone. Rate and Glide below bypass the cubic.
    synth.set(index::kPitchModDepth, 0.75f);
    EXPECT_FLOAT_EQ(synth.loop().pitchModDepth(), 0.5625f) << "semitones";
    synth.set(index::kPitchModDepth, 1.0f);
    EXPECT_FLOAT_EQ(synth.loop().pitchModDepth(), 1.0f);
    synth.set(index::kPitchModRate, 0.3f);
    EXPECT_FLOAT_EQ(synth.loop().pitchModRate(), 0.3f) << "used unchanged";
    synth.set(index::kGlide, 0.5f);
    EXPECT_FLOAT_EQ(synth.loop().glide(), 0.5f) << "the coefficient is the value";

    struct Case {
        int index;
        float value;
        int32_t leftLength, rightLength;
        float gain;
    };
    // The free delay length is linear in the value, 192,000 samples at 1.0, so 0.25 gives 48,000.
    // Rows that leave the volume alone expect 0.2456, the gain EngineSynth starts with.
    const Case cases[] = {
        {index::kLeftTime, 0.25f, 48'000, 0, 0.2456f},
        {index::kRightTime, 1.0f, 0, 192'000, 0.2456f},
        {index::kVolume, 1.0f, 0, 0, 15.9636f},
        {index::kVolume, 0.0f, 0, 0, 0.0f},
    };
    for (const Case& c : cases) {
        EngineSynth s;
        s.set(c.index, c.value);
        // One whole sub-block has to run before the effects can be asked, because they hold the
        // values last handed to them by the loop.
        s.play(441);
        EXPECT_EQ(s.loop().effects().delayLength(Side::Left), c.leftLength) << c.index;
        EXPECT_EQ(s.loop().effects().delayLength(Side::Right), c.rightLength) << c.index;
        EXPECT_NEAR(s.loop().effects().mainGain(), c.gain, 1e-3f) << c.index;
    }
}

TEST(LoopParameters, VoiceParametersLeaveTheEngineStateAlone) {
    // Indices the voices read per sub-block, and those with no effect: no loop value, no
    // envelope and no effect setting changes.
    for (int index : {0, 1, 2, 3, 4, 8, 11, 14, 16, 17, 22, 23, 25, 30, 31, 32, 36, 40, 48, 57, 58}) {
        EngineHolder engine;
        ParameterValues values;
        RenderLoop loop(engine, values);
        // 0.77 differs from every value checked below, and through the cubic it would not give 0
        // either, so an index that did reach the loop or an envelope would show.
        applyParameter(engine, loop, index, 0.77f);
        std::vector<float> left(441), right(441);
        loop.renderBlock(left.data(), right.data(), 441);
        EXPECT_EQ(loop.pitchModRate(), 0.0f) << index;
        EXPECT_EQ(loop.pitchModDepth(), 0.0f) << index;
        EXPECT_EQ(loop.glide(), 0.0f) << index;
        EXPECT_FALSE(loop.tempoQueryAtConstruction()) << index;
        EXPECT_EQ(engine.ampEnvelope().builtSettings(), (EnvelopeSettings{10, 50, 0.5f, 300})) << index;
        EXPECT_EQ(engine.formantEnvelope().builtSettings(), (EnvelopeSettings{10, 50, 0.5f, 300})) << index;
        EXPECT_EQ(loop.effects().delayLength(Side::Left), 0) << index;
        // The gain is 0 because this loop is built directly on fresh ParameterValues, unlike the
        // EngineSynth cases, which start at 0.2456. Anything but 0 would mean that one of these
        // indices set the volume.
        EXPECT_EQ(loop.effects().mainGain(), 0.0f) << index;
    }
}

TEST(HostileValues, NeverReachTheOutput) {
    const float hostile[] = {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, -5.0f, 7.0f, 1e30f, -1e-30f};
    for (float bad : hostile) {
        EngineSynth synth;
        synth.set(index::kLeftMix, 0.5f);
        synth.set(index::kLeftFeedback, 0.9f);
        synth.set(index::kEnsemble, 0.5f);
        synth.send({test::noteOnEvent(48, 127), test::noteOnEvent(67, 100)});
        // Both notes, the ensemble and a left delay with 0.9 feedback are running before the bad
        // values arrive, so these meet live state that could keep a NaN or grow, not an idle
        // engine.
        synth.play(2048, 512);
        for (int i = 0; i < kNumParameters; ++i) synth.set(i, bad);
        const test::Stereo out = synth.play(44'100 / 2, 512);
        EXPECT_TRUE(out.finite()) << bad;
        // Full volume alone is a gain of 15.9636, so the limit of 20 leaves room for a value held
        // at its upper end but not for 1e30 or a runaway feedback.
        EXPECT_LT(out.peak(), 20.0f) << bad << ": no louder than the controls at their ends";
        // And back to ordinary values: the instrument still plays.
        EngineSynth plain;
        // The starting values come from an untouched EngineSynth, so this loop needs no list of
        // its own. The synth itself is kept: a NaN left in a filter, delay or LFO would still
        // spoil the new note.
        for (int i = 0; i < kNumParameters; ++i) synth.set(i, plain.values().get(i));
        synth.set(index::kLeftMix, 0.0f);
        synth.send({test::noteOnEvent(72, 100)});
        const test::Stereo after = synth.play(44'100 / 4, 512);
        EXPECT_TRUE(after.finite()) << bad;
        EXPECT_GT(after.peak(), 1e-3f) << bad;
    }
}

}  // namespace
}  // namespace quelmar::test
