#pragma once
// The forms in which programs travel between the plug-in and bank or patch files.
#include <array>
#include <cstddef>
#include <string_view>

#include "engine/ParameterValues.h"

namespace quelmar {

inline constexpr int kProgramValueCount = kNumParameters;  // values in one program
inline constexpr int kBankProgramCount = 64;    // programs in one bank
inline constexpr std::size_t kNameFieldBytes = 64;  // a name field: 63 bytes of text + NUL

// The 64 values of one program in file order, normalised 0..1.
//
// Where each parameter sits is its row's filePosition in the parameter table
// (parameters/ParameterTable.h): every position but 36 and 37 holds the parameter of the same
// index. Programs are copied into and out of this form through that column; code in patches/
// only ever sees file order.
using ProgramValues = std::array<float, kProgramValueCount>;

// One program name as stored in a BankImage: a NUL-terminated byte string of at most 63 bytes.
using NameField = std::array<char, kNameFieldBytes>;

// The exchange form between files and programs: entry n of both arrays is program n.
// Plain data; about 20 KB, so prefer the heap or a long-lived object over a deep stack.
struct BankImage {
    std::array<ProgramValues, kBankProgramCount> values{};
    std::array<NameField, kBankProgramCount> names{};
};

// Copies text into field, cut to 63 bytes, always NUL-terminated; the rest of the field is
// zeroed. A null text gives the empty name.
void setNameField(NameField& field, const char* text);
// The text of a field: up to its first NUL, or all 64 bytes when it holds none.
std::string_view nameFieldText(const NameField& field);

// The default value of every parameter, in file order (the parameter table's defaults).
const ProgramValues& defaultProgramValues();

// Fills image with the bank the plug-in starts from when no default bank file can be read:
// 64 copies of the default values, named "Quelmar 1" to "Quelmar 64".
void fillDefaultBankImage(BankImage& image);

}  // namespace quelmar
