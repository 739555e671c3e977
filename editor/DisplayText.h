#pragma once
// The texts of the editor's value displays and the stepping of the program position by the
// arrow buttons. Plain functions of a value: no window, no plug-in; any thread.
//
// Each text function takes a value (normally 0..1) and a buffer of at least kDisplayTextSize
// bytes, and writes a zero-terminated text of at most kDisplayTextSize - 1 characters. A
// function that has no text for a value leaves the buffer untouched (the display then shows
// nothing, never stale or uninitialised bytes: the toolkit hands over a zero-filled buffer).

#include <array>
#include <cstddef>

namespace quelmar {

inline constexpr std::size_t kDisplayTextSize = 64;

// Length of each delay line in samples: a delay time of 1 is this many samples.
inline constexpr float kDelayLineSamples = 192000.0f;

// The delay time in seconds at the sample rate, two decimals ("%1.2f"): value x 192000 / rate.
// At 44100 Hz, 1 gives "4.35" and 0.5 gives "2.18".
void delayTimeSecondsText(float value, float sampleRateHz, char* text);

// The note division of a tempo-synchronised delay, in eighths of the range from the top:
// " 1" from 0.875, then "/2", "/4", "/8", "/16", "/32", "/64", and "/128" below 0.125.
void delayDivisionText(float value, char* text);

// Whole percent, truncated toward zero: 0.999 gives "99", 1 gives "100".
void percentText(float value, char* text);

// The program number 1 to 64 of a program position (index / 64), for positions exactly on the
// 1/64 grid; nothing for any other value.
void programNumberText(float position, char* text);

// The formant type's name with its number, k = trunc(value x 19.1): " 1 Bass A to Bass E" for
// k = 0 up to "20 Shifted Countertenor E" for k = 19 (value 1); nothing for any other k.
void formantTypeText(float value, char* text);

// The names come from the engine's formant-type table (engine/FormantFilter.h), each after its
// number right-aligned in two characters.

// The position of the next program: (i + 1) / 64 for a position i / 64, staying at 63 / 64
// (program 64 does not wrap to program 1); 0 for a position off the 1/64 grid.
float nextProgramPosition(float position);
// The position of the previous program: (i - 1) / 64 for a position i / 64, staying at 0
// (program 1 does not wrap to program 64); 0 for a position off the 1/64 grid.
float previousProgramPosition(float position);

// The program index of a position: trunc(position x 64 + 0.1).
int programIndexOfPosition(float position);

}  // namespace quelmar
