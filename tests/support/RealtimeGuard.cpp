/*
 * Counts heap and lock calls per thread by defining the C and C++ entry points itself. Each
 * replacement passes its name and its caller's address to a common recorder, which does nothing
 * unless the thread is marked and not paused, and then forwards to the real function. The scope
 * objects merely switch fields of a thread-local record, so no synchronisation is needed between
 * threads. Turning addresses into text allocates, so it is put off until the results are asked
 * for, with counting paused. Under the sanitizers or without glibc the replacements are compiled
 * out, while the scopes still work and report nothing.
 */
#include "tests/support/RealtimeGuard.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <cxxabi.h>
#include <dlfcn.h>
#include <pthread.h>

// The replacements need glibc's own entry points and must stay out of the sanitizers' way.
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUELMAR_REALTIME_REPLACE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QUELMAR_REALTIME_REPLACE 0
#endif
#endif
#ifndef QUELMAR_REALTIME_REPLACE
// Reached when no branch above has chosen 0.
#define QUELMAR_REALTIME_REPLACE 1
#endif

namespace quelmar::test::realtime {
namespace {

// Selects the counter in note(). A realloc goes under Allocation alone, even when it moves the
// block.
enum class Kind { Allocation, Release, Lock };

// Calls past this number are still counted but leave no name or address. The fixed size lets
// note() record without allocating.
constexpr int kRememberedCalls = 8;

// Plain data with no constructors, so it can be zeroed at compile time, copied as a snapshot and
// reset by assignment. The names in what are string literals, so keeping the bare pointers is
// enough.
struct ThreadState {
    bool audio;
    int paused;
    uint64_t allocations;
    uint64_t deallocations;
    uint64_t locks;
    int remembered;
    const char* what[kRememberedCalls];
    void* caller[kRememberedCalls];
};

// Initial-exec TLS of the program itself: reaching it never allocates, even on a new thread.
__attribute__((tls_model("initial-exec"))) constinit thread_local ThreadState state{};

// Runs inside malloc and the lock functions, so it must not allocate or lock itself, or it would
// call itself again. It is unused when the replacements are compiled out, hence the attribute.
[[maybe_unused]] inline void note(Kind kind, const char* what, void* caller) {
    ThreadState& s = state;
    if (!s.audio || s.paused != 0) return;
    switch (kind) {
        case Kind::Allocation: ++s.allocations; break;
        case Kind::Release: ++s.deallocations; break;
        case Kind::Lock: ++s.locks; break;
    }
    if (s.remembered < kRememberedCalls) {
        s.what[s.remembered] = what;
        s.caller[s.remembered] = caller;
        ++s.remembered;
    }
}

// "function+0x12 in file" for a code address when the dynamic symbol table names it, else
// "file+0x1234", which addr2line -Cfe file 0x1234 turns into a function and a line.
std::string placeOf(void* address) {
    // dladdr can succeed without finding a symbol, which leaves dli_sname null; that case is
    // handled by the file offset at the end.
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "an unknown place";
    char offset[32];
    if (info.dli_sname != nullptr) {
        int status = -1;
        // The demangler returns a malloc'ed string, or null for a plain C name, in which case the
        // raw symbol is used. The copy into place comes before the free.
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        std::string place = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
        std::free(demangled);
        std::snprintf(offset, sizeof offset, "+0x%tx",
                      static_cast<const char*>(address) - static_cast<const char*>(info.dli_saddr));
        return place + offset + " in " + info.dli_fname;
    }
    std::snprintf(offset, sizeof offset, "+0x%tx",
                  static_cast<const char*>(address) - static_cast<const char*>(info.dli_fbase));
    return info.dli_fname + std::string(offset);
}

}  // namespace

// The totals can exceed the number of lines listed, as the list stops at kRememberedCalls.
std::string Violations::describe() const {
    std::string text = std::to_string(allocations) + " allocations, " +
                       std::to_string(deallocations) + " releases, " + std::to_string(locks) +
                       " locks on the audio thread";
    for (const std::string& call : where) text += "\n  " + call;
    return text;
}

bool checkerActive() {
#if QUELMAR_REALTIME_REPLACE
    // The probe runs once per program, on whichever thread asks first, and later calls return the
    // stored answer.
    static const bool active = [] {
        // The thread's record is borrowed for the probe and put back afterwards, so asking within
        // a scope does not disturb its counts. Starting from a cleared record also removes any
        // pause that would hide the probe.
        const ThreadState saved = state;
        state = ThreadState{};
        state.audio = true;
        // Through volatile pointers, so the compiler cannot drop the pair.
        void* (*volatile allocate)(std::size_t) = &std::malloc;
        void (*volatile release)(void*) = &std::free;
        release(allocate(16));
        // Exactly one of each is expected, which also shows that forwarding does not count a call
        // twice.
        const bool seen = state.allocations == 1 && state.deallocations == 1;
        state = saved;
        return seen;
    }();
    return active;
#else
    return false;
#endif
}

AudioThreadScope::AudioThreadScope() {
    (void)checkerActive();  // its own first-time work is not the audio thread's
    // Clears everything, including the pause depth. A second scope on the same thread would
    // therefore erase the first one's counts, and its end would unmark the thread.
    state = ThreadState{};
    state.audio = true;
}

// The counts are lost here, so violations() has to be called before the scope ends.
AudioThreadScope::~AudioThreadScope() { state = ThreadState{}; }

Violations AudioThreadScope::violations() const {
    // Copied first, so the strings built below come from a fixed set of values. The pause then
    // keeps their allocations out of the live record, and a later call still sees only the
    // thread's own work.
    const ThreadState snapshot = state;
    NotAudioWork building;
    Violations seen;
    seen.allocations = snapshot.allocations;
    seen.deallocations = snapshot.deallocations;
    seen.locks = snapshot.locks;
    for (int i = 0; i < snapshot.remembered; ++i)
        seen.where.push_back(std::string(snapshot.what[i]) + " from " + placeOf(snapshot.caller[i]));
    return seen;
}

// A depth and not a flag, so that the end of an inner pause does not resume counting while an
// outer one is still alive.
NotAudioWork::NotAudioWork() { ++state.paused; }
NotAudioWork::~NotAudioWork() { --state.paused; }

}  // namespace quelmar::test::realtime

