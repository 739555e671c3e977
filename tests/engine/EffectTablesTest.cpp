/*
 * Checks the volume curve and the sine table at listed rows and by rules over their whole length,
 * and the main gain that is read from the curve. Exact rows catch a change in single entries,
 * while the sweeps catch a bad stretch between them.
 */
#include "engine/EffectTables.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quelmar::test {
namespace {

// Rises exponentially from 0 at i = 0 to 1 at i = 4096, one step past the last row, so the table
// itself ends just below 1.
double volumeFormula(int i) { return (std::pow(4121.0, i / 4096.0) - 1.0) / 4120.0; }

TEST(VolumeCurve, PassesThroughEveryListedRow) {
    const struct { int row; float value; } rows[] = {
        {0, 0.0f},         {1, 0.0f},         {512, 0.000446f},  {1024, 0.001709f},
        {2047, 0.015349f}, {2048, 0.015381f}, {3000, 0.107753f}, {3071, 0.124502f},
        {3583, 0.352592f}, {4000, 0.822634f}, {4094, 0.995703f}, {4095, 0.997727f},
    };
    for (const auto& r : rows) EXPECT_EQ(volumeCurve()[r.row], r.value) << "row " << r.row;
}

TEST(VolumeCurve, StaysNearTheFormulaAndNeverFalls) {
    const auto& curve = volumeCurve();
    double worst = 0.0;
    for (int i = 0; i < kVolumeCurveSize; ++i) {
        worst = std::max(worst, std::fabs(curve[i] - volumeFormula(i)));
        if (i > 0) {
            // Equal neighbours are allowed: rows 0 and 1 are both 0.
            ASSERT_GE(curve[i], curve[i - 1]) << "falls at " << i;
        }
    }
    // Row 4095 nearly uses this up: the formula gives about 0.99797, the table 0.997727, a gap of
    // 0.00024.
    EXPECT_LE(worst, 0.00025);
}

TEST(MainGain, FollowsTheCurveAndClampsBadValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct { float volume; float gain; const char* why; } cases[] = {
        {1.0f, 16.0f * 0.997727f, "top row: 15.96"},
        {0.5f, 16.0f * 0.015349f, "trunc(2047.5) = row 2047: 0.2456"},
        {0.0f, 0.0f, "silent"},
        {2.0f, 16.0f * 0.997727f, "above 1 clamps to the top"},
        {inf, 16.0f * 0.997727f, "+inf clamps to the top"},
        {-0.5f, 0.0f, "below 0 clamps to silence"},
        {-inf, 0.0f, "-inf clamps to silence"},
        {nan, 0.0f, "NaN counts as 0"},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(mainGainFor(c.volume), c.gain) << c.why;
    EXPECT_NEAR(mainGainFor(1.0f), 15.96f, 0.005f);
    // Row 2048 would give 0.2461, outside this tolerance, so rounding 2047.5 up fails here.
    EXPECT_NEAR(mainGainFor(0.5f), 0.2456f, 0.0001f);
}

TEST(SineTable, IsTheTruncated16BitSine) {
    const struct { int index; int16_t value; } rows[] = {
        {0, 0}, {1, 50}, {512, 23169}, {1024, 32767}, {2048, 0}, {3072, -32767}, {4095, -50},
    };
    // Index 512 shows the truncation: 32767 x sin(45°) is 23169.8 and is stored as 23169.
    for (const auto& r : rows) EXPECT_EQ(sineTable()[r.index], r.value) << "index " << r.index;
    // Truncation toward zero makes the second half the exact mirror of the first.
    for (int i = 1; i < kSineTableSize / 2; ++i)
        ASSERT_EQ(sineTable()[kSineTableSize - i], -sineTable()[i]) << "index " << i;
}

}  // namespace
}  // namespace quelmar::test
