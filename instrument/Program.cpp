/*
 * Keeps programs as 64 atomic values plus a short name, and moves them between three orders:
 * parameter index, storage slot and file position. Access by parameter goes through value and
 * setValue, which turn an index into a slot; both assign forms and values() add the step from file
 * position to index. Value access takes no lock, while the name functions take the mutex, so a
 * program's values and name are never replaced as one atomic step.
 */
#include "instrument/Program.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "parameters/ParameterTable.h"

namespace quelmar {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;

// Counts how often each parameter occurs. If slot 32 also held 39, seen[39] would be 2 and
// seen[31] 0, and the build would stop.
constexpr bool slotsArePermutation() {
    std::array<int, kNumParameters> seen{};
    for (int s = 0; s < kNumParameters; ++s) ++seen[parameterInSlot(s)];
    for (int count : seen)
        if (count != 1) return false;
    return true;
}
static_assert(slotsArePermutation(), "every parameter has exactly one slot");
}  // namespace

Program::Program() {
    setDefaults();
    setName("Init");
}

Program::Program(const ProgramValues& values, std::string_view name) {
    assign(values, name);
}

float Program::value(int parameter) const {
    return ParameterValues::inRange(parameter) ? slots_[slotOfParameter(parameter)].load(kRelaxed) : 0.0f;
}

// Parameter 39, for example, is stored in slot 31.
void Program::setValue(int parameter, float value) {
    if (ParameterValues::inRange(parameter)) slots_[slotOfParameter(parameter)].store(value, kRelaxed);
}

float Program::slot(int slot) const {
    return ParameterValues::inRange(slot) ? slots_[slot].load(kRelaxed) : 0.0f;
}

void Program::assign(const ProgramValues& values, std::string_view name) {
    for (int k = 0; k < kNumParameters; ++k) setValue(parameterAtFilePosition(k), values[k]);
    setName(name);
}

void Program::assign(const Program& other) {
    if (&other == this) return;
    // name() returns a copy and releases the other program's mutex before this one's is taken, so
    // two programs assigned to each other cannot deadlock.
    assign(other.values(), other.name());
}

ProgramValues Program::values() const {
    ProgramValues out{};
    for (int k = 0; k < kNumParameters; ++k) out[k] = value(parameterAtFilePosition(k));
    return out;
}

void Program::setDefaults() {
    for (int p = 0; p < kNumParameters; ++p) setValue(p, findParameter(p)->defaultValue);
}

std::string Program::name() const {
    std::lock_guard lock(nameMutex_);
    return name_;
}

void Program::copyName(char* text) const {
    std::lock_guard lock(nameMutex_);
    std::memcpy(text, name_, std::strlen(name_) + 1);
}

void Program::setName(std::string_view name) {
    const std::size_t length = std::min<std::size_t>(name.size(), kMaxProgramNameLength);
    std::lock_guard lock(nameMutex_);
    std::memcpy(name_, name.data(), length);
    name_[length] = '\0';
}

void Program::setName(const char* text) {
    // strnlen stops at 23, so a longer text needs no terminator within that reach.
    setName(std::string_view(text, text ? strnlen(text, kMaxProgramNameLength) : 0));
}

void ProgramBank::fillNumbered(const ProgramValues& values) {
    for (int i = 0; i < kNumPrograms; ++i) {
        char name[kProgramNameSize];
        std::snprintf(name, sizeof name, "Quelmar %d", i + 1);
        programs_[static_cast<std::size_t>(i)].assign(values, name);
    }
}

}  // namespace quelmar