#if QUELMAR_REALTIME_REPLACE

// ---------------------------------------------------------------------------------------------
// The replacements. Each counts, then forwards to the C library's own allocator or lock.

extern "C" {
// glibc's own names for its allocator. Calling malloc from the replacement would recurse, and
// looking the function up with dlsym could itself allocate.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

using quelmar::test::realtime::Kind;
using quelmar::test::realtime::note;

// A macro because it has to expand in the replacement's own body: inside a helper function the
// return address could be that of the replacement and not of the code that called it.
#define QUELMAR_CALLER __builtin_return_address(0)

// Shared by the throwing forms of operator new. It calls glibc directly, so an allocation is noted
// once, as operator new, and not again as malloc.
void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    // operator new must return a non-null pointer even for size 0.
    if (size == 0) size = 1;
    for (;;) {
        void* block = alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, size)
                                                            : __libc_malloc(size);
        if (block != nullptr) return block;
        // The standard protocol: the handler may release memory, in which case the loop tries
        // again, or leave by throwing or ending the program. It is fetched anew each round, since
        // a handler may install another one.
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

// Finds the next definition of name after this one in the library search order and keeps it in
// slot. Threads arriving together may each do the lookup, but they store the same pointer, so
// relaxed order is enough.
template <class Function>
Function realFunction(std::atomic<Function>& slot, const char* name) {
    Function function = slot.load(std::memory_order_relaxed);
    if (function == nullptr) {
        function = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
        // Without the real lock there is nothing to forward to, and returning would let the caller
        // go on unlocked.
        if (function == nullptr) std::abort();
        slot.store(function, std::memory_order_relaxed);
    }
    return function;
}

using MutexLock = int (*)(pthread_mutex_t*);
using RwLock = int (*)(pthread_rwlock_t*);
// Initialised at compile time, so a lock taken by another object's constructor before main already
// finds a valid null here.
std::atomic<MutexLock> realMutexLock{nullptr};
std::atomic<RwLock> realReadLock{nullptr};
std::atomic<RwLock> realWriteLock{nullptr};

}  // namespace

