// The master effects under the host's worst: sample rates from 100 Hz to 384 kHz and nonsense
// ones, tempo answers that are zero, negative, infinite or absurd, and blocks of 1 to 100,000
// samples in one go, with both delays following the tempo. The output stays finite and every
// delay stays inside its ring.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "engine/MasterEffects.h"

namespace quelmar::test {
namespace {

using Side = MasterEffects::Side;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both sides get the same time and sync, so one call covers the left and the right delay alike.
void syncedDelays(MasterEffects& fx, float time) {
    fx.setVolume(0.8f);
    fx.setEnsemble(0.7f);
    for (const Side side : {Side::Left, Side::Right}) {
        fx.setDelaySync(side, 1.0f);
        fx.setDelayTime(side, time);
        fx.setDelayMix(side, 0.5f);
        fx.setDelayFeedback(side, 1.0f);
    }
}

::testing::AssertionResult finiteAndInRange(const MasterEffects& fx, const std::vector<float>& left,
                                            const std::vector<float>& right, int len) {
    // With a len of 0 this loop is skipped and just the delay lengths are checked; len must not
    // exceed the size of either vector.
    for (int i = 0; i < len; ++i)
        if (!std::isfinite(left[i]) || !std::isfinite(right[i]))
            return ::testing::AssertionFailure() << "sample " << i << " not finite";
    for (const Side side : {Side::Left, Side::Right}) {
        const int32_t length = fx.delayLength(side);
        // A length equal to kDelayRingSize still passes; only a negative or larger one fails.
        if (length < 0 || length > kDelayRingSize)
            return ::testing::AssertionFailure() << "delay length " << length;
    }
    return ::testing::AssertionSuccess();
}

TEST(BadHostValues, SampleRatesAndTempoAnswers) {
    const double sampleRates[] = {100.0, 8000.0, 44100.0, 384000.0, 0.0, -44100.0,
                                  kNaN,  kInf,   1e300,   1e-300};
    // 1e-300 and 1e-9 are positive and finite, so a test for those two properties lets them
    // through, yet 60 / 1e-300 is 6e301, far beyond what a float holds.
    const std::optional<double> tempos[] = {std::nullopt, 120.0, 0.0,  -120.0, kNaN,  kInf,
                                            -kInf,        1e-300, 1e-9, 1e9,   999.0, 1.0};
    std::vector<float> left(441), right(441);
    for (const double rate : sampleRates) {
        for (const float time : {0.0f, 0.5f, 1.0f}) {
            // One instance lives through all the tempos of a rate and time, so bad state left by
            // one answer can still surface under a later one.
            MasterEffects fx;
            AntiDenormal d;
            syncedDelays(fx, time);
            for (const auto& tempo : tempos) {
                // The trace prints -1 for a missing tempo, which no entry of the list uses.
                SCOPED_TRACE(testing::Message() << "rate " << rate << " tempo "
                                                << (tempo ? *tempo : -1.0) << " time " << time);
                // The effects work in place, so the sine is written afresh for each tempo and
                // every block starts from finite input.
                for (int i = 0; i < 441; ++i) left[i] = right[i] = std::sin(0.1f * i);
                fx.beginSubBlock(rate, tempo);
                fx.process(left.data(), right.data(), 0, 441, d);
                ASSERT_TRUE(finiteAndInRange(fx, left, right, 441));
            }
        }
    }
}

TEST(BadHostValues, BlockLengthsFromNothingToHundredThousand) {
    for (const int len : {0, -5, 1, 8192, 100000}) {
        SCOPED_TRACE(len);
        MasterEffects fx;
        AntiDenormal d;
        syncedDelays(fx, 0.3f);
        // Lengths of 0 and -5 still get one sample, so that left[0] exists to be compared below,
        // while process receives the real len.
        const int size = len > 0 ? len : 1;
        std::vector<float> left(size, 0.25f), right(size, -0.25f);
        fx.beginSubBlock(44100.0, 140.0);
        fx.process(left.data(), right.data(), 0, len, d);
        // A negative len is passed on as 0, which leaves the delay lengths to check.
        ASSERT_TRUE(finiteAndInRange(fx, left, right, len > 0 ? len : 0));
        if (len <= 0) {
            EXPECT_EQ(left[0], 0.25f) << "nothing to do, nothing written";
        }
    }
}

}  // namespace
}  // namespace quelmar::test
