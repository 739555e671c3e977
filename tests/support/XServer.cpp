/*
 * Starts a private Xvfb for the life of the object and learns its display number through a pipe.
 * The constructor blocks until the number arrives or the wait fails, and falls back to DISPLAY if
 * it got none. A positive pid_ marks a child that the destructor must stop; a display taken from
 * the environment leaves it at -1.
 */
#include "tests/support/XServer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quelmar::test {

XServer::XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end first: it may itself be descriptor 3.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Xvfb writes the number of the display it found free to descriptor 3.
    char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                    const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("800x600x24"),
                    const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end: otherwise an Xvfb that exits early would not produce
    // end of file, and the read loop would sit out its timeout.
    close(fds[1]);
    if (spawned == 0) {
        std::string number;
        // The 10 second limit applies to each byte, not to the whole number.
        pollfd poller{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&poller, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        if (!number.empty()) {
            display_ = ":" + number;
        } else {
            // No number came, so the child is ended and reaped here, and pid_ is reset to keep the
            // destructor from signalling it again.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    } else {
        pid_ = -1;
    }
    close(fds[0]);
    if (display_.empty()) {
        // A DISPLAY that is set but empty counts as none.
        if (const char* env = std::getenv("DISPLAY"); env && *env) display_ = env;
    }
}

XServer::~XServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Reaps the child so that no zombie stays behind; a signal can interrupt the wait, which
        // is then repeated.
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace quelmar::test
