#pragma once
// The hand-off from the threads that change parameters (the host's automation, the audio
// thread's MIDI program changes) to the GUI thread, which alone touches the controls: which
// parameters changed, whether the program name and number need showing again, and the editor
// actions (tags 65-72) in the order they came.
//
// Any number of threads record; one thread (the GUI thread) takes. Recording never blocks and
// never allocates, so the audio thread may record. Every member is a lock-free atomic.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/ParameterValues.h"

namespace quelmar {

class PendingUpdates {
public:
    // Room for this many actions between two takes; more are dropped (a person presses a
    // button a few times a second, a GUI thread takes 30 times a second).
    static constexpr std::size_t kActionCapacity = 32;

    struct Action {
        int32_t tag = 0;
        float value = 0.0f;
    };

    PendingUpdates();

    // --- Any thread.
    // Parameter 0..63 changed; other indices are ignored.
    void markParameter(int index) {
        if (index >= 0 && index < kNumParameters) parameters_.fetch_or(uint64_t{1} << index, std::memory_order_release);
    }
    void markProgramName() { programName_.store(true, std::memory_order_release); }
    void markProgramPosition() { programPosition_.store(true, std::memory_order_release); }
    // Queues an action behind those already queued; false (and dropped) when the queue is full.
    bool pushAction(Action action);

    // --- The taking thread.
    // The parameters marked since the last take, bit i for parameter i; clears them.
    uint64_t takeParameters() { return parameters_.exchange(0, std::memory_order_acquire); }
    bool takeProgramName() { return programName_.exchange(false, std::memory_order_acquire); }
    bool takeProgramPosition() { return programPosition_.exchange(false, std::memory_order_acquire); }
    // The oldest queued action, if any.
    bool popAction(Action& action);
    // Forgets everything recorded so far.
    void clear();

private:
    // A bounded queue of cells with sequence numbers: a producer claims a cell by advancing
    // the tail, writes it and publishes it through the cell's sequence; the consumer reads the
    // cell once its sequence says it is full and hands it back for the next round.
    struct Cell {
        std::atomic<std::size_t> sequence{0};
        std::atomic<int32_t> tag{0};
        std::atomic<float> value{0.0f};
    };

    std::atomic<uint64_t> parameters_{0};
    std::atomic<bool> programName_{false};
    std::atomic<bool> programPosition_{false};
    std::array<Cell, kActionCapacity> cells_;
    alignas(64) std::atomic<std::size_t> tail_{0};  // next cell to claim by producers
    alignas(64) std::atomic<std::size_t> head_{0};  // next cell to read by the consumer

    static_assert((kActionCapacity & (kActionCapacity - 1)) == 0, "capacity must be a power of two");
    static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free &&
                  std::atomic<float>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
};

}  // namespace quelmar
