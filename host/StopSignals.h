#pragma once
// Ctrl+C and termination requests as a flag that long-running commands poll: while a
// StopSignals object lives, SIGINT and SIGTERM (on Windows Ctrl+C and Ctrl+Break) only set
// the flag, so a render stops at its next block and cleans up instead of dying half-way.
// The previous handlers come back when the object goes. One at a time, on the main thread;
// stopRequested may be read from any thread.
namespace quelmar {

class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Whether a stop was requested since this object was made.
    static bool stopRequested();
    // The exit status a program stopped this way reports: 128 + the signal's number (130 for
    // SIGINT, 143 for SIGTERM), as shells do; 130 on Windows.
    static int exitStatus();
};

}  // namespace quelmar
