#pragma once
// The 64 parameters as one table of rows: for each index, the name and label texts the host
// shows, the default, what setting the value does, the key and place in bank and patch files.
// Every layer reads its facts about a parameter here: the instrument core (host texts, what
// setParameter does), the files, the editor layout (through ParameterId), the hosts and tools,
// the tests. Adding a parameter means adding a ParameterId and a row.
//
// Threads: the table is constant data; every function here may run on any thread, the audio
// thread included (none allocates or blocks).
#include <array>
#include <cstdint>
#include <span>

#include "engine/ParameterValues.h"

namespace quelmar {

// What setting a parameter does.
enum class ParameterKind : uint8_t {
    applied,  // stored in the current program and the current values, then sent to the engine
    stored,   // stored in the current program and the current values only
    ignored,  // nothing: the value set at construction stays
};

struct ParameterInfo {
    int index;            // the ParameterId
    const char* name;     // host-visible name, at most 9 characters; spaces are part of the text
    const char* label;    // host-visible label, at most 8 characters
    float defaultValue;   // value in the default program (0..1)
    ParameterKind kind;
    const char* fileKey;  // the key of its line in bank and patch files
    int filePosition;     // its place among a program's values in file order (ProgramValues)
    int bankDecimals;     // decimals of its value in a bank file; 0: bank files leave it out
    const char* role;     // what it drives, with its editor control; empty when nothing

    bool inBankFile() const { return bankDecimals > 0; }
};

// The rows in index order: row i describes parameter i.
std::span<const ParameterInfo, kNumParameters> parameterTable();

// The row of a parameter index; null for indices outside 0..63 (editor tags 64..73 included).
const ParameterInfo* findParameter(int index);

// The parameter kept at a file position (0..63); the inverse of ParameterInfo::filePosition.
// Every position but 36 and 37 holds the parameter of the same index.
int parameterAtFilePosition(int position);

// Writes value as the host's display text, 8 characters for values 0 <= v < 10 ("0.500000";
// digits are truncated, not rounded: 0.7f gives "0.699999"). Larger values trade decimals for
// integer digits ("12.50000"), a minus sign counts toward the 8 ("-0.50000"); an integer part
// is never cut, so 8-digit values (and 7-digit negative ones) take 9 characters. For values
// above 99999999, below -9999999 or not a number, text is left unchanged.
// text must hold at least 10 bytes.
void float2string(float value, char* text);

}  // namespace quelmar
