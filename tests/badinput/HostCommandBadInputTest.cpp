// quelmar-host as a user meets it on a bad day: numbers that are no numbers or out of range,
// outputs that name an input, renders far too long or without notes, a plug-in that is not
// Quelmar given a bank, an install folder without a default bank, and Ctrl+C half-way. Every
// case must end with its exit status and one clear line, and no input may change.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempFolder.h"

extern char** environ;

namespace quelmar::test {
namespace {

namespace fs = std::filesystem;

struct HostRun {
    int status = -1;
    std::string output;  // standard output and standard error together
};

// Runs a shell command line (quelmar-host with its arguments) and collects what it says.
HostRun run(const std::string& command) {
    HostRun result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) result.output.append(chunk, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A Standard MIDI File of one track at 120 bpm, 480 ticks a quarter: the events given as
// delta-time bytes and message bytes.
std::string midiFile(const std::string& events) {
    std::string track = events + std::string("\x00\xFF\x2F\x00", 4);
    std::string file("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0", 14);
    const auto n = static_cast<uint32_t>(track.size());
    file += "MTrk";
    for (int shift = 24; shift >= 0; shift -= 8) file += static_cast<char>(n >> shift);
    return file + track;
}

class HostCommand : public ::testing::Test {
protected:
    HostCommand() {
        fs::create_directory(folder.path() / "empty-install");
        plugin = (folder.path() / "Quelmar.so").string();
        fs::copy_file(QUELMAR_PLUGIN_PATH, plugin);
        // A song of two notes, and a file of a few bytes: one note-on, then 2^28 - 1 ticks
        // (about 78 hours) before its note-off.
        song = path("song.mid");
        test::writeWholeFile(song, midiFile(std::string("\x00\x90\x3C\x64\x83\x60\x80\x3C\x00"
                                                        "\x00\x90\x40\x64\x83\x60\x80\x40\x00",
                                                        18)));
        endless = path("endless.mid");
        test::writeWholeFile(endless, midiFile(std::string("\x00\x90\x3C\x64\xFF\xFF\xFF\x7F\x80\x3C\x00", 11)));
        noNotes = path("no-notes.mid");
        test::writeWholeFile(noNotes, midiFile(std::string("\x00\xB0\x07\x64\x83\x60\xB0\x07\x50", 9)));
        bank = path("mine.qeb");
        fs::copy_file(fs::path(QUELMAR_PLUGIN_PATH).parent_path() / "QuelmarDefault.qeb", bank);
    }

    std::string path(const char* name) const { return (folder.path() / name).string(); }
    // The host with the bundle's install folder (its factory bank), or another one.
    std::string host(const std::string& installFolder = "") const {
        return "QUELMAR_PATH='" +
               (installFolder.empty() ? fs::path(QUELMAR_PLUGIN_PATH).parent_path().string() : installFolder) + "' " +
               QUELMAR_HOST_PATH;
    }
    // Every file of the folder with its contents, to prove that nothing changed.
    std::vector<std::pair<std::string, std::string>> snapshot() const {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
            if (entry.is_regular_file()) files.emplace_back(entry.path().string(), test::readWholeFile(entry.path().string()));
        std::sort(files.begin(), files.end());
        return files;
    }

    test::TempFolder folder;
    std::string plugin, song, endless, noNotes, bank;
};

TEST_F(HostCommand, RefusesBadInputWithOneLineAndExitOne) {
    const std::string render = " render " + plugin + " " + song + " -o " + path("out.wav") + " ";
    const std::string amsynth = AMSYNTH_PLUGIN_PATH;
    const bool haveAmsynth = access(amsynth.c_str(), R_OK) == 0;
    mkfifo(path("fifo.wav").c_str(), 0666);
    fs::create_symlink(song, path("link-to-song.mid"));
    struct Case {
        const char* why;
        std::string arguments;
        const char* message;
        bool needsAmsynth = false;
    };
    const Case cases[] = {
        {"a program past the last", render + "--program 64", "render: program 64 does not exist (Quelmar has programs 0 to 63)"},
        {"a negative program", render + "--program -1", "--program: must be a whole number from 0 to 2147483647, not -1"},
        {"a program past a third-party plug-in's last (it would abort)",
         " render " + amsynth + " " + song + " -o " + path("out.wav") + " --program 99999",
         "render: program 99999 does not exist (amsynth has programs 0 to", true},
        {"a program past the last, in bench", " bench " + plugin + " --seconds 0.1 --program 64",
         "bench: program 64 does not exist"},
        {"programs past the last, per program", " render " + plugin + " --each-program " + path("each") + " --programs 60-70",
         "render: program 70 does not exist"},
        {"NaN as the tail", render + "--tail nan", "--tail: must be a number from 0 to 600, not nan"},
        {"infinity as the rate", render + "--rate inf", "--rate: must be a number from 1000 to 384000, not inf"},
        {"NaN as the rate", render + "--rate nan", "--rate: must be a number from 1000 to 384000, not nan"},
        {"a block of nothing", render + "--block 0", "--block: must be a whole number from 1 to 65536, not 0"},
        {"NaN seconds of bench", " bench " + plugin + " --seconds nan", "--seconds: must be a number from 0.1 to 3600, not nan"},
        {"no voices", " bench " + plugin + " --voices 0", "--voices: must be a whole number from 1 to 128, not 0"},
        {"an editor that would never close", " edit " + plugin + " --seconds 0", "--seconds: must be a number above 0"},
        {"negative editor seconds", " edit " + plugin + " --seconds -1", "--seconds: must be a number above 0"},
        {"NaN editor seconds", " edit " + plugin + " --seconds nan", "--seconds: must be a number above 0"},
        {"an unknown option", render + "--bogus", "The following argument was not expected: --bogus"},
        {"no plug-in", " render", "render: plugin is required"},
        {"no command", "", "A subcommand is required"},
        {"-o is the song", " render " + plugin + " " + song + " -o " + song, "is the song: refusing to overwrite it"},
        {"-o is a link to the song", " render " + plugin + " " + song + " -o " + path("link-to-song.mid"),
         "is the song: refusing to overwrite it"},
        {"-o is the plug-in", " render " + plugin + " " + song + " -o " + plugin, "is the plug-in: refusing to overwrite it"},
        {"-o is the bank", " render " + plugin + " " + song + " --bank " + bank + " -o " + bank, "is the bank file: refusing to overwrite it"},
        {"-o is the plug-in, in snapshot", " snapshot " + plugin + " -o " + plugin, "is the plug-in: refusing to overwrite it"},
        {"-o is a FIFO", " render " + plugin + " " + song + " -o " + path("fifo.wav"), "is not a regular file"},
        {"-o is a folder", " render " + plugin + " " + song + " -o " + folder.path().string(), "is a folder"},
        {"a few bytes of MIDI asking for 78 hours", " render " + plugin + " " + endless + " -o " + path("out.wav"),
         "would render 77 h 40 min 23 s of audio (98.7 GB of WAV), longer than --max-seconds 3600; "
         "pass --max-seconds 279623 to render it all"},
        {"a bank for a plug-in that is not Quelmar",
         " render " + amsynth + " " + song + " -o " + path("out.wav") + " --bank " + bank,
         "--bank takes a Quelmar bank, and " AMSYNTH_PLUGIN_PATH " is not Quelmar", true},
    };
    const auto before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.needsAmsynth && !haveAmsynth) continue;
        // What a third-party plug-in leaks is not ours to report.
        const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
        const std::string leaks = c.needsAmsynth ? std::string("ASAN_OPTIONS='") +
                                                       (sanitizerOptions ? sanitizerOptions : "") + ":detect_leaks=0' "
                                                 : std::string();
        const HostRun result = run(leaks + host() + c.arguments);
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(path("out.wav")));
        EXPECT_EQ(snapshot(), before) << "an input changed";
    }
}

