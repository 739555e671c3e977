#include "engine/EffectTables.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace quelmar {
namespace {

// The rows the curve must pass through exactly.
constexpr std::pair<int, float> kVolumeRows[] = {
    {0, 0.0f},          {1, 0.0f},          {512, 0.000446f},  {1024, 0.001709f},
    {2047, 0.015349f},  {2048, 0.015381f},  {3000, 0.107753f}, {3071, 0.124502f},
    {3583, 0.352592f},  {4000, 0.822634f},  {4094, 0.995703f}, {4095, 0.997727f},
};

double volumeFormula(int i) {
    return (std::pow(4121.0, i / 4096.0) - 1.0) / 4120.0;
}

// The formula plus a correction that is exact at each row and linear in between: the rows lie
// within 0.00025 of the formula, so every point between two of them does too, and the
// correction's slope is far below the formula's own, so the curve stays non-decreasing. A final
// pass makes that explicit (it never moves a row: the rows themselves rise).
std::array<float, kVolumeCurveSize> buildVolumeCurve() {
    std::array<float, kVolumeCurveSize> curve{};
    constexpr int kRows = static_cast<int>(std::size(kVolumeRows));
    for (int r = 0; r + 1 < kRows; ++r) {
        const auto [i0, v0] = kVolumeRows[r];
        const auto [i1, v1] = kVolumeRows[r + 1];
        const double e0 = v0 - volumeFormula(i0);
        const double e1 = v1 - volumeFormula(i1);
        for (int i = i0; i <= i1; ++i) {
            const double t = static_cast<double>(i - i0) / (i1 - i0);
            curve[i] = static_cast<float>(volumeFormula(i) + e0 + (e1 - e0) * t);
        }
    }
    for (const auto& [i, v] : kVolumeRows) curve[i] = v;
    for (int i = 1; i < kVolumeCurveSize; ++i)
        if (curve[i] < curve[i - 1]) curve[i] = curve[i - 1];
    return curve;
}

std::array<int16_t, kSineTableSize> buildSineTable() {
    std::array<int16_t, kSineTableSize> table{};
    for (int i = 0; i < kSineTableSize; ++i)
        table[i] = static_cast<int16_t>(
            std::trunc(32767.0 * std::sin(2.0 * std::numbers::pi * i / kSineTableSize)));
    return table;
}

}  // namespace

const std::array<float, kVolumeCurveSize>& volumeCurve() {
    static const std::array<float, kVolumeCurveSize> curve = buildVolumeCurve();
    return curve;
}

const std::array<int16_t, kSineTableSize>& sineTable() {
    static const std::array<int16_t, kSineTableSize> table = buildSineTable();
    return table;
}

float mainGainFor(float v) {
    // Written so that NaN fails both comparisons and lands on 0.
    const float clamped = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    return 16.0f * volumeCurve()[static_cast<int>(4095.0f * clamped)];
}

}  // namespace quelmar
