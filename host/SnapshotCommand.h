#pragma once
// quelmar-host snapshot: renders a plug-in's editor headless into a PNG file, through the
// plug-in's own entry points (Quelmar's private offscreen request, vst2/QuelmarExtensions.h).
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

struct SnapshotOptions {
    std::string plugin;                        // the plug-in binary
    std::string output;                        // the PNG file to write
    std::optional<int> program;                // program index to select first (0-based)
    std::vector<std::pair<int, float>> values;  // then these parameter values, in order
};

// Parses "INDEX=VALUE" (an integer and a number); nothing when the text is not of that form.
std::optional<std::pair<int, float>> parseParameterSetting(const std::string& text);

// Loads and starts the plug-in (44100 Hz, blocks of 512), selects the program, sets the
// values, asks for the editor's rectangle and its offscreen picture, and writes the PNG.
// Returns the exit status: 0, or 1 with a message on err.
int runSnapshotCommand(const SnapshotOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quelmar
