#pragma once
// The hand-off from the threads that change parameters (the host's automation, the audio
// thread's MIDI program changes) to the GUI thread, which alone touches the controls: which
// parameters changed, and whether the program name and number need showing again.
//
// Any number of threads record; one thread (the GUI thread) takes. Recording never blocks and
// never allocates, so the audio thread may record. Every member is a lock-free atomic.

#include <atomic>
#include <cstdint>

#include "engine/ParameterValues.h"

namespace quelmar {

class PendingUpdates {
public:
    // --- Any thread.
    // Parameter 0..63 changed; other indices are ignored.
    void markParameter(int index) {
        if (index >= 0 && index < kNumParameters) parameters_.fetch_or(uint64_t{1} << index, std::memory_order_release);
    }
    void markProgramName() { programName_.store(true, std::memory_order_release); }
    void markProgramPosition() { programPosition_.store(true, std::memory_order_release); }

    // --- The taking thread.
    // The parameters marked since the last take, bit i for parameter i; clears them.
    uint64_t takeParameters() { return parameters_.exchange(0, std::memory_order_acquire); }
    bool takeProgramName() { return programName_.exchange(false, std::memory_order_acquire); }
    bool takeProgramPosition() { return programPosition_.exchange(false, std::memory_order_acquire); }
    // Forgets everything recorded so far.
    void clear() {
        takeParameters();
        takeProgramName();
        takeProgramPosition();
    }

private:
    static_assert(kNumParameters <= 64, "one bit per parameter");
    std::atomic<uint64_t> parameters_{0};
    std::atomic<bool> programName_{false};
    std::atomic<bool> programPosition_{false};
    static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
};

}  // namespace quelmar
