/*
 * Checks option values and runs the parse for the commands. The number checks are validators that
 * CLI11 calls during app.parse; an empty string from one of them accepts the value. A command's
 * callback also runs inside that parse, so its exit status is ready when runCommandLine reads
 * exitCode. The program check comes later, once a plug-in is loaded.
 */
#include "host/CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>

#include "host/PluginHost.h"

namespace quelmar {

namespace {

// Twelve significant digits show a limit of 1e6 as 1000000, where the stream's default of six
// would print 1e+06.
std::string numberText(double value) {
    std::ostringstream text;
    text << std::setprecision(12) << value;
    return text.str();
}

}  // namespace

CLI::Validator finiteNumber(double min, double max) {
    return CLI::Validator(
        [min, max](std::string& input) -> std::string {
            char* end = nullptr;
            errno = 0;
            const double value = std::strtod(input.c_str(), &end);
            // strtod turns an empty text into 0 with end at the terminator, so emptiness is tested
            // by itself. NaN compares false with both limits and needs isfinite.
            if (input.empty() || *end != '\0' || !std::isfinite(value) || value < min || value > max)
                return "must be a number from " + numberText(min) + " to " + numberText(max) + ", not " + input;
            return {};
        },
        "NUMBER " + numberText(min) + ".." + numberText(max));
}

CLI::Validator positiveNumber(double max) {
    return CLI::Validator(
        [max](std::string& input) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(input.c_str(), &end);
            if (input.empty() || *end != '\0' || !std::isfinite(value) || value <= 0.0 || value > max)
                return "must be a number above 0 and at most " + numberText(max) + ", not " + input;
            return {};
        },
        "NUMBER > 0");
}

CLI::Validator wholeNumber(int64_t min, int64_t max) {
    return CLI::Validator(
        [min, max](std::string& input) -> std::string {
            char* end = nullptr;
            errno = 0;
            const long long value = std::strtoll(input.c_str(), &end, 10);
            // strtoll clamps an overflowing value to the end of its range and tells of it through
            // errno, which is why errno is cleared first. For 3.5 it stops at the point, and the
            // text is refused.
            if (input.empty() || *end != '\0' || errno == ERANGE || value < min || value > max)
                return "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                       ", not " + input;
            return {};
        },
        "INTEGER " + std::to_string(min) + ".." + std::to_string(max));
}

int runCommandLine(CLI::App& app, int argc, char** argv, const int& exitCode) {
    // The help and version exceptions derive from ParseError, so they are caught first; otherwise
    // the last handler would report a help request as an error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        std::string command;
        for (const CLI::App* sub : app.get_subcommands()) command = " " + sub->get_name();
        std::cerr << "quelmar-host" << command << ": " << error.what() << " (see quelmar-host" << command
                  << " --help)\n";
        return 1;
    }
    return exitCode;
}

bool checkProgramExists(PluginHost& host, const char* command, std::optional<int32_t> program, std::ostream& err) {
    if (!program) return true;
    const int32_t count = host.effect()->numPrograms;
    if (*program >= 0 && *program < count) return true;
    std::string name = host.effectName();
    if (name.empty()) name = "the plug-in";
    // With 128 programs the message names 0 to 127.
    err << command << ": program " << *program << " does not exist ("
        << (count > 0 ? name + " has programs 0 to " + std::to_string(count - 1) : name + " has no programs") << ")\n";
    return false;
}

}  // namespace quelmar
