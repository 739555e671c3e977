#pragma once
// A harness for thread-safety stress tests: named roles, one thread each, started together and
// run side by side for a while, each calling its step again and again. Meant to run under
// ThreadSanitizer (scripts/run-reliability.sh) and AddressSanitizer as much as in plain builds.
//
//     TEST(PluginStress, HostThreadsTogether) {
//         Rig rig;                                     // whatever the roles share
//         stress::StressRun run;
//         run.role("audio", [&](stress::StressContext& c) { rig.renderBlockWithMidi(c); }, 300)
//            .role("automation", [&](stress::StressContext& c) { rig.setAnyParameter(c); })
//            .role("programs and files", [&](stress::StressContext& c) { rig.programOrFile(c); })
//            .role("editor", [&](stress::StressContext& c) { rig.openIdleClose(c); });
//         const stress::StressReport report = run.run();
//         EXPECT_TRUE(report.ok()) << report.summary();
//     }
//
// A step checks what it can (finite output, values in range) and calls context.fail(...) when
// something is wrong, which ends the run. A role that stops returning from its step (a
// deadlock) aborts the program after a grace period, so a stuck test cannot pass.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quelmar::test::stress {

using namespace std::chrono_literals;

// How long a run lasts: the environment variable QUELMAR_STRESS_MS when set (the sanitizer
// jobs run longer), otherwise fallback.
inline std::chrono::milliseconds stressDuration(std::chrono::milliseconds fallback = 1000ms) {
    if (const char* text = std::getenv("QUELMAR_STRESS_MS")) {
        const long value = std::strtol(text, nullptr, 10);
        if (value > 0) return std::chrono::milliseconds(value);
    }
    return fallback;
}

// A float as a host, a file or a careless caller may hand it over: mostly 0..1 and its edges,
// sometimes NaN, infinities, negatives, huge values or denormals.
inline float hostileValue(std::mt19937_64& rng) {
    constexpr float kEdges[] = {0.0f, 1.0f, 0.5f, -0.0f, 0.999999f, 1e-7f};
    constexpr float kHostile[] = {std::numeric_limits<float>::quiet_NaN(),
                                  -std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  -1.0f, 2.0f, 1e30f, -1e30f,
                                  std::numeric_limits<float>::denorm_min(),
                                  std::numeric_limits<float>::max()};
    const uint64_t pick = rng() % 100;
    if (pick < 60) return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    if (pick < 80) return kEdges[rng() % std::size(kEdges)];
    return kHostile[rng() % std::size(kHostile)];
}

class StressRun;

// What a step gets: its role's random numbers, its count, and a way to report a failure.
class StressContext {
public:
    std::mt19937_64& rng() { return rng_; }
    // 0 .. n - 1 (n > 0), and a hostileValue(), from the role's own numbers.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    float anyValue();
    uint64_t step() const { return steps_.load(std::memory_order_relaxed); }
    const std::string& role() const { return name_; }
    bool stopping() const;
    // Records what went wrong (any thread) and ends the run.
    void fail(const std::string& what);

private:
    friend class StressRun;
    StressContext(StressRun& run, std::string name, uint64_t seed)
        : run_(run), name_(std::move(name)), rng_(seed) {}

    StressRun& run_;
    std::string name_;
    std::mt19937_64 rng_;
    std::atomic<uint64_t> steps_{0};
    std::atomic<bool> finished_{false};
};

struct StressReport {
    struct Role {
        std::string name;
        uint64_t steps;
    };
    std::vector<Role> roles;
    std::vector<std::string> failures;
    std::chrono::milliseconds elapsed{};

    bool ok() const { return failures.empty(); }
    std::string summary() const {
        std::string text = std::to_string(elapsed.count()) + " ms:";
        for (const Role& role : roles) text += " " + role.name + " " + std::to_string(role.steps) + " steps;";
        for (const std::string& failure : failures) text += "\n  " + failure;
        return text;
    }
};

class StressRun {
public:
    explicit StressRun(std::chrono::milliseconds duration = stressDuration(), uint64_t seed = 1)
        : duration_(duration), seed_(seed) {}

    // Adds a role: a thread that calls step until the run ends. The run lasts at least until
    // this role has made minSteps steps (unless something fails), however slow the build.
    StressRun& role(std::string name, std::function<void(StressContext&)> step,
                    uint64_t minSteps = 1) {
        roles_.push_back({std::unique_ptr<StressContext>(
                              new StressContext(*this, std::move(name), seed_ * 1000 + roles_.size())),
                          std::move(step), minSteps});
        return *this;
    }

    // Starts every role at once and returns when all have stopped.
    StressReport run() {
        using Clock = std::chrono::steady_clock;
        std::latch start(static_cast<std::ptrdiff_t>(roles_.size()) + 1);
        std::vector<std::thread> threads;
        for (Role& role : roles_) {
            threads.emplace_back([&start, &role, this] {
                start.arrive_and_wait();
                while (!stop_.load(std::memory_order_relaxed)) {
                    role.step(*role.context);
                    role.context->steps_.fetch_add(1, std::memory_order_relaxed);
                }
                role.context->finished_ = true;
            });
        }
        start.arrive_and_wait();
        const auto began = Clock::now();
        const auto longest = began + duration_ * 20 + 60s;  // slow sanitizer builds included
        for (;;) {
            std::this_thread::sleep_for(5ms);
            if (stop_.load()) break;
            const auto now = Clock::now();
            if (now >= began + duration_ && allReachedTheirMinimum()) break;
            if (now >= longest) {
                for (const Role& role : roles_)
                    if (role.context->step() < role.minSteps)
                        fail(role.context->role() + " made only " + std::to_string(role.context->step()) +
                             " of " + std::to_string(role.minSteps) + " steps");
                break;
            }
        }
        stop_ = true;
        const auto stopped = Clock::now();
        for (;;) {
            bool all = true;
            for (const Role& role : roles_) all = all && role.context->finished_.load();
            if (all) break;
            if (Clock::now() - stopped > 30s) {
                for (const Role& role : roles_)
                    if (!role.context->finished_.load())
                        std::fprintf(stderr, "stress: role \"%s\" is stuck in its step\n",
                                     role.context->role().c_str());
                std::abort();
            }
            std::this_thread::sleep_for(1ms);
        }
        for (std::thread& thread : threads) thread.join();

        StressReport report;
        report.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
        for (const Role& role : roles_) report.roles.push_back({role.context->role(), role.context->step()});
        std::lock_guard<std::mutex> hold(failuresMutex_);
        report.failures = failures_;
        return report;
    }

private:
    friend class StressContext;

    struct Role {
        std::unique_ptr<StressContext> context;
        std::function<void(StressContext&)> step;
        uint64_t minSteps;
    };

    bool allReachedTheirMinimum() const {
        for (const Role& role : roles_)
            if (role.context->step() < role.minSteps) return false;
        return true;
    }

    void fail(const std::string& what) {
        {
            std::lock_guard<std::mutex> hold(failuresMutex_);
            if (failures_.size() < 20) failures_.push_back(what);
        }
        stop_ = true;
    }

    std::chrono::milliseconds duration_;
    uint64_t seed_;
    std::vector<Role> roles_;
    std::atomic<bool> stop_{false};
    std::mutex failuresMutex_;
    std::vector<std::string> failures_;
};

inline float StressContext::anyValue() { return hostileValue(rng_); }
inline bool StressContext::stopping() const { return run_.stop_.load(std::memory_order_relaxed); }
inline void StressContext::fail(const std::string& what) { run_.fail(name_ + ", step " + std::to_string(step()) + ": " + what); }

}  // namespace quelmar::test::stress
