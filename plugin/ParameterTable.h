#pragma once
// The 64 host parameters as one table: index, the name and label texts the host shows, the
// default value and what setParameter does with the index. Display texts come from
// float2string. Which engine value each applied parameter drives is the engine's mapping.
#include <cstdint>

#include "engine/ParameterValues.h"

namespace quelmar {

// What setParameter does with an index.
enum class ParameterKind : uint8_t {
    applied,  // stored in the current program and the current values, then sent to the engine
    stored,   // stored in the current program and the current values only
    ignored,  // nothing: the value set at construction stays
};

struct ParameterInfo {
    int index;
    const char* name;   // host-visible name, at most 9 characters; spaces are part of the text
    const char* label;  // host-visible label, at most 8 characters
    float defaultValue; // value in the default program
    ParameterKind kind;
};

// The row of a parameter index; null for indices outside 0..63 (editor tags 64..73 included).
const ParameterInfo* findParameter(int index);

// Writes value as the host's display text, 8 characters for values 0 <= v < 10 ("0.500000";
// digits are truncated, not rounded: 0.7f gives "0.699999"). Larger values trade decimals for
// integer digits ("12.50000"), a minus sign counts toward the 8 ("-0.50000"); an integer part
// is never cut, so 8-digit values (and 7-digit negative ones) take 9 characters. For values
// above 99999999, below -9999999 or not a number, text is left unchanged.
// text must hold at least 10 bytes.
void float2string(float value, char* text);

}  // namespace quelmar
