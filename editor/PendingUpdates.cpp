/*
 * Passes tagged values from several producer threads to one consumer through a fixed ring, without
 * locks. Each cell's sequence tells whose turn it is: a push needs it equal to its position and
 * leaves position + 1, and a pop then moves it on by the capacity for the next round.
 */
#include "editor/PendingUpdates.h"

namespace quelmar {

PendingUpdates::PendingUpdates() {
    for (std::size_t i = 0; i < kActionCapacity; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
}

bool PendingUpdates::pushAction(Action action) {
    std::size_t position = tail_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[position & (kActionCapacity - 1)];
        const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
        // Were the capacity 8, position 8 would reuse cell 0: sequence 1 while unread (lag -7), 8
        // once popped (lag 0).
        const auto lag = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position);
        if (lag == 0) {
            // The cell is free for this round: claim it, unless another producer was faster.
            if (tail_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                cell.tag.store(action.tag, std::memory_order_relaxed);
                cell.value.store(action.value, std::memory_order_relaxed);
                // Stored last, with release, so a consumer that sees it also sees tag and value.
                cell.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        } else if (lag < 0) {
            return false;  // the consumer has not read this cell's previous round: full
        } else {
            position = tail_.load(std::memory_order_relaxed);
        }
    }
}

bool PendingUpdates::popAction(Action& action) {
    const std::size_t position = head_.load(std::memory_order_relaxed);
    Cell& cell = cells_[position & (kActionCapacity - 1)];
    // Also taken when a producer has claimed the cell but not yet published it.
    if (cell.sequence.load(std::memory_order_acquire) != position + 1) return false;  // empty
    action.tag = cell.tag.load(std::memory_order_relaxed);
    action.value = cell.value.load(std::memory_order_relaxed);
    head_.store(position + 1, std::memory_order_relaxed);
    cell.sequence.store(position + kActionCapacity, std::memory_order_release);
    return true;
}

// Pops actions, so it belongs on the consumer's thread.
void PendingUpdates::clear() {
    takeParameters();
    takeProgramName();
    takeProgramPosition();
    Action ignored;
    while (popAction(ignored)) {
    }
}

}  // namespace quelmar
