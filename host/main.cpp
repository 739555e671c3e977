// quelmar-host: a command-line VST 2.x host. Every subcommand is in its own file (Commands.h).
#include <CLI/CLI.hpp>

#include "host/CommandLine.h"
#include "host/Commands.h"

int main(int argc, char** argv) {
    CLI::App app{"quelmar-host: loads VST 2.x plug-ins and drives them from the command line"};
    app.require_subcommand(1);
    // Options are "--name" everywhere; on Windows CLI11 would also take "/name" as one, and a
    // path starting with a slash would no longer be a path.
    app.allow_windows_style_options(false);
    int exitCode = 0;
    quelmar::addInfoCommand(app, exitCode);
    quelmar::addRenderCommand(app, exitCode);
    quelmar::addBenchCommand(app, exitCode);
    quelmar::addSnapshotCommand(app, exitCode);
    quelmar::addEditCommand(app, exitCode);
    return quelmar::runCommandLine(app, argc, argv, exitCode);
}
