// The envelope generator: the fast floor, the curves, segment lengths and levels, the end of a
// voice, and rebuilds requested from another thread.
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "engine/Envelope.h"
#include "engine/FloorToInt.h"
#include "engine/SoundEngine.h"

namespace quelmar::test {
namespace {

// Reference: round to the nearest 1/65536 (ties to even), then floor - in long double.
int64_t referenceFloor(float x) {
    // Multiplying by 65536 only moves the exponent, so the product is exact and nearbyint, in the
    // default rounding mode, does the only rounding. 0.99999 becomes 65535.34, rounds to 65535 and
    // floors to 0, while 0.999995 becomes 65535.67, rounds to 65536 and gives 1.
    const long double scaled = std::nearbyint(static_cast<long double>(x) * 65536.0L);
    return static_cast<int64_t>(std::floor(scaled / 65536.0L));
}

TEST(FloorToInt, RoundsToTheNearest65536thThenFloors) {
    struct Case { float x; int32_t expected; const char* why; };
    // The two tiny-distance rows separate this function from a plain floor, which would give 0 for
    // 0.999995 and -1 for -1e-6.
    const Case cases[] = {
        {0.0f, 0, "zero"},
        {0.5f, 0, "a half floors down"},
        {0.99999f, 0, "0.99999 is more than 1/131072 below 1"},
        {0.999995f, 1, "within half of 1/65536 below 1 rounds up to 1"},
        {-0.25f, -1, "negative values floor toward minus infinity"},
        {-1e-6f, 0, "a tiny negative value rounds to 0 first"},
        {99223.99f, 99223, "the top of the longest play length"},
        {99224.0f, 99224, "the last table index the interpolation reads"},
        {1000000.5f, 1000000, "far beyond 32768, where a 16.16 int32 trick overflows"},
    };
    for (const Case& c : cases) EXPECT_EQ(floorToInt(c.x), c.expected) << c.x << ": " << c.why;
}

TEST(FloorToInt, IsExactOverTheWholeTableAndClockRange) {
    // The range runs to about twice the last table index, 99224. The nextafter neighbours test the
    // rounding at each whole number: just below 1 the gap is far under half of 1/65536 and the
    // result is 1, but the float just below 129 is a full 1/65536 away and must give 128.
    for (int i = 0; i <= 200000; ++i) {
        const float base = static_cast<float>(i);
        for (float x : {base, base + 0.25f, base + 0.5f, base + 0.75f, std::nextafter(base, 0.0f),
                        std::nextafter(base, 1e9f), -base - 0.5f}) {
            ASSERT_EQ(floorToInt(x), referenceFloor(x)) << x;
        }
    }
}

TEST(Envelope, FallCurveAndSegmentLengths) {
    struct Curve { float x, y; };
    // The ends are fixed at 0 and 1, and between them the curve sags below a straight line: 0.415
    // instead of 0.5 at the middle.
    for (const Curve c : {Curve{1.0f, 1.0f}, Curve{0.0f, 0.0f}, Curve{0.5f, 0.415f}, Curve{0.25f, 0.178f}}) {
        EXPECT_NEAR(fallCurve(c.x), c.y, 0.0005f) << c.x;
    }
    struct Steps { float v; int32_t steps; const char* why; };
    // One step lasts 10 ms, so 89 steps are 0.89 s and the ceiling of 3000 is 30 s. The control is
    // far from linear: its first half covers 89 steps, its second half the other 2911.
    const Steps cases[] = {
        {0.0f, 0, "0 steps"}, {0.25f, 3, ""}, {0.5f, 89, "0.89 s"}, {0.75f, 690, ""},
        {1.0f, 3000, "30 s"}, {-1.0f, 0, "clamped"}, {2.0f, 3000, "clamped"},
        {std::numeric_limits<float>::quiet_NaN(), 0, "NaN counts as 0"},
    };
    for (const Steps& c : cases) EXPECT_EQ(envSteps(c.v), c.steps) << c.v << " " << c.why;
}

// gtest builds a new fixture for each test, so envelopes made from one test's root are not shared
// with another test.
class EnvelopeLevels : public ::testing::Test {
protected:
    SoundEngine root;
    Envelope& envelope(int32_t attack, int32_t decay, float sustain, int32_t release) {
        return *root.createEnvelope(attack, decay, sustain, release);
    }
    // The level while the key is held: the released flag is false and the scale is 1, so the
    // result is the bare attack, decay or sustain value.
    static float levelAt(const Envelope& e, float envTime, bool& done) {
        return e.level(envTime, 0.0f, false, 1.0f, done);
    }
    // Note-off is put at step 100, so envTime is 100 plus the steps into the release. The scale is
    // the level the release starts from. The callers pass 0.6 with a sustain of 0.5, which shows
    // that the release follows the passed level and not the sustain.
    static float releaseLevelAt(const Envelope& e, float stepsIntoRelease, float scale, bool& done) {
        return e.level(100.0f + stepsIntoRelease, 100.0f, true, scale, done);
    }
};

TEST_F(EnvelopeLevels, AttackDecaySustainStaircase) {
    const Envelope& e = envelope(10, 50, 0.5f, 300);
    // At step 35, 25 of the 50 decay steps are done. The decay blends from 1 down to the sustain
    // with the fall curve as weight: 0.415 + 0.585 * 0.5 is about 0.71.
    const float decayHalf = fallCurve(0.5f) + (1.0f - fallCurve(0.5f)) * 0.5f;
    struct Case { float envTime; float level; const char* why; };
    // The level is a staircase, constant within each step. 9.99 therefore still reads entry 9 of
    // the attack, 9/10, and 59.5 reads the decay entry with 1/50 of the way left.
    const Case cases[] = {
        {0.0f, 0.0f, "the attack ramp starts at 0"},
        {5.0f, 0.5f, "halfway up"},
        {9.99f, 0.9f, "the last attack step; 1.0 is not part of the attack"},
        {10.0f, 1.0f, "the first decay entry"},
        {35.0f, decayHalf, "halfway down the decay, on the fall curve"},
        {59.5f, fallCurve(1.0f / 50.0f) + (1.0f - fallCurve(1.0f / 50.0f)) * 0.5f, "the last decay step"},
        {60.0f, 0.5f, "sustain"},
        {100000.0f, 0.5f, "sustain for as long as the key is held"},
    };
    for (const Case& c : cases) {
        // Starting from true proves that level() writes the flag itself, even when the answer is
        // false.
        bool done = true;
        EXPECT_NEAR(levelAt(e, c.envTime, done), c.level, 1e-6f) << c.envTime << ": " << c.why;
        EXPECT_FALSE(done) << c.envTime;
    }
}

TEST_F(EnvelopeLevels, ZeroLengthSegmentsAndZeroSustain) {
    bool done = false;
    EXPECT_EQ(levelAt(envelope(0, 50, 0.5f, 300), 0.0f, done), 1.0f) << "attack 0: the first level is 1.0";
    // With no decay there is no entry that holds 1.0: the attack ends at 0.9 on step 9 and step 10
    // is already the sustain.
    EXPECT_EQ(levelAt(envelope(10, 0, 0.25f, 300), 10.0f, done), 0.25f) << "decay 0: straight to sustain";

    // Attack and decay together take 60 steps, so step 59 is the last one that sounds. The done
    // flag must wait for step 60, or the voice would lose the tail of its decay.
    const Envelope& silentSustain = envelope(10, 50, 0.0f, 300);
    EXPECT_GT(levelAt(silentSustain, 59.0f, done), 0.0f);
    EXPECT_FALSE(done) << "still decaying";
    EXPECT_EQ(levelAt(silentSustain, 60.0f, done), 0.0f);
    EXPECT_TRUE(done) << "sustain 0 ends the voice after attack and decay, key held or not";
}

TEST_F(EnvelopeLevels, ReleaseFromTheNoteOffLevelAndDoneFiveStepsAfter) {
    const Envelope& e = envelope(10, 50, 0.5f, 300);
    struct Case { float steps; float level; bool done; const char* why; };
    const Case cases[] = {
        {0.0f, 0.6f, false, "starts from the level at note-off (0.6 here)"},
        {150.0f, 0.6f * fallCurve(0.5f), false, "halfway along the release curve"},
        {299.5f, 0.6f * fallCurve(1.0f / 300.0f), false, "last release step"},
        {300.0f, 0.0f, false, "silent after the release"},
        {304.9f, 0.0f, false, "not yet done"},
        {305.0f, 0.0f, true, "done five steps after the release"},
    };
    for (const Case& c : cases) {
        // The flag starts as the opposite of the expected value, so a call that left it untouched
        // would fail.
        bool done = !c.done;
        EXPECT_NEAR(releaseLevelAt(e, c.steps, 0.6f, done), c.level, 1e-6f) << c.steps << ": " << c.why;
        EXPECT_EQ(done, c.done) << c.steps << ": " << c.why;
    }

    // The five-step wait is counted from the end of the release, so it also applies when the
    // release has no length.
    const Envelope& instant = envelope(10, 50, 0.5f, 0);
    bool done = true;
    EXPECT_EQ(releaseLevelAt(instant, 0.0f, 0.6f, done), 0.0f) << "release 0: silent at once";
    EXPECT_FALSE(done);
    releaseLevelAt(instant, 5.0f, 0.6f, done);
    EXPECT_TRUE(done) << "release 0: done five steps later";
}

TEST_F(EnvelopeLevels, ClampsSettings) {
    const Envelope& e = envelope(5000, -3, 1.5f, 4000);
    EXPECT_EQ(e.attackSteps, 3000);
    EXPECT_EQ(e.decaySteps, 0);
    EXPECT_EQ(e.sustain, 1.0f);
    EXPECT_EQ(e.releaseSteps, 3000);
    // The sum is taken after clamping: 3000 + 0, not 5000 - 3.
    EXPECT_EQ(e.attackDecaySteps, 3000);
    const Envelope& nan = envelope(10, 10, std::numeric_limits<float>::quiet_NaN(), 10);
    EXPECT_EQ(nan.sustain, 0.0f);
}

// The curves a fresh build with these settings gives.
void expectSameCurves(const Envelope& e, const Envelope& fresh) {
    // Settings and lengths are compared before the entries, because they bound the loops that
    // index both envelopes. Entries must match exactly, as equal settings should run the same
    // arithmetic. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(e.builtSettings(), fresh.builtSettings());
    ASSERT_EQ(e.attackDecaySteps, fresh.attackDecaySteps);
    for (int32_t i = 0; i < e.attackDecaySteps; ++i) ASSERT_EQ(e.curve[i], fresh.curve[i]) << i;
    for (int32_t i = 0; i < e.releaseSteps; ++i) ASSERT_EQ(e.releaseCurve[i], fresh.releaseCurve[i]) << i;
}

TEST_F(EnvelopeLevels, RequestedSettingsAreBuiltAtTheNextSubBlockAsAnInPlaceRebuild) {
    Envelope& e = envelope(10, 50, 0.5f, 300);
    // Three of the four settings are requested one by one; the decay is not, so it must keep its
    // 50 steps in the rebuilt curve.
    e.requestAttackSteps(envSteps(0.5f));
    e.requestSustain(0.25f);
    e.requestReleaseSteps(envSteps(1.0f));
    EXPECT_EQ(e.builtSettings(), (EnvelopeSettings{10, 50, 0.5f, 300})) << "nothing changes before the audio thread applies it";
    EXPECT_TRUE(e.applyRequestedSettings());
    EXPECT_FALSE(e.applyRequestedSettings()) << "applied once";
    expectSameCurves(e, envelope(89, 50, 0.25f, 3000));

    // Shorter segments after longer ones: only the used entries count.
    e.requestSettings({3, 7, 0.9f, 12});
    // The curves shrink from 139 and 3000 entries to 10 and 12. Whatever lies behind those counts
    // is not compared.
    e.applyRequestedSettings();
    expectSameCurves(e, envelope(3, 7, 0.9f, 12));
}

TEST_F(EnvelopeLevels, ConcurrentRequestsNeverLeaveAHalfBuiltCurve) {
    Envelope& e = envelope(10, 50, 0.5f, 300);
    // The reference envelopes come from a second engine, which the parameter thread does not
    // touch.
    SoundEngine other;
    std::atomic<bool> stop{false};
    std::thread parameterThread([&] {
        for (int i = 0; !stop.load(); ++i) {
            // The two settings differ in every field and greatly in length, so a curve built
            // partly from each would not match a fresh build.
            e.requestSettings(i % 2 ? EnvelopeSettings{3000, 3000, 0.1f, 3000} : EnvelopeSettings{5, 9, 0.8f, 40});
        }
    });
    // This thread plays the audio thread: it alone applies requests and reads the built settings
    // and curves, while the other thread only files requests.
    for (int block = 0; block < 200; ++block) {
        e.applyRequestedSettings();
        const EnvelopeSettings s = e.builtSettings();
        const Envelope& fresh = *other.createEnvelope(s.attackSteps, s.decaySteps, s.sustain, s.releaseSteps);
        expectSameCurves(e, fresh);
        // Each reference is destroyed within its round, so that 200 of them do not pile up in the
        // second engine. The cast is needed because the reference was bound as const.
        other.destroyEnvelope(const_cast<Envelope*>(&fresh));
    }
    // The flag must be set before the join, since the thread loops until it sees it. The thread
    // must also be joined before it goes out of scope, because destroying a joinable std::thread
    // ends the program.
    stop = true;
    parameterThread.join();
}

}  // namespace
}  // namespace quelmar::test
