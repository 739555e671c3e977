// The master effects with the host's threads: one renders sub-blocks back to back with hostile
// sample rates, tempo answers and input now and then, while others set every parameter to any
// value at all. The output stays finite, the delays stay in their rings, and under
// ThreadSanitizer nothing races.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "engine/MasterEffects.h"
#include "tests/support/StressHarness.h"

namespace quelmar::test {
namespace {

using Side = MasterEffects::Side;

// What the roles share: the effects, and the audio thread's own buffers.
struct EffectsRig {
    static constexpr int kSubBlock = 441;
    std::unique_ptr<MasterEffects> fx = std::make_unique<MasterEffects>();
    AntiDenormal denormal;
    std::vector<float> left = std::vector<float>(kSubBlock);
    std::vector<float> right = std::vector<float>(kSubBlock);

    // The audio thread: one sub-block as the render loop runs it.
    void renderSubBlock(stress::StressContext& c) {
        auto& rng = c.rng();
        constexpr double kRates[] = {44100.0, 48000.0, 96000.0, 384000.0, 100.0,
                                     0.0,     -1.0,    std::numeric_limits<double>::quiet_NaN()};
        const double rate = rng() % 8 == 0 ? kRates[rng() % std::size(kRates)] : 44100.0;
        std::optional<double> tempo;
        if (fx->wantsTempo()) {
            const float t = stress::hostileValue(rng);
            tempo = rng() % 4 == 0 ? static_cast<double>(t) * 1000.0 : 60.0 + 200.0 * (rng() % 100) / 100.0;
        }
        fx->beginSubBlock(rate, tempo);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (int i = 0; i < kSubBlock; ++i) left[i] = right[i] = noise(rng);
        if (rng() % 50 == 0) left[rng() % kSubBlock] = stress::hostileValue(rng) * 1e30f;
        fx->process(left.data(), right.data(), 0, kSubBlock, denormal);
        for (int i = 0; i < kSubBlock; ++i) {
            if (!std::isfinite(left[i]) || !std::isfinite(right[i])) {
                c.fail("sample " + std::to_string(i) + " not finite");
                return;
            }
        }
        for (const Side side : {Side::Left, Side::Right}) {
            const int32_t length = fx->delayLength(side);
            if (length < 0 || length > kDelayRingSize) c.fail("delay length " + std::to_string(length));
        }
    }

    // A parameter thread: the host's automation or the editor.
    void setAnyParameter(stress::StressContext& c) {
        auto& rng = c.rng();
        const Side side = rng() % 2 ? Side::Left : Side::Right;
        const float value = stress::hostileValue(rng);
        switch (rng() % 6) {
            case 0: fx->setEnsemble(value); break;
            case 1: fx->setVolume(value); break;
            case 2: fx->setDelayTime(side, value); break;
            case 3: fx->setDelayMix(side, value); break;
            case 4: fx->setDelayFeedback(side, value); break;
            default: fx->setDelaySync(side, value); break;
        }
    }
};

TEST(EffectsStress, RenderingWhileEveryParameterChanges) {
    EffectsRig rig;
    stress::StressRun run;
    run.role("audio", [&](stress::StressContext& c) { rig.renderSubBlock(c); }, 500)
        .role("automation", [&](stress::StressContext& c) { rig.setAnyParameter(c); })
        .role("editor", [&](stress::StressContext& c) { rig.setAnyParameter(c); });
    const stress::StressReport report = run.run();
    std::printf("%s\n", report.summary().c_str());
    EXPECT_TRUE(report.ok()) << report.summary();
}

}  // namespace
}  // namespace quelmar::test
