#include "editor/DisplayText.h"

#include "engine/FormantFilter.h"

#include <cmath>
#include <cstdio>

namespace quelmar {

namespace {

constexpr int kProgramCount = 64;

void write(char* text, const char* content) { std::snprintf(text, kDisplayTextSize, "%s", content); }

// trunc(x) as an int, or false when x is not a number or lies beyond the int range.
bool truncated(double x, int& result) {
    if (!(x > -2147483648.0 && x < 2147483648.0)) return false;
    result = static_cast<int>(x);
    return true;
}

}  // namespace

void delayTimeSecondsText(float value, float sampleRateHz, char* text) {
    const float seconds = value * kDelayLineSamples / sampleRateHz;
    std::snprintf(text, kDisplayTextSize, "%1.2f", static_cast<double>(seconds));
}

void delayDivisionText(float value, char* text) {
    // Highest threshold first; anything below 1/8 (NaN included) is the shortest division.
    static constexpr struct {
        float from;
        const char* text;
    } kDivisions[] = {{0.875f, " 1"}, {0.75f, "/2"},   {0.625f, "/4"},  {0.5f, "/8"},
                      {0.375f, "/16"}, {0.25f, "/32"}, {0.125f, "/64"}};
    for (const auto& division : kDivisions) {
        if (value >= division.from) {
            write(text, division.text);
            return;
        }
    }
    write(text, "/128");
}

void percentText(float value, char* text) {
    // In double precision, as the text is meant: the float nearest 0.29 lies just below it and
    // shows 28, where a float product would round up to 29.
    int percent = 0;
    if (!truncated(100.0 * static_cast<double>(value), percent)) return;
    std::snprintf(text, kDisplayTextSize, "%d", percent);
}

void programNumberText(float position, char* text) {
    for (int i = 0; i < kProgramCount; ++i) {
        if (position == static_cast<float>(i) / kProgramCount) {
            std::snprintf(text, kDisplayTextSize, "%d", i + 1);
            return;
        }
    }
}

void formantTypeText(float value, char* text) {
    int k = -1;
    if (!truncated(static_cast<double>(value) * 19.1, k)) return;
    if (k < 0 || k >= kNumFormantTypes) return;
    write(text, kFormantTypes[static_cast<std::size_t>(k)].name);
}

float nextProgramPosition(float position) {
    constexpr float kLast = static_cast<float>(kProgramCount - 1) / kProgramCount;
    if (position == kLast) return kLast;
    for (int i = 0; i < kProgramCount - 1; ++i) {
        if (position == static_cast<float>(i) / kProgramCount) return static_cast<float>(i + 1) / kProgramCount;
    }
    return 0.0f;
}

float previousProgramPosition(float position) {
    if (position == 0.0f) return 0.0f;
    for (int i = 1; i < kProgramCount; ++i) {
        if (position == static_cast<float>(i) / kProgramCount) return static_cast<float>(i - 1) / kProgramCount;
    }
    return 0.0f;
}

int programIndexOfPosition(float position) {
    int index = 0;
    if (!truncated(static_cast<double>(position) * kProgramCount + 0.1, index)) return 0;
    return index < 0 ? 0 : index >= kProgramCount ? kProgramCount - 1 : index;
}

}  // namespace quelmar
