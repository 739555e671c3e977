#include "editor/DisplayText.h"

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

const std::array<const char*, kFormantTypeCount> kFormantTypeNames{
    " 1 Bass A to Bass E",  " 2 Bass A to Bass I",         " 3 Bass A to Bass O",
    " 4 Bass A to Fictive", " 5 Bass E to Bass I",         " 6 Bass E to Bass O",
    " 7 Bass E to Alto U",  " 8 Bass E to Fictive",        " 9 Bass I to Fictive",
    "10 Bass I to Alto U",  "11 Alto A to Countertenor E", "12 Alto A to Countertenor O",
    "13 Alto U to Fictive", "14 Fantazy Formant 1",        "15 Fantazy Formant 2",
    "16 Fantazy Formant 3", "17 Fantazy Formant 4",        "18 Shifted Bass E",
    "19 Shifted Alto A",    "20 Shifted Countertenor E",
};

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
    if (k < 0 || k >= kFormantTypeCount) return;
    write(text, kFormantTypeNames[static_cast<std::size_t>(k)]);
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
