/*
 * Builds the default values once from the parameter table and hands them out, alone or as a whole
 * bank of copies, and converts names to and from their fixed-size fields.
 */
#include "patches/ProgramValues.h"

#include <cstdio>
#include <cstring>

#include "parameters/ParameterTable.h"

namespace quelmar {

namespace {

// Filled during static initialisation, so parameterTable() must already work then. A position that
// no row names stays 0.
const ProgramValues kDefaultValues = [] {
    ProgramValues values{};
    for (const ParameterInfo& row : parameterTable()) values[row.filePosition] = row.defaultValue;
    return values;
}();

}  // namespace

void setNameField(NameField& field, const char* text) {
    // Zeroing first supplies the terminator, since at most 63 bytes are copied over it; text must
    // therefore not point into field.
    field.fill('\0');
    if (text == nullptr) return;
    std::size_t length = 0;
    while (length < kNameFieldBytes - 1 && text[length] != '\0') ++length;
    std::memcpy(field.data(), text, length);
}

std::string_view nameFieldText(const NameField& field) {
    return {field.data(), strnlen(field.data(), field.size())};
}

const ProgramValues& defaultProgramValues() { return kDefaultValues; }

void fillDefaultBankImage(BankImage& image) {
    for (int n = 0; n < kBankProgramCount; ++n) {
        image.values[n] = kDefaultValues;
        image.names[n].fill('\0');
        std::snprintf(image.names[n].data(), kNameFieldBytes, "Quelmar %d", n + 1);
    }
}

}  // namespace quelmar
