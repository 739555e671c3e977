// The programs a new plug-in starts with: the default bank of its install folder, or the 64
// default programs "Quelmar 1".."Quelmar 64"; and what a host sees of the bundle folder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "patches/FileOperations.h"
#include "parameters/ParameterTable.h"
#include "instrument/Program.h"
#include "tests/support/PluginTestSupport.h"

namespace quelmar::test {
namespace {

namespace fs = std::filesystem;

// Programs before from are skipped, for a bank that fills only the first few. Indexes start at 0
// and names at 1, so index 3 must be "Quelmar 4". A wrong value ends this helper at once, but not
// the test that called it.
void expectDefaultPrograms(const VocalSynth& synth, int from = 0) {
    for (int n = from; n < kBankProgramCount; ++n) {
        EXPECT_EQ(synth.instrument().programs()[n].name(), "Quelmar " + std::to_string(n + 1));
        ASSERT_EQ(synth.instrument().programs()[n].values(), defaultProgramValues()) << "program " << n;
    }
}

// Right after construction the host reads program 0's values, and the ignored parameters
// hold program 0's values too (they are set only by construction).
void expectProgram0Current(VocalSynth& synth) {
    // Holds only while nothing has selected another program or edited a parameter, so tests call
    // it on a freshly built synth.
    EXPECT_EQ(synth.getProgram(), 0);
    EXPECT_EQ(synth.instrument().programPosition(), 0.0f);
    for (int p = 0; p < kNumParameters; ++p)
        EXPECT_EQ(synth.getParameter(p), synth.instrument().programs()[0].value(p)) << "parameter " << p;
}

// The plug-in's own table of defaults and the one the files use are the same.
TEST(Construction, DefaultProgramsAgreeWithTheFileDefaults) {
    // Three sources must agree: a default-built Program, the defaults used for files, and the
    // default in each parameter's table entry.
    const Program program;
    EXPECT_EQ(program.values(), defaultProgramValues());
    for (int p = 0; p < kNumParameters; ++p)
        EXPECT_EQ(program.value(p), findParameter(p)->defaultValue) << p;
}

TEST(Construction, DefaultBankOfTheInstallFolder) {
    // The order matters: the folder must exist and hold the bank before the synth is built,
    // because the programs are loaded during construction. Locals are destroyed in reverse, so the
    // synth goes first and the folder last.
    TempFolder install;
    ScopedInstallFolder scoped(install.path().string());
    const auto bank = patternBank(4, "Factory");
    ASSERT_TRUE(writeBankFile((install / kDefaultBankFileName).c_str(), *bank));

    CountingSynth synth;
    for (int n = 0; n < kBankProgramCount; ++n) {
        EXPECT_EQ(synth.instrument().programs()[n].name(), "Factory " + std::to_string(n));
        const ProgramValues values = synth.instrument().programs()[n].values();
        // A bank file carries only some of a program's values. The positions it does not carry
        // must hold the defaults, not zeros or leftovers.
        for (int k = 0; k < kProgramValueCount; ++k)
            ASSERT_EQ(values[k], isBankPosition(k) ? bank->values[n][k] : defaultProgramValues()[k]) << n << " " << k;
    }
    expectProgram0Current(synth);
    EXPECT_FALSE(fs::exists(install / kConfigFileName)) << "construction remembers no folder";
}

// A default bank with fewer patches, or patches without some lines, leaves the default
// programs where it says nothing.
TEST(Construction, ShortDefaultBankLeavesDefaultsWhereItSaysNothing) {
    TempFolder install;
    ScopedInstallFolder scoped(install.path().string());
    // Three patches out of 64: one sets only the volume, one sets nothing, and one sets only "q".
    // The names are still taken from all three.
    std::string text = "<bank product=\"quelmar\" version=\"1.5\">\r\n"
                       "<patch name=\"Only Volume\" number=\"1\">\r\n\t<p i=\"volume\">0.125</p>\r\n</patch>\r\n"
                       "<patch name=\"Nothing Else\" number=\"2\">\r\n</patch>\r\n"
                       "<patch name=\"Third Of Three\" number=\"3\">\r\n\t<p i=\"q\">0.75</p>\r\n</patch>\r\n"
                       "</bank>\r\n";
    writeWholeFile(install / kDefaultBankFileName, text);

    CountingSynth synth;
    ProgramValues expected = defaultProgramValues();
    // Position 63 is where "volume" lands, and 14 below is where "q" does.
    expected[63] = 0.125f;
    EXPECT_EQ(synth.instrument().programs()[0].name(), "Only Volume");
    EXPECT_EQ(synth.instrument().programs()[0].values(), expected);
    EXPECT_EQ(synth.instrument().programs()[1].name(), "Nothing Else");
    EXPECT_EQ(synth.instrument().programs()[1].values(), defaultProgramValues());
    // Started afresh, so the first patch's 0.125 is not expected in the third program: a patch's
    // missing values come from the defaults, not from the patch before it.
    expected = defaultProgramValues();
    expected[14] = 0.75f;
    EXPECT_EQ(synth.instrument().programs()[2].name(), "Third Of Three");
    EXPECT_EQ(synth.instrument().programs()[2].values(), expected);
    expectDefaultPrograms(synth, 3);
    expectProgram0Current(synth);
    // The helper above compares the host's view with program 0 only; this ties it to the number
    // written in the file.
    EXPECT_EQ(synth.getParameter(63), 0.125f);
}

TEST(Construction, WithoutAUsableDefaultBankTheProgramsAreNumbered) {
    const struct {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*prepare)(const TempFolder& install);
    } cases[] = {
        {"an empty install folder", [](const TempFolder&) {}},
        {"a malformed bank",
         [](const TempFolder& install) {
             // The patch and the bank are never closed. Program 0 must still be called "Quelmar 1"
             // and not "Half", so a bank that breaks off leaves no trace of the part already read.
             writeWholeFile(install / kDefaultBankFileName,
                            "<bank product=\"quelmar\" version=\"1.5\">\r\n<patch name=\"Half\" number=\"1\">\r\n");
         }},
        {"a folder in place of the bank",
         [](const TempFolder& install) { fs::create_directory(install.path() / kDefaultBankFileName); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder install;
        // Runs before the synth is built, since construction is the moment the folder is looked
        // at.
        c.prepare(install);
        ScopedInstallFolder scoped(install.path().string());
        CountingSynth synth;
        expectDefaultPrograms(synth);
        expectProgram0Current(synth);
    }
}

// --- The bundle folder, as a host sees it

struct HostRun {
    // Stays -1 when the command could not be started, so a check for 0 also catches that case.
    int status = -1;
    std::vector<std::string> lines;
    // Compares whole lines, spaces and quotes included; part of a line does not count.
    bool has(const std::string& line) const {
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }
};

// Runs `quelmar-host info` on the bundle's Quelmar.so with the given environment prefix.
HostRun runInfo(const std::string& environment) {
    HostRun run;
    // The prefix goes in front of the host program, so the shell changes the environment for that
    // child alone and the test process keeps its own.
    const std::string command = environment + " " QUELMAR_HOST_PATH " info " QUELMAR_PLUGIN_PATH " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code: an exit with 1 becomes 1 here, while an end
    // by a signal becomes -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) run.lines.push_back(line);
    return run;
}

// Must match the host's printing exactly, as has() does: index 0 and name Pad give two spaces, 0,
// two spaces, then "Pad" in quotes.
std::string programLine(int index, const std::string& name) {
    return "  " + std::to_string(index) + "  \"" + name + "\"";
}

TEST(Bundle, HostSeesTheFactoryBank) {
    ASSERT_TRUE(fs::exists(fs::path(QUELMAR_PLUGIN_PATH).parent_path() / kDefaultBankFileName))
        << "the build puts the factory bank beside the plug-in";
    auto factory = std::make_unique<BankImage>();
    ASSERT_TRUE(readBankFile(QUELMAR_FACTORY_BANK, *factory));

    // Clearing QUELMAR_PATH keeps a setting in the developer's shell from pointing the plug-in at
    // another folder, so the names come from the bank beside it.
    const HostRun run = runInfo("env -u QUELMAR_PATH");
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(run.has("Programs:         64 (current 0)"));
    for (int n = 0; n < kBankProgramCount; ++n)
        EXPECT_TRUE(run.has(programLine(n, factory->names[n].data()))) << "missing program " << n;
}

TEST(Bundle, HostSeesNumberedProgramsWithAnEmptyInstallFolder) {
    TempFolder empty;
    // Quoted because the value passes through a shell, where a space in the folder's path would
    // split it.
    const HostRun run = runInfo("QUELMAR_PATH='" + empty.path().string() + "'");
    ASSERT_EQ(run.status, 0);
    for (int n = 0; n < kBankProgramCount; ++n)
        EXPECT_TRUE(run.has(programLine(n, "Quelmar " + std::to_string(n + 1)))) << n;
    EXPECT_TRUE(fs::is_empty(empty.path())) << "starting writes nothing into the install folder";
}

}  // namespace
}  // namespace quelmar::test
