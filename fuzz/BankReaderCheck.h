#pragma once
// What the bank and patch reader must do with any input at all: return, leave every value in
// 0..1 and every name terminated, and - when it accepts the input - hold a bank that the writers
// turn into text it accepts again with the same names and values (to the written precision).
// Used by the fuzzer and by the unit test that replays the seed corpus and saved crashers.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "patches/BankFile.h"

namespace quelmar::fuzz {

namespace detail {

inline std::string imageFault(const BankImage& image) {
    for (int n = 0; n < kBankProgramCount; ++n) {
        if (image.names[n][kNameFieldBytes - 1] != '\0')
            return "name of entry " + std::to_string(n) + " is not terminated";
        for (int k = 0; k < kProgramValueCount; ++k) {
            const float v = image.values[n][k];
            if (!(v >= 0.0f && v <= 1.0f))
                return "value " + std::to_string(n) + "/" + std::to_string(k) + " = " +
                       std::to_string(v) + " outside 0..1";
        }
    }
    return {};
}

// Whether entry n of b holds what the writer stored from entry n of a: the same name, the bank
// values within half a unit of their last written decimal, everything else untouched.
inline std::string roundTripFault(const BankImage& a, const BankImage& b, int n, bool patchFile,
                                  const char* what) {
    if (std::strcmp(a.names[n].data(), b.names[n].data()) != 0)
        return std::string(what) + ": name of entry " + std::to_string(n) + " changed";
    for (int k = 0; k < kProgramValueCount; ++k) {
        const bool stored = bankParameterName(k) != nullptr;
        const bool nineDecimals = !patchFile && (k == 0 || k == 4 || k == 8);
        const float tolerance = !stored ? 0.0f : nineDecimals ? 1e-7f : 0.0005f + 1e-7f;
        if (!(std::fabs(a.values[n][k] - b.values[n][k]) <= tolerance))
            return std::string(what) + ": value " + std::to_string(n) + "/" + std::to_string(k) +
                   " went from " + std::to_string(a.values[n][k]) + " to " +
                   std::to_string(b.values[n][k]);
    }
    return {};
}

}  // namespace detail

// Empty when all is well, otherwise what went wrong.
inline std::string checkBankReader(std::span<const uint8_t> data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    auto image = std::make_unique<BankImage>();
    fillDefaultBankImage(*image);
    const bool loaded = readBankText(text, *image);
    if (auto fault = detail::imageFault(*image); !fault.empty()) return fault;
    if (!loaded) return {};

    auto again = std::make_unique<BankImage>();
    fillDefaultBankImage(*again);
    if (!readBankText(formatBankText(*image), *again)) return "a written bank does not load";
    for (int n = 0; n < kBankProgramCount; ++n)
        if (auto fault = detail::roundTripFault(*image, *again, n, false, "bank");
            !fault.empty())
            return fault;

    fillDefaultBankImage(*again);
    if (!readBankText(formatPatchText(image->values[0], image->names[0].data()), *again))
        return "a written patch does not load";
    return detail::roundTripFault(*image, *again, 0, true, "patch");
}

}  // namespace quelmar::fuzz
