#pragma once
// Runs one operation in a child process: as an unprivileged user (when the tests run as root,
// which ignores file permissions), under a file size limit (a disk that fills up), and with a
// deadline (an operation that blocks for ever shows as a failure instead of a stuck test).
#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <string>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quelmar::test {

struct ChildLimits {
    bool unprivileged = false;
    long fileSizeLimitBytes = -1;  // -1: none
    unsigned deadlineSeconds = 10;
};

struct ChildOutcome {
    std::optional<bool> result;  // empty: the child hung or died
    std::string how;             // what happened when it did not return
};

// The user the unprivileged children run as.
inline constexpr uid_t kNobody = 65534;

inline ChildOutcome runInChild(const std::function<bool()>& operation, ChildLimits limits = {}) {
    const pid_t pid = ::fork();
    if (pid < 0) return {std::nullopt, "fork failed"};
    if (pid == 0) {
        ::alarm(limits.deadlineSeconds);
        if (limits.unprivileged && ::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(3);
        }
        if (limits.fileSizeLimitBytes >= 0) {
            std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
            const rlimit limit{static_cast<rlim_t>(limits.fileSizeLimitBytes),
                               static_cast<rlim_t>(limits.fileSizeLimitBytes)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
        }
        ::_exit(operation() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return {std::nullopt, "lost the child"};
    if (WIFEXITED(status) && WEXITSTATUS(status) <= 1) return {WEXITSTATUS(status) == 0, ""};
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        return {std::nullopt, "still blocked after the deadline"};
    if (WIFSIGNALED(status)) return {std::nullopt, "killed by signal " + std::to_string(WTERMSIG(status))};
    return {std::nullopt, "could not set up the child (exit " + std::to_string(WEXITSTATUS(status)) + ")"};
}

}  // namespace quelmar::test