extern "C" {

// Noted before forwarding, as in the other replacements, so a failed request counts as well.
void* malloc(std::size_t size) noexcept {
    note(Kind::Allocation, "malloc", QUELMAR_CALLER);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    note(Kind::Allocation, "calloc", QUELMAR_CALLER);
    return __libc_calloc(count, size);
}

// One allocation whatever happens to the block, whether it grows in place, moves or is new.
void* realloc(void* block, std::size_t size) noexcept {
    note(Kind::Allocation, "realloc", QUELMAR_CALLER);
    return __libc_realloc(block, size);
}

void free(void* block) noexcept {
    // Freeing null does no work, so it is not counted, though it is still forwarded.
    if (block != nullptr) note(Kind::Release, "free", QUELMAR_CALLER);
    __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    note(Kind::Allocation, "memalign", QUELMAR_CALLER);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    note(Kind::Allocation, "aligned_alloc", QUELMAR_CALLER);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept {
    note(Kind::Allocation, "posix_memalign", QUELMAR_CALLER);
    // The alignment must be a multiple of the pointer size and a power of two: 24 passes the first
    // test on a 64-bit system, but 24 & 23 is 16, so it gives EINVAL. Errors are returned and
    // errno is not the channel; *result is written only on success.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *result = block;
    return 0;
}

// Counted even if the mutex is free at that moment, as it could be held the next time.
// std::mutex::lock arrives here too.
int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    note(Kind::Lock, "pthread_mutex_lock", QUELMAR_CALLER);
    return realFunction(realMutexLock, "pthread_mutex_lock")(mutex);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept {
    note(Kind::Lock, "pthread_rwlock_rdlock", QUELMAR_CALLER);
    return realFunction(realReadLock, "pthread_rwlock_rdlock")(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept {
    note(Kind::Lock, "pthread_rwlock_wrlock", QUELMAR_CALLER);
    return realFunction(realWriteLock, "pthread_rwlock_wrlock")(lock);
}

}  // extern "C"

// Alignment 0 selects the plain malloc path in allocateOrThrow.
void* operator new(std::size_t size) {
    note(Kind::Allocation, "operator new", QUELMAR_CALLER);
    return allocateOrThrow(size, 0);
}
void* operator new[](std::size_t size) {
    note(Kind::Allocation, "operator new[]", QUELMAR_CALLER);
    return allocateOrThrow(size, 0);
}
// The compiler picks this form for types aligned more strictly than the default new guarantees.
// Alignments up to that of max_align_t still take the malloc path.
void* operator new(std::size_t size, std::align_val_t alignment) {
    note(Kind::Allocation, "operator new", QUELMAR_CALLER);
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    note(Kind::Allocation, "operator new[]", QUELMAR_CALLER);
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
// The nothrow forms report failure as null after a single attempt, without calling the new
// handler.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    note(Kind::Allocation, "operator new", QUELMAR_CALLER);
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    note(Kind::Allocation, "operator new[]", QUELMAR_CALLER);
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    note(Kind::Allocation, "operator new", QUELMAR_CALLER);
    return __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    note(Kind::Allocation, "operator new[]", QUELMAR_CALLER);
    return __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}

namespace {
// The common end of the delete forms. Blocks from __libc_malloc and __libc_memalign both go back
// through __libc_free, so the size and alignment arguments are not needed. Null returns early and
// is not counted.
inline void release(void* block, const char* what, void* caller) {
    if (block == nullptr) return;
    note(Kind::Release, what, caller);
    __libc_free(block);
}
}  // namespace

// The caller's address is taken here and passed down, so a report names the code that deleted the
// block and not release().
void operator delete(void* block) noexcept { release(block, "operator delete", QUELMAR_CALLER); }
void operator delete[](void* block) noexcept { release(block, "operator delete[]", QUELMAR_CALLER); }
void operator delete(void* block, std::size_t) noexcept { release(block, "operator delete", QUELMAR_CALLER); }
void operator delete[](void* block, std::size_t) noexcept { release(block, "operator delete[]", QUELMAR_CALLER); }
void operator delete(void* block, std::align_val_t) noexcept { release(block, "operator delete", QUELMAR_CALLER); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block, "operator delete[]", QUELMAR_CALLER); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block, "operator delete", QUELMAR_CALLER); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block, "operator delete[]", QUELMAR_CALLER); }
// The nothrow forms run when a constructor throws inside a new (std::nothrow) expression.
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block, "operator delete", QUELMAR_CALLER); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block, "operator delete[]", QUELMAR_CALLER); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block, "operator delete", QUELMAR_CALLER); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block, "operator delete[]", QUELMAR_CALLER); }

#endif  // QUELMAR_REALTIME_REPLACE
