#include "plugin/ParameterTable.h"

#include <array>
#include <cmath>
#include <cstring>

namespace quelmar {

namespace {

constexpr std::array<ParameterInfo, kNumParameters> kParameters = {{
    {0, "Wave1   ", " amount ", 0.0f, ParameterKind::applied},            // oscillator 1 waveform (switch)
    {1, "Coarse1 ", " amount ", 0.0f, ParameterKind::applied},            // oscillator 1 coarse tune (the Semi knob)
    {2, "Fine1   ", " amount ", 0.0f, ParameterKind::applied},            // oscillator 1 fine tune
    {3, "Vol1    ", " amount ", 0.0f, ParameterKind::applied},            // oscillator 1 volume
    {4, "Wave2   ", " amount ", 0.0f, ParameterKind::applied},            // oscillator 2 waveform (switch)
    {5, "Coarse2 ", " amount ", 0.0f, ParameterKind::applied},            // oscillator 2 coarse tune
    {6, "Fine2   ", " amount ", 0.0f, ParameterKind::applied},            // oscillator 2 fine tune
    {7, "Vol2    ", " amount ", 0.0f, ParameterKind::applied},            // oscillator 2 volume
    {8, "Wave3   ", " amount ", 0.0f, ParameterKind::applied},            // oscillator 3 waveform (switch)
    {9, "Coarse3 ", " amount ", 0.0f, ParameterKind::applied},            // oscillator 3 coarse tune
    {10, "Fine3   ", " amount ", 0.0f, ParameterKind::applied},           // oscillator 3 fine tune
    {11, "Vol3    ", " amount ", 0.0f, ParameterKind::applied},           // oscillator 3 volume
    {12, "PitcRate", " amount ", 0.0f, ParameterKind::applied},           // pitch modulation rate (the Mod Rate knob)
    {13, "PitcDpth", " amount ", 0.0f, ParameterKind::applied},           // pitch modulation depth (the Mod Depth knob)
    {14, "Q", " amount ", 0.0f, ParameterKind::applied},                  // formant filter Q
    {15, "dontuse", " amount ", 0.0f, ParameterKind::applied},            // ensemble amount
    {16, "FltrSstn", " amount ", 0.5f, ParameterKind::ignored},
    {17, "FltrRles", " amount ", 0.5f, ParameterKind::ignored},
    {18, "ProcAtac", " amount ", 0.5f, ParameterKind::applied},           // formant envelope attack
    {19, "ProcDecy", " amount ", 0.5f, ParameterKind::applied},           // formant envelope decay
    {20, "ProcSust", " amount ", 0.5f, ParameterKind::applied},           // formant envelope sustain
    {21, "ProcRlse", " amount ", 0.5f, ParameterKind::applied},           // formant envelope release
    {22, "FlangMix", " amount ", 0.5f, ParameterKind::ignored},
    {23, "FltEnAmn", " amount ", 0.5f, ParameterKind::ignored},
    {24, "Osci1pan", " amount ", 0.5f, ParameterKind::applied},           // glide: smoothing of the performance position (the Glide knob)
    {25, "Osci2pan", " amount ", 0.5f, ParameterKind::ignored},
    {26, "Osci3pan", " amount ", 0.0f, ParameterKind::ignored},
    {27, "not used", " amount ", 0.0f, ParameterKind::ignored},
    {28, "TotNumOs", " num  ", 0.5f, ParameterKind::ignored},
    {29, "DetuneOs", "amount", 0.5f, ParameterKind::ignored},
    {30, "PrcInvrt", " on/off ", 0.0f, ParameterKind::applied},           // formant envelope invert (on/off button)
    {31, "ChrusMix", " amount ", 0.0f, ParameterKind::ignored},
    {32, "dontuse", "dontuse", 0.5f, ParameterKind::stored},              // no control; kept with the program
    {33, "dontuse", "dontuse", 1.0f, ParameterKind::stored},              // no control; kept with the program
    {34, "dontuse", "dontuse", 0.5f, ParameterKind::stored},              // no control; kept with the program
    {35, "dontuse", "dontuse", 0.3f, ParameterKind::stored},              // no control; kept with the program
    {36, "dontuse", "dontuse", 0.0f, ParameterKind::stored},              // kept with the program; non-zero makes the render loop ask the host for its tempo
    {37, "dontuse", "dontuse", 0.0f, ParameterKind::stored},              // no control; kept with the program
    {38, "dontuse", "dontuse", 0.0f, ParameterKind::stored},              // no control; kept with the program
    {39, "dontuse", "dontuse", 0.0f, ParameterKind::stored},              // no control; kept with the program
    {40, "ChorRate", "ch rate ", 0.0f, ParameterKind::ignored},
    {41, "ChorDpth", "ch depth", 0.0f, ParameterKind::ignored},
    {42, "FiltRate", " rate   ", 0.5f, ParameterKind::ignored},
    {43, "FiltDpth", " depth  ", 1.0f, ParameterKind::ignored},
    {44, "FiltSync", " on/off ", 0.0f, ParameterKind::ignored},
    {45, "FiltPhse", " amount ", 0.0f, ParameterKind::ignored},
    {46, "FiltCut ", " freq   ", 0.5f, ParameterKind::ignored},
    {47, "FiltReso", " amount ", 0.5f, ParameterKind::ignored},
    {48, "not used", "not used", 0.0f, ParameterKind::ignored},
    {49, "Ldelay  ", " time   ", 0.5f, ParameterKind::applied},           // left delay time (slider)
    {50, "LdelMix ", " mix    ", 0.5f, ParameterKind::applied},           // left delay mix (slider)
    {51, "LdelFdbk", "feedback", 0.5f, ParameterKind::applied},           // left delay feedback (slider)
    {52, "Sync    ", " on/off ", 0.0f, ParameterKind::applied},           // left delay tempo sync (on/off button)
    {53, "Rdelay  ", " time   ", 0.5f, ParameterKind::applied},           // right delay time (slider)
    {54, "RdelMix ", " mix    ", 0.5f, ParameterKind::applied},           // right delay mix (slider)
    {55, "RdelFdbk", "feedback", 0.5f, ParameterKind::applied},           // right delay feedback (slider)
    {56, "Sync    ", " on/off ", 0.0f, ParameterKind::applied},           // right delay tempo sync (on/off button)
    {57, "ProcFunct", "Func", 0.0f, ParameterKind::applied},              // formant type (slider)
    {58, "ProcAmoun", " Amount ", 0.5f, ParameterKind::applied},          // formant envelope amount (the Amt knob beside Glide)
    {59, "Attack", " Min/Max", 0.0f, ParameterKind::applied},             // amplitude envelope attack
    {60, "Decay", " Min/Max", 0.5f, ParameterKind::applied},              // amplitude envelope decay
    {61, "Sustain", " Min/Max", 0.5f, ParameterKind::applied},            // amplitude envelope sustain
    {62, "Releas", " Min/Max", 0.5f, ParameterKind::applied},             // amplitude envelope release
    {63, "Main Vol", " Min/Max", 0.5f, ParameterKind::applied},           // master volume (the Vol knob)
}};

constexpr bool rowsInIndexOrder() {
    for (int i = 0; i < kNumParameters; ++i)
        if (kParameters[i].index != i) return false;
    return true;
}
static_assert(rowsInIndexOrder(), "every row sits at its own index");

}  // namespace

const ParameterInfo* findParameter(int index) {
    return ParameterValues::inRange(index) ? &kParameters[index] : nullptr;
}

void float2string(float value, char* text) {
    double v = value;
    if (std::isnan(v)) return;
    const bool negative = v < 0.0;
    if (negative) v = -v;
    if (v > (negative ? 9999999.0 : 99999999.0)) return;  // infinities included

    char out[16];
    int length = 0;
    if (negative) out[length++] = '-';

    // The integer part, every digit of it.
    auto whole = static_cast<long long>(std::floor(v));
    char reversed[12];
    int digits = 0;
    do {
        reversed[digits++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole > 0);
    while (digits > 0) out[length++] = reversed[--digits];
    out[length++] = '.';

    // Decimals up to 8 characters in all. Each is the truncated remainder modulo 10 of the
    // scaled fraction, taken from the least significant end; no rounding anywhere.
    const int decimals = 8 - length;
    if (decimals > 0) {
        double rest = std::fmod(v, 1.0) * std::pow(10.0, decimals);
        for (int i = decimals - 1; i >= 0; --i) {
            if (rest <= 0.0) {
                out[length + i] = '0';
            } else {
                out[length + i] = static_cast<char>('0' + static_cast<int>(std::fmod(rest, 10.0)));
                rest /= 10.0;
            }
        }
        length += decimals;
    }
    out[length] = '\0';
    std::memcpy(text, out, static_cast<std::size_t>(length) + 1);
}

}  // namespace quelmar
