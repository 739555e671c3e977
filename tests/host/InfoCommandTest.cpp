// `quelmar-host info PLUGIN.so` run as a program, on our plug-in and on a third-party one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace quelmar::test {
namespace {

// One finished run of the program. The status keeps its -1 when no pipe could be opened or the
// command did not exit normally, a value no real exit code (0 to 255) can take.
struct HostRun {
    int status = -1;
    std::vector<std::string> lines;
    // Compares whole lines, so the column spacing and quotes of the printed report count as much
    // as its words.
    bool has(const std::string& line) const {
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }
};

// Runs quelmar-host with the arguments; collects standard output line by line. A sanitizer
// build checks leaks of our code only: a third-party plug-in's leaks are not reported.
HostRun runHost(const std::string& arguments, bool thirdParty = false) {
    HostRun run;
    std::string environment;
    if (thirdParty) {
        const char* options = std::getenv("ASAN_OPTIONS");
        // A shell assignment placed before the command, so it applies to that one run. Options
        // already set are kept, and detect_leaks=0 comes last because a later option overrides an
        // earlier one.
        environment = std::string("ASAN_OPTIONS='") + (options ? options : "") + ":detect_leaks=0' ";
    }
    // The shell splits the arguments into words. Error output is dropped, so messages never mix
    // with the report lines.
    const std::string command = environment + QUELMAR_HOST_PATH + " " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::string text;
    char chunk[4096];
    // Reads until the end of the stream, before pclose, so the program can write its whole report.
    // The chunk has no terminating zero, hence the explicit count.
    for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    // pclose waits for the command and returns a wait status, not the exit code: on Linux exit
    // code 1 arrives as 256 and WEXITSTATUS turns it back into 1.
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) run.lines.push_back(line);
    return run;
}

TEST(InfoCommand, Quelmar) {
    const HostRun run = runHost(std::string("info ") + QUELMAR_PLUGIN_PATH);
    ASSERT_EQ(run.status, 0);
    // A sample of the report: order and extra lines are not checked. The flags line can be
    // verified by hand: 0x0135 is 0x100 + 0x20 + 0x10 + 0x04 + 0x01, five bits for five names.
    const char* expected[] = {
        "Effect name:      \"Quelmar\"",
        "Vendor:           \"Tollen\"",
        "Product:          \"Tollen Quelmar 1.0\"",
        "Vendor version:   10",
        "VST version:      2200",
        "Category:         2 (synth)",
        "Flags:            0x0135 has-editor has-vu can-replacing program-chunks is-synth",
        "Unique ID:        'tlQr' (0x746c5172, 1953255794)",
        "Plug-in version:  1",
        "Inputs:           0",
        "Outputs:          2",
        "Output pin 0:     \"Quelmar L\" short \"QLM L\" flags 0x3 active stereo",
        "Output pin 1:     \"Quelmar R\" short \"QLM R\" flags 0x3 active stereo",
        "Parameters:       64",
        "  0  name \"Wave1   \"  label \" amount \"  display \"0.000000\"  value 0.000000",
        "  28  name \"TotNumOs\"  label \" num  \"  display \"0.500000\"  value 0.500000",
        "  35  name \"dontuse\"  label \"dontuse\"  display \"0.300000\"  value 0.300000",
        "  57  name \"ProcFunct\"  label \"Func\"  display \"0.000000\"  value 0.000000",
        "  63  name \"Main Vol\"  label \" Min/Max\"  display \"0.500000\"  value 0.500000",
        "Programs:         64 (current 0)",
        "  0  \"Quelmar 1\"",
        "  63  \"Quelmar 64\"",
    };
    for (const char* line : expected) EXPECT_TRUE(run.has(line)) << "missing: " << line;
}

TEST(InfoCommand, Amsynth) {
    const char* path = AMSYNTH_PLUGIN_PATH;
    if (access(path, R_OK) != 0) GTEST_SKIP() << path << " is not installed";
    const HostRun run = runHost(std::string("info ") + path, /*thirdParty*/ true);
    ASSERT_EQ(run.status, 0);
    for (const char* line : {"Effect name:      \"amsynth\"", "Category:         2 (synth)",
                             "Unique ID:        'amsy' (0x616d7379, 1634562937)", "Inputs:           0",
                             "Outputs:          2", "  0  \"basic11\""})
        EXPECT_TRUE(run.has(line)) << "missing: " << line;
    // These two lines are matched by their beginning only, leaving the displayed value and the
    // program count open. rfind with position 0 can match only at the start of the line.
    bool parameterListed = false, programsListed = false;
    for (const auto& line : run.lines) {
        parameterListed |= line.rfind("  0  name \"amp_attack\"  label \"s\"  display ", 0) == 0;
        programsListed |= line.rfind("Programs:         ", 0) == 0;
    }
    EXPECT_TRUE(parameterListed);
    EXPECT_TRUE(programsListed);
}

TEST(InfoCommand, FailsCleanlyOnWhatIsNoPlugin) {
    // A plug-in that cannot be loaded must give exactly 1, while for a wrong command line any
    // nonzero status will do.
    EXPECT_EQ(runHost("info /nonexistent/NoSuch.so").status, 1);
    EXPECT_NE(runHost("info").status, 0) << "the plug-in path is required";
    EXPECT_NE(runHost("").status, 0) << "a subcommand is required";
}

}  // namespace
}  // namespace quelmar::test
