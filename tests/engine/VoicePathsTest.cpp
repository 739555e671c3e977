// The voice paths (scalar, SSE2, AVX2) against each other on a busy scene: every path the
// machine runs must give each voice exactly the same state and the outputs within the rounding
// of the sum over a group's lanes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "engine/VoiceLanes.h"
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
