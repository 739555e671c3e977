// The harness itself: roles run side by side, a failure ends the run and is reported.
#include "tests/support/StressHarness.h"

#include <gtest/gtest.h>

#include <atomic>

namespace quelmar::test {
namespace {

TEST(StressHarness, RolesRunSideBySideUntilTheirMinimum) {
    std::atomic<uint64_t> writerSteps{0};
    std::atomic<uint64_t> overlapsSeen{0};
    stress::StressRun run(std::chrono::milliseconds(200));
    run.role("writer", [&](stress::StressContext&) { writerSteps.fetch_add(1); }, 1000)
        .role("reader", [&](stress::StressContext&) {
            // Kept between the reader's steps on its thread: reads of 0, 5, 5, 9 count two
            // changes, at 5 and at 9.
            static thread_local uint64_t last = 0;
            const uint64_t now = writerSteps.load();
            if (now != last) overlapsSeen.fetch_add(1);
            last = now;
        });
    const stress::StressReport report = run.run();
    EXPECT_TRUE(report.ok()) << report.summary();
    ASSERT_EQ(report.roles.size(), 2u);
    EXPECT_GE(report.roles[0].steps, 1000u);
    // The first change may only show that the writer started before the reader, as last begins at
    // 0; a second one needs the counter to move between two reads.
    EXPECT_GT(overlapsSeen.load(), 1u) << "the reader saw the writer move while it ran";
}

TEST(StressHarness, AFailureEndsTheRunAndIsReported) {
    stress::StressRun run(std::chrono::seconds(30));
    run.role("fails at step 10", [](stress::StressContext& c) {
        if (c.step() == 10) c.fail("as planned");
    });
    const stress::StressReport report = run.run();
    EXPECT_FALSE(report.ok());
    // The run asks for 30 seconds, so ending in under 10 shows that the failure cut it short.
    EXPECT_LT(report.elapsed, std::chrono::seconds(10));
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0], "fails at step 10, step 10: as planned");
}

}  // namespace
}  // namespace quelmar::test
