// Linked into fuzz targets that build and drop objects with large arrays on every input (the
// master effects allocate about 7 MB of delay rings). Under AddressSanitizer every such array is a
// fresh mapping whose pages fault in one by one, which made construction, not the code under
// test, the cost of an input. Here array new keeps a few freed large blocks and hands them out
// again for the same size; the new-expression still value-initialises them, so every object
// starts exactly as it would from fresh memory. The blocks stay ordinary sanitizer allocations
// of their exact size, so overflows past them are still caught. Single-threaded fuzz targets only.
#include <cstddef>
#include <cstdlib>
#include <new>

#include <sanitizer/allocator_interface.h>

namespace {

constexpr std::size_t kLargeBytes = 64 * 1024;
constexpr int kSlots = 48;  // the plug-in's 16 oscillator tables twice (samples, playback) and its rings
void* slots[kSlots];
std::size_t slotBytes[kSlots];

void* takeCached(std::size_t bytes) {
    for (int i = 0; i < kSlots; ++i) {
        if (slots[i] != nullptr && slotBytes[i] == bytes) {
            void* block = slots[i];
            slots[i] = nullptr;
            return block;
        }
    }
    return nullptr;
}

bool keep(void* block) {
    const std::size_t bytes = __sanitizer_get_allocated_size(block);
    if (bytes < kLargeBytes) return false;
    for (int i = 0; i < kSlots; ++i) {
        if (slots[i] == nullptr) {
            slots[i] = block;
            slotBytes[i] = bytes;
            return true;
        }
    }
    return false;
}

}  // namespace

void* operator new[](std::size_t bytes) {
    if (bytes >= kLargeBytes)
        if (void* block = takeCached(bytes)) return block;
    if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
    throw std::bad_alloc();
}

void operator delete[](void* block) noexcept {
    if (block != nullptr && !keep(block)) std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept { operator delete[](block); }
