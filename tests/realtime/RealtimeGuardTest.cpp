// The checker itself: it sees what a marked thread does, and only that.
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quelmar::test {
namespace {

// Keeps the compiler from proving an allocation unused and dropping it.
void* volatile sink = nullptr;

#define QUELMAR_NEED_CHECKER() \
    if (!realtime::checkerActive()) GTEST_SKIP() << realtime::kInactiveReason

TEST(RealtimeGuard, SeesAllocationsReleasesAndLocksOnTheMarkedThread) {
    QUELMAR_NEED_CHECKER();
    std::mutex mutex;
    const realtime::Violations seen = realtime::onAudioThread([&] {
        sink = new int(1);
        delete static_cast<int*>(sink);
        std::string grown(100, 'x');
        sink = grown.data();
        std::lock_guard<std::mutex> hold(mutex);
    });
    EXPECT_GE(seen.allocations, 2u);
    EXPECT_GE(seen.deallocations, 2u);
    EXPECT_EQ(seen.locks, 1u);
    ASSERT_FALSE(seen.where.empty());
    EXPECT_EQ(seen.where.front().rfind("operator new from ", 0), 0u) << seen.describe();
    EXPECT_NE(seen.where.front().find("realtime_tests+0x"), std::string::npos)
        << "reports give the place of each call:\n" << seen.describe();
}

TEST(RealtimeGuard, OtherThreadsAndTheTestsOwnWorkAreNotCounted) {
    QUELMAR_NEED_CHECKER();
    std::atomic<bool> started{false}, done{false};
    std::mutex mutex;
    const realtime::Violations seen = realtime::onAudioThread([&] {
        std::optional<realtime::NotAudioWork> starting(std::in_place);  // the test's thread
        std::thread busy([&] {
            started = true;
            for (int i = 0; i < 1000; ++i) {
                std::lock_guard<std::mutex> hold(mutex);
                sink = std::make_unique<std::vector<int>>(100).release();
                delete static_cast<std::vector<int>*>(sink);
            }
            done = true;
        });
        starting.reset();
        {
            realtime::NotAudioWork test;
            sink = std::make_unique<int>(5).release();
            delete static_cast<int*>(sink);
        }
        while (!done.load()) {
        }
        realtime::NotAudioWork joining;  // thread bookkeeping is the test's, not the audio's
        busy.join();
    });
    EXPECT_TRUE(started);
    EXPECT_TRUE(seen.none()) << seen.describe();
}

TEST(RealtimeGuard, CountingStopsWhenTheScopeEnds) {
    QUELMAR_NEED_CHECKER();
    { realtime::AudioThreadScope audio; }
    sink = std::make_unique<int>(5).release();
    delete static_cast<int*>(sink);
    realtime::AudioThreadScope audio;
    EXPECT_TRUE(audio.violations().none());
}

}  // namespace
}  // namespace quelmar::test
