#pragma once
// The factory bank as it is authored: one row per program in musical units (semitones, cents,
// seconds, milliseconds, note divisions, formant type numbers as the panel shows them), turned
// into the 37 normalised values a bank file stores by toProgramValues.
#include <string>

#include "patches/ProgramValues.h"

namespace quelmar::factory {

enum class Shape { Dist, Puls, Saw, Sqre };

struct Oscillator {
    Shape shape = Shape::Saw;
    int semitones = 0;      // coarse: -12..12, a multiple of 3 (others do not survive the file's
                            // three decimals exactly); add the fine tuning for other intervals
    float cents = 0.0f;     // fine: -100..100
    float volume = 0.0f;    // 0..1 (the oscillator plays at volume / 8)
};

struct Envelope {
    float attackSeconds = 0.0f;   // each segment 0..30 s
    float decaySeconds = 0.9f;
    float sustain = 1.0f;         // 0..1
    float releaseSeconds = 0.9f;
};

// A delay's length: free, in milliseconds (at 44.1 kHz), or a note division of the host tempo.
enum class Division { Free, Bar, Half, Quarter, Eighth, Sixteenth, ThirtySecond };

struct Delay {
    Division division = Division::Free;
    float milliseconds = 0.0f;  // free delays only, 0..4350
    float mix = 0.0f;           // 0 dry .. 1 only the echoes
    float feedback = 0.0f;      // 0..1
};

inline Delay freeDelay(float milliseconds, float mix, float feedback) {
    return {Division::Free, milliseconds, mix, feedback};
}
inline Delay syncedDelay(Division division, float mix, float feedback) {
    return {division, 0.0f, mix, feedback};
}

struct FactoryProgram {
    const char* name = "";          // at most 23 characters
    Oscillator osc1, osc2, osc3;
    float modRateHz = 0.0f;         // global pitch modulation, 0..10 Hz
    float modDepthSemitones = 0.0f; // 0..1
    float width = 0.0f;             // formant band width ("q"): 0 narrow .. 1 wide
    float ensemble = 0.0f;          // 0..1
    int formantType = 1;            // 1..20, as the panel numbers them
    float formantAmount = 0.5f;     // how far the formant envelope moves along the type's line
    bool invert = false;            // the formant envelope runs from the line's end back
    Envelope formantEnvelope;
    float glide = 0.5f;             // smoothing of the performance keys: 0 none .. 0.99 slow
    Envelope ampEnvelope;
    Delay left, right;
    float volume = 0.5f;            // main volume control, 0..1
};

// The 64 programs of the factory bank, program 1 first.
extern const FactoryProgram kFactoryPrograms[kBankProgramCount];

// The program's values in file order; positions a bank file leaves out hold the defaults.
// Returns false with a message in error when a row breaks a rule of the comments above.
bool toProgramValues(const FactoryProgram& program, ProgramValues& values, std::string& error);

}  // namespace quelmar::factory
