// The master effects on the audio thread: beginSubBlock and process, with the render loop's
// per-sub-block helpers, never allocate and never lock, while another thread (and the audio
// thread itself, as hosts automate from there too) changes every parameter with any value.
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "engine/MasterEffects.h"

namespace quelmar::test {
namespace {

using Side = MasterEffects::Side;

float anyValue(std::mt19937& rng) {
    constexpr float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(), -1.0f, 2.0f, 1e30f,
                                  0.0f, 1.0f};
    const unsigned pick = rng() % 16;
    return pick < std::size(kSpecial) ? kSpecial[pick]
                                      : static_cast<float>(rng() % 1001) / 1000.0f;
}

void setAny(MasterEffects& fx, std::mt19937& rng) {
    const Side side = rng() % 2 ? Side::Left : Side::Right;
    switch (rng() % 6) {
        case 0: fx.setEnsemble(anyValue(rng)); break;
        case 1: fx.setVolume(anyValue(rng)); break;
        case 2: fx.setDelayTime(side, anyValue(rng)); break;
        case 3: fx.setDelayMix(side, anyValue(rng)); break;
        case 4: fx.setDelayFeedback(side, anyValue(rng)); break;
        default: fx.setDelaySync(side, rng() % 2 ? 1.0f : 0.0f); break;
    }
}

TEST(RealtimeDiscipline, MasterEffectsNeitherAllocateNorLock) {
    if (!realtime::checkerActive()) GTEST_SKIP() << realtime::kInactiveReason;
    constexpr int kSubBlock = 441;
    constexpr double kRates[] = {44100.0, 48000.0, 96000.0, 22050.0};
    auto fx = std::make_unique<MasterEffects>();  // built off the audio thread, as the plug-in does
    AntiDenormal denormal;
    std::vector<float> left(kSubBlock), right(kSubBlock);
    std::mt19937 audioRng(1);

    std::atomic<bool> stop{false};
    std::thread automation([&] {
        std::mt19937 rng(2);
        while (!stop.load(std::memory_order_relaxed)) setAny(*fx, rng);
    });

    realtime::Violations seen;
    bool finite = true;
    {
        realtime::AudioThreadScope audio;
        for (int block = 0; block < 3000; ++block) {
            setAny(*fx, audioRng);
            const std::optional<double> tempo =
                fx->wantsTempo() ? std::optional<double>(60.0 + block % 200) : std::nullopt;
            fx->beginSubBlock(kRates[(block / 500) % 4], tempo);
            (void)globalPitchMod(block, 0.3f, 0.5f);
            (void)syncedDelayLength(44100.0, 120.0, 0.5f);
            for (int i = 0; i < kSubBlock; ++i)
                left[i] = right[i] = std::sin(0.01f * static_cast<float>(block * kSubBlock + i));
            if (block == 1500) left[7] = std::numeric_limits<float>::quiet_NaN();  // the reset path
            fx->process(left.data(), right.data(), 0, kSubBlock, denormal);
            for (int i = 0; i < kSubBlock; ++i)
                finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
        }
        seen = audio.violations();
    }
    stop = true;
    automation.join();
    EXPECT_TRUE(seen.none()) << seen.describe();
    EXPECT_TRUE(finite);
}

}  // namespace
}  // namespace quelmar::test