// What renders but deserves a word: a song without notes, and an instrument that came out
// silent because its install folder holds no default bank (its default programs have every
// oscillator at volume 0). info names the folder and the reason.
TEST_F(HostCommand, WarnsOfSongsWithoutNotesAndOfSilence) {
    const HostRun quiet = run(host() + " render " + plugin + " " + noNotes + " -o " + path("quiet.wav") + " --tail 0.1");
    EXPECT_EQ(quiet.status, 0) << quiet.output;
    EXPECT_NE(quiet.output.find("warning: " + noNotes + " has no notes"), std::string::npos) << quiet.output;

    const std::string empty = path("empty-install");
    const HostRun silent = run(host(empty) + " render " + plugin + " " + song + " -o " + path("silent.wav") + " --tail 0.1");
    EXPECT_EQ(silent.status, 0) << silent.output;
    EXPECT_NE(silent.output.find("warning: the output is silent (peak below -120 dBFS)"), std::string::npos) << silent.output;
    const std::string noBank = "No default bank in " + empty + " (QuelmarDefault.qeb: no such file)";
    EXPECT_NE(silent.output.find("warning: " + noBank), std::string::npos) << silent.output;

    const HostRun info = run(host(empty) + " info " + plugin);
    EXPECT_NE(info.output.find("Status:           " + noBank), std::string::npos) << info.output;
    test::writeWholeFile(empty + "/QuelmarDefault.qeb", "<bank product=\"quelmar\"");
    EXPECT_NE(run(host(empty) + " info " + plugin).output.find("(QuelmarDefault.qeb: not a Quelmar bank)"),
              std::string::npos);
}

// A plug-in named without a folder is the file in the current folder.
TEST_F(HostCommand, BarePlugInNamesAreFilesInTheCurrentFolder) {
    const HostRun result = run("cd '" + folder.path().string() + "' && " + host() + " info Quelmar.so");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("Effect name:      \"Quelmar\""), std::string::npos);
}

// Ctrl+C half-way: the render stops at the next block, the previous file at the output path
// is intact and no temporary file is left.
TEST_F(HostCommand, AnInterruptedRenderLeavesThePreviousFile) {
    const std::string output = path("take.wav");
    test::writeWholeFile(output, "the previous take");
    const auto before = snapshot();
    // 78 hours of audio: far longer than the moment before the signal.
    const std::string command = host() + " render " + plugin + " " + endless + " -o " + output +
                                " --max-seconds 1000000 --tail 0 >/dev/null 2>&1";
    const char* argv[] = {"/bin/sh", "-c", nullptr, nullptr};
    const std::string exec = "exec env " + command;
    argv[2] = exec.c_str();
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Until the temporary file exists: the render is under way.
    bool started = false;
    for (int wait = 0; wait < 200 && !started; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const auto& entry : fs::directory_iterator(folder.path()))
            started |= entry.path().filename().string().rfind(".take.wav.", 0) == 0;
    }
    ASSERT_TRUE(started) << "the render never began";
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "died of the signal instead of stopping";
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(snapshot(), before) << "the previous file changed or a temporary file was left";
}

}  // namespace
}  // namespace quelmar::test
