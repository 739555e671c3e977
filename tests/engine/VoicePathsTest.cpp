// The voice paths (scalar, SSE2, AVX2) against each other on a busy scene: every path the
// machine runs must give each voice exactly the same state and the outputs within the rounding
// of the sum over a group's lanes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "engine/FloorToInt.h"
#include "engine/VoiceLanes.h"
#include "engine/VoiceLanesKernel.h"
#include "tests/support/TestEngine.h"

namespace quelmar::test {
namespace {

struct Scene {
    std::vector<float> left;
    std::vector<std::array<float, 3>> positions;  // per voice at the end: phase + offset
    std::vector<float> smooth2;
};

// 21 voices (two full AVX2 groups and a part, five SSE2 groups and a part) of every shape over
// four octaves, in pieces of irregular length: notes that start inside a piece, releases, a
// voice fading after a takeover, vibrato, and a formant sweep and parameter jumps that glide.
Scene renderScene(VoicePath path) {
    const VoicePath before = voicePath();
    EXPECT_EQ(setVoicePath(path), path);
    auto engine = test::makeEngine();
    engine->ampEnvelope().build(3, 20, 0.6f, 8);
    engine->formantEnvelope().build(12, 30, 0.3f, 10);
    ParameterValues values;
    test::setSingleOscillator(values, 2);
    values.set(param::kVolume[1], 0.7f);
    values.set(param::kVolume[2], 0.5f);
    values.set(param::kShape[1], test::shapeValue(1));
    values.set(param::kShape[2], test::shapeValue(3));
    values.set(param::kCoarse[1], test::coarseValue(7.0f));
    values.set(param::kFine[2], 0.61f);
    values.set(param::kQ, 0.3f);
    values.set(param::kFormantAmount, 0.8f);
    values.set(param::kFormantType, 0.4f);
    std::vector<Voice*> voices;
    for (int i = 0; i < 21; ++i) {
        Voice& v = test::startVoice(*engine, 36 + (i * 5) % 48, 40 + i * 4, (i % 7 == 3) ? 100 + i : 0);
        v.modWheel = (i % 5 == 0) ? 0.6f : 0.0f;
        voices.push_back(&v);
    }
    const int pieces[] = {441, 200, 241, 441, 17, 424, 441, 300, 141};
    std::vector<float> left(44100, 0.0f), right(left.size(), 0.0f);
    VoiceRenderContext context{44100, 44100.0f, 0.05f, &values, 1.0f};
    context.subBlockLength = 441;
    int pos = 0, piece = 0, subBlockOffset = 0;
    int64_t subBlock = 0;
    while (pos < static_cast<int>(left.size())) {
        const int len = std::min({pieces[piece++ % 9], 441 - subBlockOffset, static_cast<int>(left.size()) - pos});
        if (subBlockOffset == 0) {
            engine->voices->removeFinishedVoices();
            if (subBlock == 20) voices[4]->release(37);
            if (subBlock == 25) voices[9]->fadingOut = true;
            if (subBlock == 30) values.set(param::kFormantType, 0.9f);
            if (subBlock == 40) values.set(param::kVolume[0], 0.2f);
        }
        context.subBlock = subBlock;
        context.subBlockOffset = subBlockOffset;
        context.endsSubBlock = subBlockOffset + len == 441;
        renderVoices(*engine->voices, left.data(), right.data(), len, pos, context);
        pos += len;
        subBlockOffset = (subBlockOffset + len) % 441;
        if (subBlockOffset == 0) ++subBlock;
    }
    Scene scene;
    scene.left = left;
    for (int i = 0; i < engine->voices->voiceCount; ++i) {
        const Voice& v = *engine->voices->voiceList[i];
        scene.positions.push_back({v.osc.phase[0] + v.osc.offset[0], v.osc.phase[1] + v.osc.offset[1],
                                   v.osc.phase[2] + v.osc.offset[2]});
        scene.smooth2.push_back(v.amp.smooth2);
    }
    setVoicePath(before);
    return scene;
}

TEST(VoicePaths, EveryPathTheMachineRunsGivesTheSameVoices) {
    ASSERT_TRUE(voicePathAvailable(VoicePath::Scalar));
    const Scene reference = renderScene(VoicePath::Scalar);
    float peak = 0.0f;
    for (float s : reference.left) peak = std::max(peak, std::fabs(s));
    ASSERT_GT(peak, 0.01f);
    ASSERT_GT(reference.positions.size(), 10u) << "most voices still sound at the end";
    for (VoicePath path : {VoicePath::Sse2, VoicePath::Avx2}) {
        if (!voicePathAvailable(path)) {
            std::printf("%s: not run on this machine\n", voicePathName(path));
            continue;
        }
        SCOPED_TRACE(voicePathName(path));
        const Scene scene = renderScene(path);
        EXPECT_EQ(scene.positions, reference.positions) << "the oscillators of every voice, exactly";
        EXPECT_EQ(scene.smooth2, reference.smooth2) << "the amplitudes, exactly";
        float difference = 0.0f;
        for (size_t i = 0; i < scene.left.size(); ++i) {
            difference = std::max(difference, std::fabs(scene.left[i] - reference.left[i]));
        }
        EXPECT_LT(difference, 1e-6f * peak) << "the sum over lanes rounds differently, nothing more";
    }
}

// A voice alone runs its oscillators several samples at a time on the vector paths. Against the
// one-lane loop, sample for sample and bit for bit: tables short enough to wrap within a step
// (several times, for a play length of 3), rates below and above 1, a start off the vector
// grid, a length that leaves a tail, with and without glides (one ending before the run does),
// and a voice fading out (taken over) within the run.
TEST(VoicePaths, AVoiceAloneGivesTheSameSamplesOnEveryPath) {
    std::vector<float> table(6000);
    for (size_t i = 0; i < table.size(); ++i) table[i] = std::sin(0.37f * static_cast<float>(i)) + 0.001f * (i % 7);
    const std::vector<float> silent(8, 0.0f);
    // weight: the glide weight of the first sample (one that reaches 0 before the end holds there).
    struct Case { float playLength, rate; bool glide; int begin, end; float weight; bool fading = false; };
    const Case cases[] = {{3.0f, 1.93f, false, 0, 441, 440.0f}, {3.0f, 0.71f, true, 3, 441, 437.0f},
                          {37.0f, 1.93f, true, 1, 300, 100.0f}, {5000.0f, 0.71f, false, 0, 441, 440.0f},
                          {5000.0f, 1.37f, true, 5, 438, 435.0f}, {5000.0f, 1.37f, false, 2, 441, 438.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "play length " << c.playLength << ", rate " << c.rate
                                        << (c.glide ? ", gliding" : "") << (c.fading ? ", fading" : ""));
        VoiceLanes lanes{};
        for (int l = 0; l < kMaxLanes; ++l) {
            for (int k = 0; k < kLaneOscillators; ++k) {
                const bool voice = l == 0;
                lanes.data[k][l] = voice ? table.data() : silent.data();
                lanes.playLength[k][l] = voice ? c.playLength : 1.0f;
                lanes.rate[k][l] = voice ? c.rate * (1.0f + 0.1f * k) : 0.0f;
                lanes.phase[k][l] = voice ? 0.25f * k : 0.0f;
                lanes.counter[k][l] = voice ? 1.0f + k : 0.0f;
                lanes.offset[k][l] = voice ? std::min(1.5f, c.playLength - 0.5f) : 0.0f;
                lanes.volume[k][l] = voice ? 0.1f : 0.0f;
                lanes.volumeStep[k][l] = voice && c.glide ? 0.0001f * (k + 1) : 0.0f;
            }
            for (int f = 0; f < kLaneFormants; ++f) {
                lanes.b0To[f][l] = 0.05f;
                lanes.a1To[f][l] = -1.6f + 0.1f * f;
                lanes.a2To[f][l] = 0.9f;
                lanes.gainTo[f][l] = 1.0f;
                lanes.a1Lin[f][l] = c.glide ? 1e-4f : 0.0f;
                lanes.b0Quad[f][l] = c.glide ? 1e-8f : 0.0f;
            }
            lanes.targetTo[l] = l == 0 ? 0.8f : 0.0f;
            lanes.targetStep[l] = l == 0 && c.glide ? 0.001f : 0.0f;
            lanes.fade[l] = l == 0 ? 1.0f : 0.0f;
            lanes.fadeStep[l] = l == 0 && c.fading ? 1.0f / 200.0f : 0.0f;
        }
        const auto render = [&](void (*kernel)(VoiceLanes&, const LaneRun&)) {
            VoiceLanes state = lanes;
            std::vector<float> left(448, 0.0f), right(448, 0.0f);
            LaneRun run;
            run.lanes = 1;
            run.begin = c.begin;
            run.end = c.end;
            run.glideWeight = c.weight;
            run.antiDenormal = 1e-18f;
            run.outL = left.data();
            run.outR = right.data();
            kernel(state, run);
            left.push_back(state.phase[0][0] + state.offset[0][0]);
            left.push_back(state.phase[2][0] + state.offset[2][0]);
            left.push_back(state.counter[1][0]);
            return left;
        };
        const std::vector<float> reference = render(renderLanesScalar);
        float peak = 0.0f;
        for (float x : reference) peak = std::max(peak, std::fabs(x));
        ASSERT_GT(peak, 0.001f);
        if (voicePathAvailable(VoicePath::Sse2)) {
            EXPECT_EQ(render(renderLanesSse2), reference) << "sse2";
        }
        if (voicePathAvailable(VoicePath::Avx2)) {
            EXPECT_EQ(render(renderLanesAvx2), reference) << "avx2";
        }
    }
}

// Every lane's oscillator positions against the one-sample rule written out here (position =
// phase + offset; past the play length it restarts at what lies beyond; then phase = counter *
// rate and counter + 1), for runs of every length up to 200 samples, so that wraps fall on the
// first, second and last sample of a chunk and in between. Each table holds exactly playLength +
// 2 samples: a wrap taken late also reads past its end (the sanitizer build sees that).
TEST(VoicePaths, OscillatorsWrapWhereTheOneSampleRuleSays) {
    struct Lane { float playLength, rate, phase, offset, counter; };
    const Lane setup[kMaxLanes] = {{3.0f, 1.93f, 0.5f, 1.0f, 2.0f},    {37.0f, 0.71f, 0.0f, 36.2f, 1.0f},
                                   {64.0f, 1.0f, 0.0f, 0.0f, 1.0f},    {500.0f, 7.3f, 14.6f, 470.0f, 3.0f},
                                   {100.0f, 0.013f, 0.0f, 99.99f, 1.0f}, {2.0f, 2.0f, 0.0f, 2.0f, 1.0f},
                                   {5000.0f, 1.37f, 2.74f, 4900.0f, 3.0f}, {1.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
    std::vector<std::vector<float>> tables;
    for (const Lane& l : setup) {
        std::vector<float> table(static_cast<size_t>(l.playLength) + 2);
        for (size_t i = 0; i < table.size(); ++i) table[i] = std::sin(0.37f * static_cast<float>(i));
        tables.push_back(std::move(table));
    }
    const auto expected = [&](int l, int k, int samples) {
        const float rate = setup[l].rate * (1.0f + 0.25f * k), length = setup[l].playLength;
        float phase = setup[l].phase, offset = setup[l].offset, counter = setup[l].counter;
        for (int i = 0; i < samples; ++i) {
            const float pos = phase + offset;
            if (pos > length) {
                float beyond = pos - length;
                while (beyond > length) beyond -= length;
                offset = beyond;
                phase = 0.0f;
                counter = 1.0f;
            }
            phase = counter * rate;
            counter += 1.0f;
        }
        return phase + offset;
    };
    const VoicePath before = voicePath();
    for (VoicePath path : {VoicePath::Scalar, VoicePath::Sse2, VoicePath::Avx2}) {
        if (!voicePathAvailable(path)) continue;
        SCOPED_TRACE(voicePathName(path));
        setVoicePath(path);
        const int lanes = voicePathLanes(path);
        for (int first = 0; first < kMaxLanes; first += lanes) {
            for (int samples = 1; samples <= 200; ++samples) {
                VoiceLanes state{};
                for (int j = 0; j < kMaxLanes; ++j) {
                    const int l = (first + j) % kMaxLanes;
                    for (int k = 0; k < kLaneOscillators; ++k) {
                        state.data[k][j] = tables[l].data();
                        state.playLength[k][j] = setup[l].playLength;
                        state.rate[k][j] = setup[l].rate * (1.0f + 0.25f * k);
                        state.phase[k][j] = setup[l].phase;
                        state.offset[k][j] = setup[l].offset;
                        state.counter[k][j] = setup[l].counter;
                        state.volume[k][j] = 0.1f;
                    }
                    state.fade[j] = 1.0f;
                }
                std::vector<float> left(256, 0.0f), right(256, 0.0f);
                LaneRun run;
                run.lanes = lanes;
                run.begin = 3;
                run.end = 3 + samples;
                run.antiDenormal = 1e-18f;
                run.outL = left.data();
                run.outR = right.data();
                renderLanes(state, run);
                for (int j = 0; j < lanes; ++j) {
                    const int l = (first + j) % kMaxLanes;
                    for (int k = 0; k < kLaneOscillators; ++k) {
                        ASSERT_EQ(state.phase[k][j] + state.offset[k][j], expected(l, k, samples))
                            << "lane " << l << ", oscillator " << k << ", after " << samples << " samples";
                    }
                }
            }
        }
    }
    setVoicePath(before);
}

// The table-position floor of the lanes is the engine's floorToInt over the whole play range:
// around every whole number up to the longest table and around the point half of 1/65536 below
// it (the values the rounding up turns on), a few float steps either side.
TEST(VoicePaths, TheLanesFloorTablePositionsAsTheEngineDoes) {
    std::vector<float> xs;
    for (int n = 0; n <= kOscillatorTableLength; ++n) {
        for (float centre : {static_cast<float>(n), static_cast<float>(n) + 1.0f - 1.0f / 131072.0f}) {
            float x = centre;
            for (int i = 0; i < 3; ++i) x = std::nextafter(x, 0.0f);
            for (int i = 0; i < 7; ++i, x = std::nextafter(x, 1e9f)) {
                if (x >= 0.0f) xs.push_back(x);
            }
        }
    }
    while (xs.size() % 4 != 0) xs.push_back(0.5f);
    for (size_t i = 0; i < xs.size(); i += 4) {
        alignas(16) float frac4[4];
        alignas(16) int32_t index4[4];
#if defined(__x86_64__) || defined(_M_X64)
        Sse2Ops::I index;
        Sse2Ops::V frac;
        Sse2Ops::split(_mm_loadu_ps(&xs[i]), index, frac);
        _mm_store_ps(frac4, frac);
        _mm_store_si128(reinterpret_cast<__m128i*>(index4), index);
#endif
        for (size_t j = i; j < i + 4; ++j) {
            int32_t index = 0;
            float frac = 0.0f;
            ScalarOps::split(xs[j], index, frac);
            ASSERT_EQ(index, floorToInt(xs[j])) << "x = " << xs[j];
            ASSERT_EQ(frac, xs[j] - static_cast<float>(index)) << "x = " << xs[j];
#if defined(__x86_64__) || defined(_M_X64)
            ASSERT_EQ(index4[j - i], index) << "sse2, x = " << xs[j];
            ASSERT_EQ(frac4[j - i], frac) << "sse2, x = " << xs[j];
#endif
        }
    }
}

TEST(VoicePaths, ALowerPathCanBeChosenAndAnUnavailableOneFallsBack) {
    const VoicePath before = voicePath();
    EXPECT_EQ(setVoicePath(VoicePath::Scalar), VoicePath::Scalar);
    EXPECT_EQ(voicePath(), VoicePath::Scalar);
    const VoicePath best = setVoicePath(VoicePath::Avx2);
    EXPECT_TRUE(voicePathAvailable(best));
    EXPECT_EQ(best == VoicePath::Avx2, voicePathAvailable(VoicePath::Avx2));
    EXPECT_EQ(voicePathLanes(VoicePath::Avx2), 8);
    EXPECT_EQ(voicePathLanes(VoicePath::Sse2), 4);
    EXPECT_EQ(voicePathLanes(VoicePath::Scalar), 1);
    setVoicePath(before);
}

}  // namespace
}  // namespace quelmar::test
