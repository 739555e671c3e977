#include "engine/MasterEffects.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/EffectTables.h"

namespace quelmar::test {
namespace {

using Side = MasterEffects::Side;
constexpr double kRate = 44100.0;
constexpr int kSubBlock = 441;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The effect chain as the render loop drives it: sub-blocks of 441 samples, each opened by
// beginSubBlock with the host's tempo answer (if any), over buffers holding the voice mix.
struct EffectsRig {
    MasterEffects fx;
    AntiDenormal d;
    std::optional<double> tempo;

    // Renders the inputs (the same signal on both sides unless inR is given) and returns the
    // left output, keeping the right one in `right`.
    std::vector<float> run(const std::vector<float>& inL, const std::vector<float>* inR = nullptr) {
        std::vector<float> left = inL;
        right = inR ? *inR : inL;
        for (int pos = 0; pos < static_cast<int>(left.size()); pos += kSubBlock) {
            const int len = std::min<int>(kSubBlock, static_cast<int>(left.size()) - pos);
            fx.beginSubBlock(kRate, tempo);
            fx.process(left.data(), right.data(), pos, len, d);
        }
        return left;
    }
    std::vector<float> silence(int n) { return run(std::vector<float>(n, 0.0f)); }

    std::vector<float> right;
};

// A dry-free delay: only the echo reaches the output, at unit gain.
void echoOnly(MasterEffects& fx, Side side, float time) {
    fx.setVolume(1.0f);
    fx.setDelayTime(side, time);
    fx.setDelayMix(side, 1.0f);
    fx.setDelayFeedback(side, 0.0f);
}

std::vector<int> nonSilentPositions(const std::vector<float>& out, float threshold = 1e-6f) {
    std::vector<int> at;
    for (int i = 0; i < static_cast<int>(out.size()); ++i)
        if (std::fabs(out[i]) > threshold) at.push_back(i);
    return at;
}

std::vector<float> impulseAt(int position, int length) {
    std::vector<float> x(length, 0.0f);
    x[position] = 1.0f;
    return x;
}

TEST(Delay, EchoArrivesLengthMinusOneAfterItsInput) {
    const struct { float time; int length; int echoAfter; const char* why; } cases[] = {
        {0.25f, 48000, 47999, "at most 96,000: the write index wraps at once"},
        {0.5f, 96000, 95999, "exactly half the ring"},
        {0.9f, 172800, 172799, "above 96,000 at construction: n - 1, not 96,000"},
        {1.0f, 192000, 191999, "the whole ring"},
        {0.0f, 0, 1, "length 0: the sample written one step earlier"},
        {1.0f / 192000.0f, 1, 1, "length 1 behaves like length 0"},
        {2.0f / 192000.0f, 2, 1, "length 2: the shortest real delay"},
    };
    for (const auto& c : cases) {
        EffectsRig rig;
        echoOnly(rig.fx, Side::Left, c.time);
        const int input = 1000;
        const auto out = rig.run(impulseAt(input, input + c.echoAfter + 500));
        EXPECT_EQ(rig.fx.delayLength(Side::Left), c.length) << c.why;
        const float gain = mainGainFor(1.0f);
        ASSERT_EQ(nonSilentPositions(out), std::vector<int>{input + c.echoAfter}) << c.why;
        EXPECT_NEAR(out[input + c.echoAfter], gain, 1e-4f) << c.why;
    }
}

// The delay is its equation, y = m * echo + (1 - m) * x and the ring taking d + x + 0.75 * fb * y,
// with the echo written n - 1 samples earlier (1 for n up to 2), sample for sample and bit for
// bit: for short and long lengths, pieces of random length, and a wet share that is 0 for whole
// pieces now and then (the delay skips its reads there) and glides elsewhere.
TEST(Delay, IsItsEquationSampleForSampleAlsoWhenUnheard) {
    for (const float time : {0.0f, 1.0f / 192000.0f, 3.0f / 192000.0f, 9.0f / 192000.0f, 0.01f}) {
        FeedbackDelay delay;
        delay.setTime(time);
        delay.setFeedback(0.8f);
        delay.update(kRate, std::nullopt);
        const int distance = std::max(delay.length() - 1, 1);
        std::vector<float> ring(distance, 0.0f);  // the last `distance` samples fed in
        size_t oldest = 0;
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        float m = 0.5f;
        for (int piece = 0; piece < 300; ++piece) {
            const int n = 1 + static_cast<int>(unit(rng) * 300.0f);
            const bool off = unit(rng) < 0.4f;
            std::vector<float> x(n), mix(n), d(n);
            for (int i = 0; i < n; ++i) {
                x[i] = unit(rng) - 0.5f;
                m = std::min(1.0f, std::max(0.0f, m + 0.02f * (unit(rng) - 0.5f)));
                mix[i] = off ? 0.0f : m;
                d[i] = i % 2 == 0 ? -1e-18f : 1e-18f;
            }
            std::vector<float> io = x;
            delay.process(io.data(), n, mix.data(), d.data());
            for (int i = 0; i < n; ++i) {
                const float y = mix[i] * ring[oldest] + (1.0f - mix[i]) * x[i];
                ring[oldest] = d[i] + x[i] + y * (0.8f * 0.75f);
                oldest = (oldest + 1) % ring.size();
                ASSERT_EQ(io[i], y) << "time " << time << ", piece " << piece << ", sample " << i;
            }
        }
    }
}

TEST(Delay, FeedbackRepeatsEveryLengthMinusOneAtThreeQuartersOfTheFeedback) {
    EffectsRig rig;
    echoOnly(rig.fx, Side::Right, 0.01f);  // 1920 samples
    rig.fx.setDelayMix(Side::Right, 0.5f);
    rig.fx.setDelayFeedback(Side::Right, 1.0f);
    rig.run(impulseAt(10, 10 + 3 * 1919 + 100));
    const auto& out = rig.right;
    const float gain = mainGainFor(1.0f);
    // y = 0.5 ring + 0.5 input; the ring takes input + 0.75 y.
    EXPECT_NEAR(out[10], 0.5f * gain, 1e-5f);
    EXPECT_NEAR(out[10 + 1919], 0.5f * (1.0f + 0.75f * 0.5f) * gain, 1e-5f);
    EXPECT_NEAR(out[10 + 2 * 1919], 0.5f * 0.75f * (0.5f * 1.375f) * gain, 1e-5f);
    EXPECT_EQ(nonSilentPositions(out), (std::vector<int>{10, 1929, 3848, 5767}));
}

TEST(Delay, TimeChangeStartsTheNewLengthSilentAndOnTime) {
    EffectsRig rig;
    echoOnly(rig.fx, Side::Left, 0.3f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> loud(80000);
    for (auto& x : loud) x = noise(rng);
    rig.run(loud);  // the ring is full of sound, the indices somewhere mid-ring

    for (const float time : {0.1f, 0.2f, 0.05f}) {
        rig.fx.setDelayTime(Side::Left, time);  // between sub-blocks, as from another thread
        const int n = delayLengthFor(time);
        const auto out = rig.run(impulseAt(500, 500 + n + 300));
        // The old echoes fade out over the first kDelayFadeSamples samples; then only the new one.
        std::vector<int> after;
        for (int at : nonSilentPositions(out))
            if (at >= kDelayFadeSamples) after.push_back(at);
        EXPECT_EQ(after, std::vector<int>{500 + n - 1}) << "time " << time;
    }
}

TEST(Delay, ChangesGlideInsteadOfJumping) {
    // A sine in the ring, echoed alone; then the time, the sync, the tempo, the mix, the volume
    // or the ensemble changes. The output never jumps by more than the sine's own steps (plus
    // the fade's slope): no click.
    const double step = 2.0 * 3.14159265358979 * 441.0 / kRate;
    std::vector<float> sine(30000);
    for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(std::sin(step * static_cast<double>(i)));
    struct Case {
        const char* what;
        void (*change)(EffectsRig&);
    };
    const Case cases[] = {
        {"time change (ring cleared)", [](EffectsRig& r) { r.fx.setDelayTime(Side::Left, 0.05f); }},
        {"sync switched on", [](EffectsRig& r) { r.fx.setDelaySync(Side::Left, 1.0f); }},
        {"tempo change while synced", [](EffectsRig& r) { r.tempo = 97.0; }},
        {"mix change", [](EffectsRig& r) { r.fx.setDelayMix(Side::Left, 0.2f); }},
        {"volume change", [](EffectsRig& r) { r.fx.setVolume(0.75f); }},
        {"ensemble change", [](EffectsRig& r) { r.fx.setEnsemble(1.0f); }},
    };
    for (const Case& c : cases) {
        EffectsRig rig;
        rig.tempo = 120.0;
        echoOnly(rig.fx, Side::Left, 0.1f);
        rig.fx.setVolume(0.5f);
        if (std::string(c.what) == "tempo change while synced") rig.fx.setDelaySync(Side::Left, 1.0f);
        std::vector<float> out = rig.run(sine);
        c.change(rig);
        const std::vector<float> next = rig.run(sine);
        out.insert(out.end(), next.begin(), next.end());
        // The largest step around the change against the largest of the steady sound before
        // and after it.
        const auto largestStep = [&](std::size_t from, std::size_t to) {
            float largest = 0.0f;
            for (std::size_t i = from; i + 1 < to; ++i) largest = std::max(largest, std::fabs(out[i + 1] - out[i]));
            return largest;
        };
        const float steady = std::max(largestStep(25000, 29900), largestStep(out.size() - 5000, out.size()));
        const float gain = mainGainFor(0.75f);
        EXPECT_LT(largestStep(29900, 31000), steady + gain * 3.0f / kDelayFadeSamples) << c.what;
    }
}

TEST(Delay, SameValueAgainLeavesRunningEchoesAlone) {
    // Hosts resend automation values unchanged; that must not cut the echoes.
    EffectsRig rig;
    echoOnly(rig.fx, Side::Left, 0.02f);  // 3840
    rig.run(impulseAt(100, 1000));
    rig.fx.setDelayTime(Side::Left, 0.02f);
    const auto out = rig.silence(4000);
    EXPECT_EQ(nonSilentPositions(out), std::vector<int>{100 + 3839 - 1000});
}

TEST(SyncedLength, FollowsTempoAndDivision) {
    const struct { double tempo; float time; int length; const char* why; } cases[] = {
        {120.0, 0.9f, 88200, "four beats at 120 bpm"},
        {120.0, 0.875f, 88200, "four beats from 0.875 up"},
        {120.0, 0.8f, 44100, "two beats"},
        {120.0, 0.7f, 22050, "one beat"},
        {120.0, 0.6f, 11025, "an eighth"},
        {120.0, 0.45f, 5512, "a sixteenth"},
        {120.0, 0.3f, 2756, "1/32"},
        {120.0, 0.2f, 1378, "1/64"},
        {120.0, 0.1f, 689, "1/128"},
        {30.0, 0.9f, 176400, "352,800 halved once"},
        {10.0, 1.0f, 132300, "1,058,400 halved three times"},
        {120.0, kNaN, 689, "NaN time counts as 0"},
        {120.0, 5.0f, 88200, "time above 1 counts as 1"},
        {1e9, 1.0f, 0, "an absurdly fast tempo gives length 0, still in range"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(syncedDelayLength(kRate, c.tempo, c.time), c.length) << c.why;
}

TEST(SyncedLength, UnusableTempoGivesNoAnswerAndEveryAnswerFitsTheRing) {
    for (const double tempo : {0.0, -120.0, double(kNaN), double(kInf), -double(kInf), 1e-300})
        EXPECT_FALSE(syncedDelayLength(kRate, tempo, 0.9f)) << "tempo " << tempo;
    EXPECT_FALSE(syncedDelayLength(0.0, 120.0, 0.9f));
    EXPECT_FALSE(syncedDelayLength(kNaN, 120.0, 0.9f));

    for (double tempo = 1e-9; tempo < 1e10; tempo *= 1.37)
        for (float time = 0.0f; time <= 1.0f; time += 0.0625f) {
            const auto n = syncedDelayLength(kRate, tempo, time);
            ASSERT_TRUE(n) << tempo;
            ASSERT_GE(*n, 0);
            ASSERT_LE(*n, kMaxSyncedDelayLength) << tempo;
        }
}

TEST(SyncedDelay, EchoesOnTheBeatAndKeepsTheLastLengthWithoutAUsableTempo) {
    EffectsRig rig;
    echoOnly(rig.fx, Side::Left, 0.1f);  // unsynced 19,200
    rig.fx.setDelaySync(Side::Left, 1.0f);
    EXPECT_TRUE(rig.fx.wantsTempo());

    rig.silence(kSubBlock);
    EXPECT_EQ(rig.fx.delayLength(Side::Left), 19200) << "no answer yet: the unsynced length";

    rig.tempo = 120.0;
    auto out = rig.run(impulseAt(441, 3000));
    EXPECT_EQ(rig.fx.delayLength(Side::Left), 689);
    EXPECT_EQ(nonSilentPositions(out), std::vector<int>{441 + 688});

    for (const double bad : {0.0, -60.0, double(kNaN), double(kInf)}) {
        rig.tempo = bad;
        rig.silence(kSubBlock);
        EXPECT_EQ(rig.fx.delayLength(Side::Left), 689) << "tempo " << bad;
    }
    rig.tempo.reset();
    rig.silence(kSubBlock);
    EXPECT_EQ(rig.fx.delayLength(Side::Left), 689) << "no answer keeps the last";

    rig.tempo = 30.0;
    rig.fx.setDelayTime(Side::Left, 0.9f);
    out = rig.run(impulseAt(441, 441 + 176400 + 200));
    EXPECT_EQ(rig.fx.delayLength(Side::Left), 176400);
    EXPECT_EQ(nonSilentPositions(out), std::vector<int>{441 + 176399});
}

TEST(SyncedDelay, SwitchingSyncKeepsEchoesOnTime) {
    EffectsRig rig;
    rig.tempo = 120.0;
    echoOnly(rig.fx, Side::Right, 0.25f);  // 48,000 unsynced, 2,756 synced
    rig.run(impulseAt(100, 5000));         // an echo is on its way in the 48,000 ring
    for (const float sync : {1.0f, 0.0f, 1.0f}) {
        rig.fx.setDelaySync(Side::Right, sync);
        const int n = sync != 0.0f ? 2756 : 48000;
        rig.run(impulseAt(1000, 1000 + n + 100));
        EXPECT_EQ(rig.fx.delayLength(Side::Right), n);
        const auto echoes = nonSilentPositions(rig.right);
        ASSERT_FALSE(echoes.empty());
        EXPECT_EQ(echoes.back(), 1000 + n - 1) << "sync " << sync;
    }
}

TEST(GlobalPitchLfo, RateHalfIsAMeasuredFiveHertzSine) {
    // 100 ticks per second; measure the frequency from upward zero crossings over 20 s.
    int crossings = 0;
    float previous = globalPitchMod(0, 0.5f, 1.0f);
    float peak = 0.0f;
    for (int64_t tick = 1; tick <= 2000; ++tick) {
        const float v = globalPitchMod(tick, 0.5f, 1.0f);
        if (previous < 0.0f && v >= 0.0f) ++crossings;
        peak = std::max(peak, v);
        previous = v;
    }
    EXPECT_NEAR(crossings / 20.0, 5.0, 0.05);
    EXPECT_NEAR(peak, 1.0f, 1e-6f);
    EXPECT_NEAR(globalPitchMod(5, 0.5f, 0.5625f), 0.5625f, 1e-6f) << "a quarter period in";
}

TEST(GlobalPitchLfo, StaysInTableRangeForAnyRateAndTick) {
    const struct { int64_t tick; float rate; int32_t index; const char* why; } cases[] = {
        {12345, 0.0f, 0, "rate 0 keeps the position at 0"},
        {7, 0.5f, 1433, "trunc(7 * 204.8)"},
        {int64_t{10'000'000'001}, 0.5f, int32_t(int64_t{2'048'000'000'204} % 4096),
         "after 3 years: 64-bit all the way"},
        {1000, -0.5f, 0, "negative rate clamps to 0"},
        {1000, kNaN, 0, "NaN rate counts as 0"},
        {1000, kInf, int32_t(409600 % 4096), "inf rate clamps to 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(lfoIndexFor(c.tick, c.rate), c.index) << c.why;
    for (int64_t tick : {int64_t{0}, int64_t{1} << 40, std::numeric_limits<int64_t>::max()})
        for (float rate : {1.0f, 0.37f, -3.0f, kNaN}) {
            const int32_t i = lfoIndexFor(tick, rate);
            EXPECT_TRUE(i >= 0 && i < 4096) << tick << " " << rate;
            EXPECT_TRUE(std::isfinite(globalPitchMod(tick, rate, kNaN)));
            EXPECT_LE(std::fabs(globalPitchMod(tick, rate, 1e30f)), 1.0f);
        }
}

std::vector<float> sine(double frequencyHz, int length, float level = 0.5f) {
    std::vector<float> x(length);
    for (int i = 0; i < length; ++i)
        x[i] = level * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequencyHz * i / kRate));
    return x;
}

TEST(Ensemble, AtZeroReturnsTheDrySignalWhileTheLinesKeepRunning) {
    EffectsRig rig;
    rig.fx.setVolume(1.0f);
    const auto inL = sine(441.0, 20 * kSubBlock);
    const auto inR = sine(300.0, 20 * kSubBlock, 0.3f);
    const auto outL = rig.run(inL, &inR);
    const float gain = mainGainFor(1.0f);
    for (size_t i = 0; i < inL.size(); ++i) {
        ASSERT_NEAR(outL[i], inL[i] * gain, 1e-5f) << i;
        ASSERT_NEAR(rig.right[i], inR[i] * gain, 1e-5f) << i;
    }
    // Turned up now with silence coming in, the lines still give what they took in.
    rig.fx.setEnsemble(1.0f);
    const auto after = rig.silence(kSubBlock);
    float level = 0.0f;
    for (float x : after) level = std::max(level, std::fabs(x));
    EXPECT_GT(level, 0.3f * gain);
}

// One line alone: a read head moving at `rate` samples per sample shifts the pitch by `rate`;
// where the crossfade rests on one head (read and write heads half a ring apart) the line gives
// rate / 2 + 1, about 1.5 times the input level.
TEST(Ensemble, LineShiftsPitchByItsRate) {
    for (const float rate : {1.02f, 0.99f}) {
        std::vector<float> ring(kEnsembleRingSize, 0.0f);
        EnsembleLine line{ring.data(), 0, 0.0f};
        // Long enough for the read head to drift half a ring away from the write head.
        const int length = static_cast<int>(2048.0f / std::fabs(rate - 1.0f)) + 20000;
        const auto in = sine(441.0, length, 1.0f);
        std::vector<float> out(in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            const int32_t before = static_cast<int32_t>(std::floor(line.readPosition));
            out[i] = ensembleTap(line, in[i], rate, before);
        }
        int crossings = 0, first = -1, last = -1;
        for (size_t i = 20001; i < 60000; ++i)
            if (out[i - 1] < 0.0f && out[i] >= 0.0f) {
                if (first < 0) first = static_cast<int>(i);
                last = static_cast<int>(i);
                ++crossings;
            }
        const double measuredHz = (crossings - 1) * kRate / (last - first);
        EXPECT_NEAR(measuredHz / 441.0, rate, 0.002) << "rate " << rate;
        float peak = 0.0f;
        for (size_t i = 20000; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
        EXPECT_NEAR(peak, rate / 2.0f + 1.0f, 0.01f) << "rate " << rate;
    }
}

TEST(Interpolate, IsLinearBetweenNeighbours) {
    EXPECT_FLOAT_EQ(interpolate(2.0f, 4.0f, 7.25f, 7), 2.5f);
    EXPECT_FLOAT_EQ(interpolate(2.0f, 4.0f, 7.0f, 7), 2.0f);
}

TEST(Robustness, BadParameterValuesKeepTheOutputFiniteAndBounded) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> in(30000);
    for (auto& x : in) x = noise(rng);
    for (const float bad : {kNaN, kInf, -kInf, -1.0f, 2.0f, 1e30f}) {
        EffectsRig rig;
        rig.tempo = 120.0;
        rig.fx.setEnsemble(bad);
        rig.fx.setVolume(1.0f);
        for (const Side side : {Side::Left, Side::Right}) {
            rig.fx.setDelayTime(side, bad);
            rig.fx.setDelayMix(side, bad);
            rig.fx.setDelayFeedback(side, bad);
            rig.fx.setDelaySync(side, side == Side::Left ? bad : 0.0f);
        }
        const auto out = rig.run(in);
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out[i]) && std::isfinite(rig.right[i])) << bad << " @" << i;
            ASSERT_LT(std::fabs(out[i]) + std::fabs(rig.right[i]), 1000.0f) << bad << " @" << i;
        }
        rig.fx.setVolume(bad);
        for (float x : rig.run(in)) ASSERT_TRUE(std::isfinite(x)) << "volume " << bad;
    }
}

// The last stage keeps every output below the ceiling and leaves what is not far above full
// scale exactly as it was.
TEST(SafetyStage, PassesEverythingUpToTheKneeAndBendsTheRestBelowTheCeiling) {
    for (const float x : {0.0f, 1e-30f, 0.5f, 1.0f, 15.9f, kSafetyKnee}) {
        EXPECT_EQ(safetyCurve(x), x);
        EXPECT_EQ(safetyCurve(-x), -x);
    }
    float previous = kSafetyKnee;
    for (const float x : {16.001f, 17.0f, 32.0f, 48.0f, 64.0f, 370.0f, 1e6f, 1e30f, kInf}) {
        const float y = safetyCurve(x);
        EXPECT_GT(y, kSafetyKnee) << x;
        EXPECT_LT(y, kSafetyCeiling) << x;
        EXPECT_GE(y, previous) << x << ": the curve must not turn back";
        EXPECT_EQ(safetyCurve(-x), -y) << x;
        previous = y;
    }
    // No corner at the knee: just above it the curve still has slope 1.
    EXPECT_NEAR(safetyCurve(kSafetyKnee + 0.01f) - kSafetyKnee, 0.01f, 1e-3f);
}

TEST(SafetyStage, AVoiceMixFarAboveFullScaleLeavesTheChainBelowTheCeiling) {
    // 400 is beyond what the loudest settings inside their ranges reach (about 370), and delays at
    // full feedback and mix add their echoes on top.
    EffectsRig rig;
    rig.fx.setVolume(1.0f);
    rig.fx.setEnsemble(1.0f);
    for (const Side side : {Side::Left, Side::Right}) {
        rig.fx.setDelayTime(side, 0.05f);
        rig.fx.setDelayMix(side, 0.5f);
        rig.fx.setDelayFeedback(side, 1.0f);
    }
    auto loud = sine(110.0, 60000);
    for (auto& x : loud) x *= 400.0f;
    float peak = 0.0f;
    for (const float x : rig.run(loud)) peak = std::max(peak, std::fabs(x));
    for (const float x : rig.right) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, kSafetyKnee);
    EXPECT_LT(peak, kSafetyCeiling);

    // A full-scale signal through the same chain is untouched by the stage: the same as a chain
    // fed half of it, doubled (every stage before the last is linear).
    EffectsRig full, half;
    for (EffectsRig* r : {&full, &half}) {
        r->fx.setVolume(1.0f);
        r->fx.setDelayTime(Side::Left, 0.05f);
        r->fx.setDelayMix(Side::Left, 0.5f);
        r->fx.setDelayFeedback(Side::Left, 0.5f);
    }
    const auto in = sine(110.0, 30000, 0.6f);  // the main gain at full volume is 16
    auto halfIn = in;
    for (auto& x : halfIn) x *= 0.5f;
    const auto a = full.run(in);
    const auto b = half.run(halfIn);
    float fullPeak = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_NEAR(a[i], 2.0f * b[i], 1e-5f) << i;
        fullPeak = std::max(fullPeak, std::fabs(a[i]));
    }
    EXPECT_GT(fullPeak, 1.0f) << "the echoes add up above full scale";
}

TEST(Robustness, ANonFiniteInputIsSilencedAndDoesNotCirculate) {
    EffectsRig rig;
    echoOnly(rig.fx, Side::Left, 0.01f);
    rig.fx.setDelayFeedback(Side::Left, 1.0f);
    rig.fx.setEnsemble(0.5f);
    auto in = sine(200.0, 4 * kSubBlock);
    in[500] = kNaN;
    const auto out = rig.run(in);
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
    for (float x : rig.run(sine(200.0, 20000))) ASSERT_TRUE(std::isfinite(x));
}

// Random time, sync, tempo and sub-block changes: under the address sanitizer this shows that
// no index ever leaves its ring; the echo rule is checked on the way.
TEST(Robustness, IndicesStayInsideTheRingsUnderRandomChanges) {
    EffectsRig rig;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> left(4096), right(4096);
    rig.fx.setVolume(0.8f);
    for (int round = 0; round < 300; ++round) {
        for (const Side side : {Side::Left, Side::Right}) {
            rig.fx.setDelayTime(side, unit(rng) < 0.2f ? 0.0f : unit(rng));
            rig.fx.setDelaySync(side, unit(rng) < 0.5f ? 1.0f : 0.0f);
            rig.fx.setDelayMix(side, unit(rng));
            rig.fx.setDelayFeedback(side, unit(rng));
        }
        rig.fx.setEnsemble(unit(rng));
        const double tempo = 20.0 + 300.0 * unit(rng);
        const int len = 1 + static_cast<int>(unit(rng) * 1500.0f);
        for (int i = 0; i < len; ++i) left[i] = right[i] = unit(rng) - 0.5f;
        rig.fx.beginSubBlock(kRate, unit(rng) < 0.7f ? std::optional<double>(tempo) : std::nullopt);
        rig.fx.process(left.data(), right.data(), 0, len, rig.d);
        for (int i = 0; i < len; ++i) ASSERT_TRUE(std::isfinite(left[i] + right[i]));
        for (const Side side : {Side::Left, Side::Right}) {
            ASSERT_GE(rig.fx.delayLength(side), 0);
            ASSERT_LE(rig.fx.delayLength(side), kDelayCapacity);
        }
    }
}

// The parameter path runs on other host threads: it only stores values, and the audio thread
// takes them over at its sub-blocks (run under the thread sanitizer to see the absence of races).
TEST(Robustness, ParameterChangesFromAnotherThreadWhileRendering) {
    EffectsRig rig;
    rig.tempo = 128.0;
    std::atomic<bool> stop{false};
    std::thread parameterPath([&] {
        std::mt19937 rng(17);
        std::uniform_real_distribution<float> unit(-0.2f, 1.2f);
        while (!stop.load()) {
            for (const Side side : {Side::Left, Side::Right}) {
                rig.fx.setDelayTime(side, unit(rng));
                rig.fx.setDelayMix(side, unit(rng));
                rig.fx.setDelayFeedback(side, unit(rng));
                rig.fx.setDelaySync(side, unit(rng) > 0.5f ? 1.0f : 0.0f);
            }
            rig.fx.setEnsemble(unit(rng));
            rig.fx.setVolume(unit(rng));
        }
    });
    const auto out = rig.run(sine(330.0, 200 * kSubBlock));
    stop = true;
    parameterPath.join();
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE(std::isfinite(out[i]) && std::isfinite(rig.right[i])) << i;
}

TEST(AntiDenormal, FlipsOncePerSampleAcrossSubBlocks) {
    EffectsRig rig;
    rig.silence(441 + 3);  // an even count of flips
    EXPECT_EQ(rig.d.load(), AntiDenormal::kMagnitude);
    rig.silence(1);
    EXPECT_EQ(rig.d.load(), -AntiDenormal::kMagnitude);
}

}  // namespace
}  // namespace quelmar::test
