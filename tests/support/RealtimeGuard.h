#pragma once
// Real-time discipline checker for tests: counts heap allocations and releases and mutex locks
// made by a thread while it is marked as an audio thread.
//
// Linking the object library quelmar_realtime_guard (tests/support) into a test program replaces malloc,
// calloc, realloc, free, the aligned allocation functions, every operator new and delete, and
// pthread_mutex_lock / pthread_rwlock_rdlock / pthread_rwlock_wrlock for the whole program. The
// replacements forward to the C library and only count when the calling thread is marked, so
// all other threads run as usual. A call made inside the C++ runtime or the C library on the
// audio thread's behalf (std::string growing, printf) is counted like any other.
//
// Where a sanitizer owns these functions (AddressSanitizer, ThreadSanitizer builds) the
// replacements are left out and checkerActive() is false: tests skip instead of failing.
//
//     TEST(Realtime, RenderNeitherAllocatesNorLocks) {
//         if (!realtime::checkerActive()) GTEST_SKIP() << realtime::kInactiveReason;
//         ... build everything, start the other threads ...
//         realtime::Violations seen;
//         {
//             realtime::AudioThreadScope audio;
//             for (...) {
//                 { realtime::NotAudioWork test; events = nextEvents(); }  // the host's work
//                 plugin->dispatcher(plugin, effProcessEvents, 0, 0, events, 0.0f);
//                 plugin->processReplacing(plugin, nullptr, outputs, frames);
//             }
//             seen = audio.violations();
//         }
//         EXPECT_TRUE(seen.none()) << seen.describe();
//     }
//
// Keep test macros (EXPECT_..., SCOPED_TRACE) out of the scope: they allocate.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quelmar::test::realtime {

// What a marked thread did that an audio thread must not do.
struct Violations {
    uint64_t allocations = 0;    // malloc, calloc, realloc, aligned forms, operator new
    uint64_t deallocations = 0;  // free and operator delete of anything but null
    uint64_t locks = 0;          // pthread_mutex_lock, pthread_rwlock_rdlock / _wrlock
    // The first few calls: what was called and from where (function + offset when known).
    std::vector<std::string> where;

    bool none() const { return allocations == 0 && deallocations == 0 && locks == 0; }
    std::string describe() const;
};

// Whether this program's calls are seen (checked once, by making one allocation on a marked
// thread). False in sanitizer builds.
bool checkerActive();
inline constexpr const char* kInactiveReason =
    "the real-time checker cannot replace malloc and pthread_mutex_lock here (sanitizer build)";

// Marks the calling thread as an audio thread from construction to destruction, with its
// counts starting at zero. Scopes do not nest. Must end on the thread that began it.
class AudioThreadScope {
public:
    AudioThreadScope();
    ~AudioThreadScope();
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;

    // What the thread has done since the scope began. Call it on the same thread; building the
    // answer is not counted.
    Violations violations() const;
};

// Inside an AudioThreadScope: stops the counting for its own lifetime, for work the test does
// on the audio thread that a real host would do elsewhere (making the next events, checking
// the output). Nests.
class NotAudioWork {
public:
    NotAudioWork();
    ~NotAudioWork();
    NotAudioWork(const NotAudioWork&) = delete;
    NotAudioWork& operator=(const NotAudioWork&) = delete;
};

// Runs body on the calling thread as an audio thread and returns what it did.
template <class Body>
Violations onAudioThread(Body&& body) {
    Violations seen;
    {
        AudioThreadScope audio;
        std::forward<Body>(body)();
        seen = audio.violations();
    }
    return seen;
}

}  // namespace quelmar::test::realtime
