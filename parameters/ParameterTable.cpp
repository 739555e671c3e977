/*
 * Holds the parameter rows as compile-time data and answers lookups in them by parameter index or
 * by file position. The table that maps a file position to a parameter is derived from the rows
 * while compiling, and two static assertions stop the build if the rows are out of order or if two
 * of them claim one position. Because of these checks the lookup functions need only a range test
 * and a subscript, with no search. The number formatter stands apart from the table: it builds its
 * digits in a local buffer and touches the caller's text only once the result is complete. Nothing
 * here changes at run time, so calls may come in any order.
 */
#include "parameters/ParameterTable.h"

#include <array>
#include <cmath>
#include <cstring>

namespace quelmar {

namespace {

// index, name, label, default, kind, file key, file position, bank decimals, role
constexpr std::array<ParameterInfo, kNumParameters> kParameters = {{
    {kOsc1Shape, "Wave1   ", " amount ", 0.0f, ParameterKind::applied, "osc1 shape", 0, 9, "oscillator 1 waveform (switch)"},
    {kOsc1Coarse, "Coarse1 ", " amount ", 0.0f, ParameterKind::applied, "osc1 coarse", 1, 3, "oscillator 1 coarse tune (the Semi knob)"},
    {kOsc1Fine, "Fine1   ", " amount ", 0.0f, ParameterKind::applied, "osc1 fine", 2, 3, "oscillator 1 fine tune"},
    {kOsc1Volume, "Vol1    ", " amount ", 0.0f, ParameterKind::applied, "osc1 vol", 3, 3, "oscillator 1 volume"},
    {kOsc2Shape, "Wave2   ", " amount ", 0.0f, ParameterKind::applied, "osc2 shape", 4, 9, "oscillator 2 waveform (switch)"},
    {kOsc2Coarse, "Coarse2 ", " amount ", 0.0f, ParameterKind::applied, "osc2 coarse", 5, 3, "oscillator 2 coarse tune"},
    {kOsc2Fine, "Fine2   ", " amount ", 0.0f, ParameterKind::applied, "osc2 fine", 6, 3, "oscillator 2 fine tune"},
    {kOsc2Volume, "Vol2    ", " amount ", 0.0f, ParameterKind::applied, "osc2 vol", 7, 3, "oscillator 2 volume"},
    {kOsc3Shape, "Wave3   ", " amount ", 0.0f, ParameterKind::applied, "osc3 shape", 8, 9, "oscillator 3 waveform (switch)"},
    {kOsc3Coarse, "Coarse3 ", " amount ", 0.0f, ParameterKind::applied, "osc3 coarse", 9, 3, "oscillator 3 coarse tune"},
    {kOsc3Fine, "Fine3   ", " amount ", 0.0f, ParameterKind::applied, "osc3 fine", 10, 3, "oscillator 3 fine tune"},
    {kOsc3Volume, "Vol3    ", " amount ", 0.0f, ParameterKind::applied, "osc3 vol", 11, 3, "oscillator 3 volume"},
    {kPitchModRate, "PitcRate", " amount ", 0.0f, ParameterKind::applied, "pitch mod rate", 12, 3, "pitch modulation rate (the Mod Rate knob)"},
    {kPitchModDepth, "PitcDpth", " amount ", 0.0f, ParameterKind::applied, "pitch mod depth", 13, 3, "pitch modulation depth (the Mod Depth knob)"},
    {kFormantQ, "Q", " amount ", 0.0f, ParameterKind::applied, "q", 14, 3, "formant filter Q"},
    {kEnsemble, "dontuse", " amount ", 0.0f, ParameterKind::applied, "ensemble", 15, 3, "ensemble amount"},
    {kFilterSustain, "FltrSstn", " amount ", 0.5f, ParameterKind::ignored, "filt sustain", 16, 0, ""},
    {kFilterRelease, "FltrRles", " amount ", 0.5f, ParameterKind::ignored, "filt release", 17, 0, ""},
    {kFormantAttack, "ProcAtac", " amount ", 0.5f, ParameterKind::applied, "fenv attack", 18, 3, "formant envelope attack"},
    {kFormantDecay, "ProcDecy", " amount ", 0.5f, ParameterKind::applied, "fenv decay", 19, 3, "formant envelope decay"},
    {kFormantSustain, "ProcSust", " amount ", 0.5f, ParameterKind::applied, "fenv sustain", 20, 3, "formant envelope sustain"},
    {kFormantRelease, "ProcRlse", " amount ", 0.5f, ParameterKind::applied, "fenv release", 21, 3, "formant envelope release"},
    {kFlangerMix, "FlangMix", " amount ", 0.5f, ParameterKind::ignored, "flang mix", 22, 0, ""},
    {kFilterEnvelopeAmount, "FltEnAmn", " amount ", 0.5f, ParameterKind::ignored, "filt env amount", 23, 0, ""},
    {kGlide, "Osci1pan", " amount ", 0.5f, ParameterKind::applied, "perf porta", 24, 3, "glide: smoothing of the performance position (the Glide knob)"},
    {kUnused25, "Osci2pan", " amount ", 0.5f, ParameterKind::ignored, "not used", 25, 0, ""},
    {kUnused26, "Osci3pan", " amount ", 0.0f, ParameterKind::ignored, "not used", 26, 0, ""},
    {kUnused27, "not used", " amount ", 0.0f, ParameterKind::ignored, "not used", 27, 0, ""},
    {kTotalOscillators, "TotNumOs", " num  ", 0.5f, ParameterKind::ignored, "total num of osc", 28, 0, ""},
    {kDetuneOscillators, "DetuneOs", "amount", 0.5f, ParameterKind::ignored, "detune osc", 29, 0, ""},
    {kFormantInvert, "PrcInvrt", " on/off ", 0.0f, ParameterKind::applied, "fenv invert", 30, 3, "formant envelope invert (on/off button)"},
    {kChorusMix, "ChrusMix", " amount ", 0.0f, ParameterKind::ignored, "chor mix", 31, 0, ""},
    {kFlangerRate, "dontuse", "dontuse", 0.5f, ParameterKind::stored, "flang rate", 32, 0, "no control; kept with the program"},
    {kFlangerDepth, "dontuse", "dontuse", 1.0f, ParameterKind::stored, "flang depth", 33, 0, "no control; kept with the program"},
    {kFlangerFrequency, "dontuse", "dontuse", 0.5f, ParameterKind::stored, "flang freq", 34, 0, "no control; kept with the program"},
    {kFlangerFeedback, "dontuse", "dontuse", 0.3f, ParameterKind::stored, "flang feed", 35, 0, "no control; kept with the program"},
    {kTempoQuery, "dontuse", "dontuse", 0.0f, ParameterKind::stored, "flang sync", 37, 0, "no control; kept with the program; not 0 makes the render loop ask the host for its tempo"},
    {kFlangerPhase, "dontuse", "dontuse", 0.0f, ParameterKind::stored, "flang phase", 36, 0, "no control; kept with the program"},
    {kUnused38, "dontuse", "dontuse", 0.0f, ParameterKind::stored, "not used", 38, 0, "no control; kept with the program"},
    {kFilterBypass, "dontuse", "dontuse", 0.0f, ParameterKind::stored, "filt bypass", 39, 0, "no control; kept with the program"},
    {kChorusRate, "ChorRate", "ch rate ", 0.0f, ParameterKind::ignored, "chor rate", 40, 0, ""},
    {kChorusDepth, "ChorDpth", "ch depth", 0.0f, ParameterKind::ignored, "chor depth", 41, 0, ""},
    {kFilterLfoRate, "FiltRate", " rate   ", 0.5f, ParameterKind::ignored, "filt lfo rate", 42, 0, ""},
    {kFilterLfoDepth, "FiltDpth", " depth  ", 1.0f, ParameterKind::ignored, "filt lfo depth", 43, 0, ""},
    {kFilterLfoSync, "FiltSync", " on/off ", 0.0f, ParameterKind::ignored, "filt lfo sync", 44, 0, "its value at construction makes the render loop ask the host for its tempo"},
    {kFilterLfoPhase, "FiltPhse", " amount ", 0.0f, ParameterKind::ignored, "filt lfo phase", 45, 0, ""},
    {kFilterCutoff, "FiltCut ", " freq   ", 0.5f, ParameterKind::ignored, "filt cutoff", 46, 0, ""},
    {kFilterResonance, "FiltReso", " amount ", 0.5f, ParameterKind::ignored, "filt resonance", 47, 0, ""},
    {kUnused48, "not used", "not used", 0.0f, ParameterKind::ignored, "not used", 48, 0, ""},
    {kLeftDelayTime, "Ldelay  ", " time   ", 0.5f, ParameterKind::applied, "ldel time", 49, 3, "left delay time (slider)"},
    {kLeftDelayMix, "LdelMix ", " mix    ", 0.5f, ParameterKind::applied, "ldel mix", 50, 3, "left delay mix (slider)"},
    {kLeftDelayFeedback, "LdelFdbk", "feedback", 0.5f, ParameterKind::applied, "ldel feed", 51, 3, "left delay feedback (slider)"},
    {kLeftDelaySync, "Sync    ", " on/off ", 0.0f, ParameterKind::applied, "ldel sync", 52, 3, "left delay tempo sync (on/off button)"},
    {kRightDelayTime, "Rdelay  ", " time   ", 0.5f, ParameterKind::applied, "rdel time", 53, 3, "right delay time (slider)"},
    {kRightDelayMix, "RdelMix ", " mix    ", 0.5f, ParameterKind::applied, "rdel mix", 54, 3, "right delay mix (slider)"},
    {kRightDelayFeedback, "RdelFdbk", "feedback", 0.5f, ParameterKind::applied, "rdel feed", 55, 3, "right delay feedback (slider)"},
    {kRightDelaySync, "Sync    ", " on/off ", 0.0f, ParameterKind::applied, "rdel sync", 56, 3, "right delay tempo sync (on/off button)"},
    {kFormantType, "ProcFunct", "Func", 0.0f, ParameterKind::applied, "fenv function", 57, 3, "formant type (slider)"},
    {kFormantAmount, "ProcAmoun", " Amount ", 0.5f, ParameterKind::applied, "fenv amount", 58, 3, "formant envelope amount (the Amt knob beside Glide)"},
    {kAmpAttack, "Attack", " Min/Max", 0.0f, ParameterKind::applied, "amp attack", 59, 3, "amplitude envelope attack"},
    {kAmpDecay, "Decay", " Min/Max", 0.5f, ParameterKind::applied, "amp decay", 60, 3, "amplitude envelope decay"},
    {kAmpSustain, "Sustain", " Min/Max", 0.5f, ParameterKind::applied, "amp sustain", 61, 3, "amplitude envelope sustain"},
    {kAmpRelease, "Releas", " Min/Max", 0.5f, ParameterKind::applied, "amp release", 62, 3, "amplitude envelope release"},
    {kVolume, "Main Vol", " Min/Max", 0.5f, ParameterKind::applied, "volume", 63, 3, "master volume (the Vol knob)"},
}};

// Lookups subscript kParameters directly with a parameter index, so a row in the wrong place would
// hand out another parameter's name, kind and default. A row left out at the end is caught too:
// the array fills it with zeros, and index 0 does not match its place.
constexpr bool rowsInIndexOrder() {
    for (int i = 0; i < kNumParameters; ++i)
        if (kParameters[i].index != i) return false;
    return true;
}
static_assert(rowsInIndexOrder(), "every row sits at its own index");

// Inverts the filePosition column at compile time. The rows of indices 36 and 37 name each other's
// position, so entry 37 holds 36 and entry 36 holds 37.
constexpr std::array<int, kNumParameters> kParameterAtPosition = [] {
    std::array<int, kNumParameters> table{};
    // The array starts as zeros, but 0 is a valid parameter index, so unfilled entries need a
    // value that no row can have.
    for (auto& entry : table) entry = -1;
    // A filePosition outside the array is an error in constant evaluation and stops the build
    // here. A position used twice is not: the later row overwrites the earlier one, and the check
    // below finds the gap that this leaves.
    for (const ParameterInfo& row : kParameters) table[row.filePosition] = row.index;
    return table;
}();

// There are as many rows as positions, so looking for gaps is enough: if two rows share a
// position, some other position stays at -1.
constexpr bool positionsArePermutation() {
    for (int parameter : kParameterAtPosition)
        if (parameter < 0) return false;
    return true;
}
static_assert(positionsArePermutation(), "every file position holds exactly one parameter");

}  // namespace

// The span views the constant array itself, so it and pointers into it stay valid for the whole
// run and nothing has to be freed.
std::span<const ParameterInfo, kNumParameters> parameterTable() { return kParameters; }

// Returns -1 only for a position out of range, since the assertion above rules out empty entries.
// Test the result before using it as a subscript.
int parameterAtFilePosition(int position) {
    return ParameterValues::inRange(position) ? kParameterAtPosition[position] : -1;
}

// Takes a parameter index, not a file position; the two differ for 36 and 37. The range test comes
// before the subscript, and the returned row belongs to the constant table.
const ParameterInfo* findParameter(int index) {
    return ParameterValues::inRange(index) ? &kParameters[index] : nullptr;
}

void float2string(float value, char* text) {
    // Widening to double is exact, so the digits below are those of the float's true value: 0.7f
    // is really 0.69999998..., hence the nines.
    double v = value;
    // A NaN fails every comparison, so the range test below would let it through to the integer
    // conversion, which is undefined for it.
    if (std::isnan(v)) return;
    const bool negative = v < 0.0;
    if (negative) v = -v;
    // The limits keep the integer part to 8 digits, or 7 after a minus sign. With the point and
    // the terminator that makes at most 10 bytes, the size the caller must provide.
    if (v > (negative ? 9999999.0 : 99999999.0)) return;  // infinities included

    char out[16];
    int length = 0;
    if (negative) out[length++] = '-';

    // The integer part, every digit of it.
    auto whole = static_cast<long long>(std::floor(v));
    char reversed[12];
    int digits = 0;
    // Digits come out lowest first, so 12 is collected as '2', '1' and copied back in reverse. The
    // body runs before the test so that a value below 1 still gets its single '0'.
    do {
        reversed[digits++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole > 0);
    while (digits > 0) out[length++] = reversed[--digits];
    out[length++] = '.';

    // Decimals up to 8 characters in all. Each is the truncated remainder modulo 10 of the
    // scaled fraction, taken from the least significant end; no rounding anywhere.
    const int decimals = 8 - length;
    // Zero for "1234567." and -1 for "12345678.", so long numbers end with the point and have no
    // decimals.
    if (decimals > 0) {
        // Shifts the wanted decimals in front of the point. For 12.5 the text so far is "12.",
        // which leaves 5 decimals, and rest becomes 50000.
        double rest = std::fmod(v, 1.0) * std::pow(10.0, decimals);
        for (int i = decimals - 1; i >= 0; --i) {
            if (rest <= 0.0) {
                out[length + i] = '0';
            } else {
                // The cast drops the fraction. For 0.7f, rest starts near 699999.988, so the last
                // place gets 9 from 9.988, and the sixth step gets 6 from 6.9999....
                out[length + i] = static_cast<char>('0' + static_cast<int>(std::fmod(rest, 10.0)));
                // rest keeps its fraction and is not floored. Once it falls below 1 the remaining
                // places become '0', which gives 0.05f its leading zero in "0.050000".
                rest /= 10.0;
            }
        }
        length += decimals;
    }
    out[length] = '\0';
    // Copies the terminator as well. This is the only write to text, so the early returns above
    // leave the caller's old contents whole.
    std::memcpy(text, out, static_cast<std::size_t>(length) + 1);
}

}  // namespace quelmar
