#pragma once
// Test helper: an X server for window tests. Starts a private Xvfb when the machine has one
// (so tests never open windows on a developer's desktop and can run in parallel), else uses
// the DISPLAY of the environment; tests skip when neither exists.

#include <string>
#include <sys/types.h>

namespace quelmar::test {

class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // The display name (":12"), or empty when no X server can be had.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace quelmar::test
