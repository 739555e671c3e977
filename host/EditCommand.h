#pragma once
// quelmar-host edit: shows a plug-in's editor in a top-level window (X11 on Linux, Win32 on
// Windows), embedded as a DAW embeds it, until the window is closed.
#include <optional>
#include <ostream>
#include <string>

namespace quelmar {

struct EditOptions {
    std::string plugin;          // the plug-in binary
    std::optional<int> program;  // program index to select before opening (0-based)
    double seconds = 0.0;        // close the window after this long; 0: when the user closes it
    std::string capture;         // Windows: before closing, save the window's contents here (PNG)
};

// Loads and starts the plug-in (44100 Hz, blocks of 512), creates and maps a top-level window
// on $DISPLAY titled "quelmar-host: <effect name>", asks effEditGetRect, opens the editor with
// effEditOpen(window id), sizes the window to the rectangle and calls effEditIdle about 30
// times a second. Closing the window (by the window manager's close request or by destroying
// it), SIGINT, SIGTERM or the time limit end it with effEditClose, then the plug-in is closed.
//
// On Windows the window is a plain Win32 top-level window whose HWND goes to effEditOpen; its
// close button, Ctrl+C or the time limit end it, and --capture saves the client area as a PNG
// file just before the editor is closed ("Captured <file>").
//
// On out: "Editor open: window 0x<id>, <w> x <h>" once open, then one line
// "automate <index> <value>" (value with six decimals) for each audioMasterAutomate the plug-in
// sends, flushed as it comes, and "Editor closed" at the end. Returns the exit status: 0, or
// 1 with a message on err.
int runEditCommand(const EditOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quelmar
