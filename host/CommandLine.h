#pragma once
// What every quelmar-host command shares on its command line: number checks that refuse NaN,
// infinities and values out of range with one clear line, the program-number check against
// the loaded plug-in, and the parse itself, where every usage error ends with exit status 1.
// Main thread only.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <ostream>

namespace quelmar {

class PluginHost;

// A finite number from min to max (both included), e.g. "--tail: must be a number from 0 to
// 600, not nan".
CLI::Validator finiteNumber(double min, double max);
// A finite number above 0 and at most max.
CLI::Validator positiveNumber(double max);
// A whole number from min to max, written in decimal digits with an optional sign.
CLI::Validator wholeNumber(int64_t min, int64_t max);

// Parses the command line and runs the chosen command. Returns the program's exit status:
// the command's own (exitCode), 0 after --help, and 1 with one line on standard error for
// any usage error (unknown option, missing argument, bad number, missing file).
int runCommandLine(CLI::App& app, int argc, char** argv, const int& exitCode);

// Whether program (when given) exists in the loaded plug-in; otherwise writes
// "<command>: program N does not exist (<name> has programs 0 to M)" on err.
bool checkProgramExists(PluginHost& host, const char* command, std::optional<int32_t> program, std::ostream& err);

}  // namespace quelmar
