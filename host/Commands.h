#pragma once
// The subcommands of quelmar-host. Each one lives in its own file, adds itself to the command
// line with its options, and when it runs stores the program's exit status in exitCode.
#include <CLI/CLI.hpp>

namespace quelmar {

// quelmar-host info PLUGIN.so
void addInfoCommand(CLI::App& app, int& exitCode);
// quelmar-host render PLUGIN.so SONG.mid -o OUT.wav [options]   (RenderCommand.h)
void addRenderCommand(CLI::App& app, int& exitCode);
// quelmar-host bench PLUGIN.so [--vs OTHER.so] --voices N --seconds S
void addBenchCommand(CLI::App& app, int& exitCode);
// quelmar-host snapshot PLUGIN.so -o editor.png [--program N] [--set INDEX=VALUE ...]
void addSnapshotCommand(CLI::App& app, int& exitCode);
// quelmar-host edit PLUGIN.so [--program N] [--seconds S]
void addEditCommand(CLI::App& app, int& exitCode);

}  // namespace quelmar
