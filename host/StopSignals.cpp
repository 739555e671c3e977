/*
 * Keeps one flag for the whole process: the constructor clears it and installs a handler that only
 * stores to it, the destructor undoes the installation, and the static functions read it.
 */
#include "host/StopSignals.h"

#include <csignal>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quelmar {

namespace {

volatile std::sig_atomic_t stopSignal = 0;

#ifdef _WIN32
BOOL WINAPI requestStop(DWORD) {
    stopSignal = SIGINT;
    return TRUE;
}
#else
void requestStop(int signal) { stopSignal = signal; }

struct sigaction previousInt {};
struct sigaction previousTerm {};
#endif

}  // namespace

StopSignals::StopSignals() {
    // Cleared before the handlers go in, so a signal arriving right after them is kept.
    stopSignal = 0;
#ifdef _WIN32
    SetConsoleCtrlHandler(requestStop, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
#endif
}

StopSignals::~StopSignals() {
#ifdef _WIN32
    SetConsoleCtrlHandler(requestStop, FALSE);
#else
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
#endif
}

bool StopSignals::stopRequested() { return stopSignal != 0; }

// With no stop recorded this falls back to SIGINT's status.
int StopSignals::exitStatus() { return 128 + (stopSignal != 0 ? static_cast<int>(stopSignal) : SIGINT); }

}  // namespace quelmar
