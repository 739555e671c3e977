#include "engine/Delay.h"

#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "engine/MasterEffects.h"

namespace quelmar::test {
namespace {

using Side = MasterEffects::Side;
constexpr double kSessionRates[] = {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0};

// Where the echo of an impulse comes out, in samples after the impulse, at a session rate: the
// left delay alone (mix 1, no feedback), rendered in the render loop's 10-ms sub-blocks, looked
// for up to `seconds` after the impulse.
int echoAfter(double rate, float time, std::optional<double> tempo, double seconds) {
    MasterEffects fx;
    AntiDenormal d;
    fx.setVolume(1.0f);
    fx.setDelayTime(Side::Left, time);
    fx.setDelayMix(Side::Left, 1.0f);
    fx.setDelaySync(Side::Left, tempo ? 1.0f : 0.0f);
    constexpr int kImpulseAt = 100;
    const int subBlock = static_cast<int>(rate / 100.0);
    const int total = kImpulseAt + static_cast<int>(seconds * rate) + 2 * subBlock;
    std::vector<float> left(total, 0.0f), right(total, 0.0f);
    left[kImpulseAt] = 1.0f;
    for (int pos = 0; pos < total; pos += subBlock) {
        const int len = std::min(subBlock, total - pos);
        fx.beginSubBlock(rate, tempo);
        fx.process(left.data(), right.data(), pos, len, d);
    }
    for (int i = kImpulseAt; i < total; ++i)
        if (std::fabs(left[i]) > 1e-3f) return i - kImpulseAt;
    return -1;
}

// A patch's echoes come as many seconds after their input at every session rate as at 44.1 kHz
// (to the sample), free or synced to the tempo.
TEST(DelayAtSessionRates, EchoesComeAtTheSameTimeInSeconds) {
    const struct { float time; std::optional<double> tempo; const char* why; } cases[] = {
        {0.25f, std::nullopt, "free, 48,000 samples at 44.1 kHz (1.09 s)"},
        {1.0f, std::nullopt, "free, the whole capacity (4.35 s)"},
        {0.001f, std::nullopt, "free, a short slap (4.3 ms)"},
        {0.9f, 120.0, "four beats at 120 bpm: 2 s, not halved at any rate"},
        {0.45f, 120.0, "a sixteenth at 120 bpm"},
        {0.9f, 30.0, "four beats at 30 bpm (8 s) exceed the capacity: halved once"},
    };
    for (const auto& c : cases) {
        const int reference = echoAfter(kReferenceSampleRate, c.time, c.tempo, 4.4);
        ASSERT_GT(reference, 0) << c.why;
        const double seconds = reference / kReferenceSampleRate;
        for (const double rate : kSessionRates) {
            const int echo = echoAfter(rate, c.time, c.tempo, seconds + 0.01);
            EXPECT_NEAR(echo, seconds * rate, 1.0) << c.why << " at " << rate << " Hz";
        }
    }
}

TEST(DelayLength, AtOtherRatesKeepsTheEchoTimeAndStaysInTheRing) {
    const struct { int32_t reference; double rate; int32_t length; const char* why; } cases[] = {
        {48000, 44100.0, 48000, "unchanged at 44.1 kHz"},
        {0, 44100.0, 0, "length 0 stays 0 at 44.1 kHz"},
        {48000, 96000.0, 104489, "47,999 samples of 44.1 kHz are 104,487.6 of 96 kHz"},
        {88200, 96000.0, 191999, "four beats at 120 bpm: 191,998 after the input, not halved"},
        {0, 192000.0, 5, "length 0 echoes one 44.1-kHz sample later: 4 samples at 192 kHz"},
        {2, 22050.0, 2, "the shortest echo stays one sample at 22.05 kHz"},
        {192000, 192000.0, 835915, "the whole capacity at 192 kHz fills the ring"},
        {192000, 384000.0, kDelayRingSize, "above 192 kHz the echo is cut to what the ring holds"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(delayLengthAt(c.reference, c.rate), c.length) << c.why;
        EXPECT_LE(delayLengthAt(c.reference, c.rate), kDelayRingSize) << c.why;
    }
}

}  // namespace
}  // namespace quelmar::test
