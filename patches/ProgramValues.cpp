#include "patches/ProgramValues.h"

#include <cstdio>
#include <cstring>

namespace quelmar {

namespace {

// File order. Every position but 36 and 37 is the parameter of the same index; those two hold
// parameters 37 and 36, whose defaults are both 0.
constexpr ProgramValues kDefaultValues = {
    0.0f, 0.0f, 0.0f, 0.0f,      //  0- 3 oscillator 1: shape, coarse, fine, volume
    0.0f, 0.0f, 0.0f, 0.0f,      //  4- 7 oscillator 2
    0.0f, 0.0f, 0.0f, 0.0f,      //  8-11 oscillator 3
    0.0f, 0.0f, 0.0f, 0.0f,      // 12-15 pitch mod rate, pitch mod depth, q, ensemble
    0.5f, 0.5f,                  // 16-17 unused
    0.5f, 0.5f, 0.5f, 0.5f,      // 18-21 formant envelope attack, decay, sustain, release
    0.5f, 0.5f,                  // 22-23 unused
    0.5f,                        // 24    glide
    0.5f, 0.0f, 0.0f,            // 25-27 unused
    0.5f, 0.5f,                  // 28-29 unused
    0.0f,                        // 30    formant envelope invert
    0.0f,                        // 31    unused
    0.5f, 1.0f, 0.5f, 0.3f,      // 32-35 stored, no control
    0.0f, 0.0f, 0.0f, 0.0f,      // 36-39 stored, no control (36 and 37 swapped, both 0)
    0.0f, 0.0f, 0.5f, 1.0f,      // 40-43 unused
    0.0f, 0.0f, 0.5f, 0.5f,      // 44-47 unused
    0.0f,                        // 48    unused
    0.5f, 0.5f, 0.5f, 0.0f,      // 49-52 left delay: time, mix, feedback, sync
    0.5f, 0.5f, 0.5f, 0.0f,      // 53-56 right delay
    0.0f, 0.5f,                  // 57-58 formant type, formant envelope amount
    0.0f, 0.5f, 0.5f, 0.5f,      // 59-62 amplitude envelope attack, decay, sustain, release
    0.5f,                        // 63    main volume
};

}  // namespace

void setNameField(NameField& field, const char* text) {
    field.fill('\0');
    if (text == nullptr) return;
    std::size_t length = 0;
    while (length < kNameFieldBytes - 1 && text[length] != '\0') ++length;
    std::memcpy(field.data(), text, length);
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
