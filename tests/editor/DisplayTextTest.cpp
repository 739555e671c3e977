// The texts of the value displays and the program stepping of the arrow buttons, as tables of
// value, expected text and why.

#include "editor/DisplayText.h"
#include "engine/FormantFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace quelmar::test {
namespace {

// Runs a text function on a buffer filled with a marker, so that "wrote nothing" shows.
std::string textOf(const std::function<void(char*)>& function) {
    // The eight bytes beyond kDisplayTextSize catch a small overrun, which then shows as a text
    // that is too long instead of damaging the stack.
    char buffer[kDisplayTextSize + 8];
    std::memset(buffer, '#', sizeof buffer);
    // Ends the string even if the function writes nothing; otherwise the conversion to std::string
    // would read past the buffer.
    buffer[sizeof buffer - 1] = '\0';
    function(buffer);
    return buffer;
}
// What textOf returns when nothing was written: the buffer's kDisplayTextSize + 8 bytes less the
// terminator. Change it together with the buffer size there.
const std::string kUntouched(kDisplayTextSize + 7, '#');

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kBelowHalf = 0.49999997f;  // the float just below 0.5

// function is a key that run() looks up. expected is compared exactly, leading spaces included,
// and why only appears in the failure message.
struct TextCase {
    const char* function;
    float value;
    std::string expected;
    const char* why;
};

// A new key needs its own line below. An unknown key calls nothing and so returns the marker text,
// the same result as kUntouched.
std::string run(const TextCase& c) {
    // A std::string, so that == compares the characters and not two pointers.
    const std::string f = c.function;
    return textOf([&](char* text) {
        if (f == "seconds") delayTimeSecondsText(c.value, 44100.0f, text);
        if (f == "seconds@48k") delayTimeSecondsText(c.value, 48000.0f, text);
        if (f == "division") delayDivisionText(c.value, text);
        if (f == "percent") percentText(c.value, text);
        if (f == "program") programNumberText(c.value, text);
        if (f == "formant") formantTypeText(c.value, text);
    });
}

TEST(DisplayText, EveryCase) {
    // The division rows probe eight bands, each 1/8 wide and including its lower edge: 0.7 lies
    // from 0.625 up to 0.75 and gives /4. The program rows can rely on exact values because every
    // k/64 is exact in a float.
    const TextCase cases[] = {
        {"seconds", 1.0f, "4.35", "192000 samples at 44100 Hz: 4.3537 s"},
        {"seconds", 0.5f, "2.18", "2.1769 s rounds up at two decimals"},
        {"seconds", 0.0f, "0.00", "no delay"},
        {"seconds@48k", 1.0f, "4.00", "the text follows the sample rate"},
        {"division", 1.0f, " 1", "the top eighth is a whole note, with a leading space"},
        {"division", 0.875f, " 1", "0.875 is the lowest value of the top eighth"},
        {"division", 0.8f, "/2", ""},
        {"division", 0.75f, "/2", ""},
        {"division", 0.7f, "/4", ""},
        {"division", 0.625f, "/4", ""},
        {"division", 0.5f, "/8", "exactly 0.5 belongs to the upper band"},
        {"division", kBelowHalf, "/16", "just below 0.5 is the band below"},
        {"division", 0.375f, "/16", ""},
        {"division", 0.3f, "/32", ""},
        {"division", 0.125f, "/64", ""},
        {"division", 0.1f, "/128", ""},
        {"division", 0.0f, "/128", "the bottom band"},
        {"division", -1.0f, "/128", "below the range stays at the shortest division"},
        {"division", kNaN, "/128", "not a number is below every threshold"},
        {"percent", 0.999f, "99", "truncated, not rounded"},
        {"percent", 1.0f, "100", ""},
        {"percent", 0.0f, "0", ""},
        {"percent", 0.29f, "28", "the float nearest 0.29 lies below it: 28.99999... truncates to 28"},
        {"percent", 0.5f, "50", ""},
        {"percent", kNaN, kUntouched, "no number, no text"},
        {"program", 0.0f, "1", "position 0 is program 1"},
        {"program", 1.0f / 64, "2", ""},
        {"program", 63.0f / 64, "64", "the last program"},
        {"program", 0.5f / 64, kUntouched, "off the 1/64 grid: nothing written"},
        {"program", -1.0f / 64, kUntouched, "negative: nothing written"},
        {"program", 1.0f, kUntouched, "64/64 is no program"},
        {"formant", 0.0f, " 1 Bass A to Bass E", "the first type, number padded to two characters"},
        {"formant", 0.5f, "10 Bass I to Alto U", "0.5 x 19.1 = 9.55"},
        {"formant", 1.0f, "20 Shifted Countertenor E", "19.1 truncates to the twentieth"},
        {"formant", 10.5f / 19.1f, "11 Alto A to Countertenor E", "the longest name, 27 characters"},
        {"formant", -0.01f, " 1 Bass A to Bass E", "trunc(-0.191) is 0: slightly negative still names type 1"},
        {"formant", -0.06f, kUntouched, "trunc(-1.146) is -1: no such type"},
        {"formant", 1.1f, kUntouched, "21.01: no such type"},
        {"formant", kNaN, kUntouched, "no number, no text"},
    };
    // Goes on after a mismatch, so one run lists every wrong row with its input and reason.
    for (const TextCase& c : cases)
        EXPECT_EQ(run(c), c.expected) << c.function << "(" << c.value << "): " << c.why;
}

// Checks the display against the engine's own table, so a renamed type needs no change here, but a
// reordered one fails on its number.
TEST(DisplayText, EveryFormantTypeHasItsBand) {
    // Each name covers 1/19.1 of the range; its band starts at k / 19.1.
    for (int k = 0; k < kNumFormantTypes; ++k) {
        // The middle of the band, so that rounding in the division cannot tip the value into a
        // neighbour: k = 9 gives 9.5 / 19.1 = 0.497, which scales back to about 9.5 and truncates
        // to 9. For k = 19 the value is 1.02, slightly above 1, and still names the twentieth
        // type.
        const float inside = (static_cast<float>(k) + 0.5f) / 19.1f;
        // The two empty strings fill expected and why, which run() does not read.
        EXPECT_EQ(run({"formant", inside, "", ""}), kFormantTypes[static_cast<std::size_t>(k)].name) << k;
        // Room for any int: up to eleven characters and the terminator.
        char number[12];
        // Names count from 1 and pad to two characters, so k = 0 must start with a space and a 1.
        std::snprintf(number, sizeof number, "%2d", k + 1);
        EXPECT_EQ(std::string(kFormantTypes[static_cast<std::size_t>(k)].name).substr(0, 2), number);
    }
}

TEST(DisplayText, HugeValuesStayInTheBuffer) {
    for (float value : {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                        std::numeric_limits<float>::infinity()}) {
        // No exact text is asked of the seconds display here, only that it fits.
        const std::string seconds = textOf([&](char* text) { delayTimeSecondsText(value, 44100.0f, text); });
        // Strictly less leaves room for the terminator. It also fails if nothing was written,
        // since the marker text is longer than kDisplayTextSize.
        EXPECT_LT(seconds.size(), kDisplayTextSize) << value;
        // The percent display must leave the buffer alone for these values, as it does for NaN.
        EXPECT_EQ(textOf([&](char* text) { percentText(value, text); }), kUntouched) << value;
    }
}

// Positions are program index / 64, so the last program sits at 63/64 and 1.0 is already outside.
// Any position that is not a program sends both buttons to 0.
TEST(ProgramStepping, NextAndPreviousStopAtTheEnds) {
    struct Case {
        float position;
        float next;
        float previous;
        const char* why;
    } cases[] = {
        {0.0f, 1.0f / 64, 0.0f, "program 1 does not wrap back to program 64"},
        {1.0f / 64, 2.0f / 64, 0.0f, ""},
        {32.0f / 64, 33.0f / 64, 31.0f / 64, ""},
        {62.0f / 64, 63.0f / 64, 61.0f / 64, ""},
        {63.0f / 64, 63.0f / 64, 62.0f / 64, "program 64 does not wrap to program 1"},
        {0.5f / 64, 0.0f, 0.0f, "off the grid: back to program 1"},
        {1.0f, 0.0f, 0.0f, "past the last program"},
        {-1.0f / 64, 0.0f, 0.0f, "negative"},
    };
    for (const Case& c : cases) {
        // Exact comparison of floats is right here: multiples of 1/64 have no rounding error, so a
        // result that is slightly off the grid is a real failure.
        EXPECT_EQ(nextProgramPosition(c.position), c.next) << c.position << " " << c.why;
        EXPECT_EQ(previousProgramPosition(c.position), c.previous) << c.position << " " << c.why;
    }
}

// Unlike the stepping and the number text, which treat positions off the grid as no program, this
// conversion gives an index from 0 to 63 for every input tried.
TEST(ProgramStepping, IndexOfPosition) {
    for (int i = 0; i < 64; ++i) EXPECT_EQ(programIndexOfPosition(static_cast<float>(i) / 64), i);
    // 0.999 + 0.1 = 1.099, which truncates to 1; without the addition it would be 0.
    EXPECT_EQ(programIndexOfPosition(0.999f / 64), 1) << "+ 0.1 lifts a position just below the grid";
    // 64 + 0.1 truncates to 64, one past the last index, so the upper limit has to apply.
    EXPECT_EQ(programIndexOfPosition(1.0f), 63) << "kept to the bank";
    EXPECT_EQ(programIndexOfPosition(-1.0f), 0);
    // NaN fails every ordered comparison, so a plain range check could let it through to the
    // integer conversion, which is undefined for it; the expected index is 0.
    EXPECT_EQ(programIndexOfPosition(kNaN), 0);
}

}  // namespace
}  // namespace quelmar::test
