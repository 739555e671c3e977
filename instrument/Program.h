#pragma once
// Programs: a program is the 64 parameter values plus a name of at most 23 characters; the
// plug-in holds a bank of 64. The current program always holds what the host and the editor
// last set: setParameter writes every applied or stored value back into it.
//
// Threads: a MIDI program change reads a program on the audio thread while the GUI thread may
// be loading a bank into the same programs. Programs therefore live in one fixed array for the
// plug-in's whole life and are replaced in place: values are atomics (lock-free on every
// thread), names sit behind a small mutex that the audio thread never takes.
#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/ParameterValues.h"
#include "patches/ProgramValues.h"

namespace quelmar {

inline constexpr int kNumPrograms = 64;
inline constexpr int kMaxProgramNameLength = 23;                       // characters
inline constexpr int kProgramNameSize = kMaxProgramNameLength + 1;     // bytes with the zero

// One program's values travel to and from banks and patch files in file order
// (patches/ProgramValues.h); the parameter table says where each parameter sits.
static_assert(kProgramValueCount == kNumParameters && kBankProgramCount == kNumPrograms);

// Where a program keeps each parameter: slot s holds parameter s, except slots 31..39 and
// 50..56, which hold the parameters of this table.
namespace detail {
inline constexpr std::array<int, kNumParameters> kParameterInSlot = [] {
    std::array<int, kNumParameters> table{};
    for (int s = 0; s < kNumParameters; ++s) table[s] = s;
    constexpr int moved[][2] = {{31, 39}, {32, 31}, {33, 32}, {34, 33}, {35, 34}, {36, 35}, {37, 36}, {38, 37},
                                {39, 38}, {50, 53}, {51, 52}, {52, 56}, {53, 50}, {54, 54}, {55, 51}, {56, 55}};
    for (const auto& [slot, parameter] : moved) table[slot] = parameter;
    return table;
}();
inline constexpr std::array<int, kNumParameters> kSlotOfParameter = [] {
    std::array<int, kNumParameters> table{};
    for (int s = 0; s < kNumParameters; ++s) table[kParameterInSlot[s]] = s;
    return table;
}();
}  // namespace detail

constexpr int parameterInSlot(int slot) { return detail::kParameterInSlot[slot]; }
constexpr int slotOfParameter(int parameter) { return detail::kSlotOfParameter[parameter]; }

// One program. Not copyable: programs stay where they are and are replaced in place.
class Program {
public:
    // Every parameter at its default, name "Init".
    Program();
    // Position k of values goes to parameter parameterAtFilePosition(k); the name is cut to 23.
    Program(const ProgramValues& values, std::string_view name);
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Any thread, lock-free. Indices outside 0..63 read as 0 and are not written.
    float value(int parameter) const;
    void setValue(int parameter, float value);
    // The raw slot (see slotOfParameter); 0 outside 0..63.
    float slot(int slot) const;

    // Replaces values and name in place. Not the audio thread (takes the name lock). A reader on
    // another thread may meanwhile see some old and some new values, never freed storage.
    void assign(const ProgramValues& values, std::string_view name);
    void assign(const Program& other);
    // The values in file order.
    ProgramValues values() const;
    // Sets every parameter's value from its default.
    void setDefaults();

    // Names: not the audio thread. Texts are cut to 23 characters.
    std::string name() const;
    void copyName(char* text) const;  // writes at most kProgramNameSize bytes
    void setName(std::string_view name);
    void setName(const char* text);   // reads at most 23 characters of text

private:
    std::array<std::atomic<float>, kNumParameters> slots_;
    mutable std::mutex nameMutex_;
    char name_[kProgramNameSize] = {};
};

// The plug-in's 64 programs, index 0 to 63. Which one is current is the plug-in's matter
// (curProgram and programPosition).
class ProgramBank {
public:
    // 64 default programs named "Init".
    ProgramBank() = default;

    static constexpr bool inRange(int index) { return index >= 0 && index < kNumPrograms; }
    // index must be in 0..63.
    Program& operator[](int index) { return programs_[static_cast<std::size_t>(index)]; }
    const Program& operator[](int index) const { return programs_[static_cast<std::size_t>(index)]; }

    // Every program takes values and the name "Quelmar N", N = index + 1. Not the audio thread.
    void fillNumbered(const ProgramValues& values);

private:
    std::array<Program, kNumPrograms> programs_;
};

}  // namespace quelmar
