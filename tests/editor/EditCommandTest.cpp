// quelmar-host edit and snapshot as programs: the editor in a real top-level X11 window on a
// private Xvfb, played with a real pointer through xdotool (XTEST), its automation read from
// the host's output; a screenshot of the screen (xwd) is kept in the build folder, also as PNG,
// and compared with the headless snapshot of the same state.

#include "tests/support/XServer.h"

#include "gui/Png.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quelmar::test {
namespace {

using namespace std::chrono_literals;

// An empty install folder for the plug-in (QUELMAR_PATH), so that it starts with the numbered
// default programs whatever the bundle folder holds; removed at the end.
class EmptyInstallFolder {
public:
    EmptyInstallFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quelmar-edit-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~EmptyInstallFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    // The environment setting for a shell command line.
    std::string assignment() const { return "QUELMAR_PATH='" + path_ + "' "; }

private:
    std::string path_;
};

// A child program with its standard output on a pipe, and DISPLAY and QUELMAR_PATH set.
class Process {
public:
    Process(const std::vector<std::string>& arguments, const std::string& display, const std::string& install) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("DISPLAY=", 0) != 0 && std::string(*e).rfind("QUELMAR_PATH=", 0) != 0)
                environment.emplace_back(*e);
        environment.push_back("DISPLAY=" + display);
        environment.push_back("QUELMAR_PATH=" + install);
        std::vector<char*> envp, argv;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = arguments;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~Process() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    // The next line of output, or nothing when none comes within the time.
    std::optional<std::string> readLine(std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char chunk[256];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, std::size_t(n));
        }
    }
    // The exit status once it ended within the time, else nothing.
    std::optional<int> wait(std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    std::string buffer_;
};

// Runs a command line with DISPLAY set; its exit status.
int run(const std::string& command, const std::string& display) {
    return std::system(("DISPLAY=" + display + " " + command).c_str());
}

// Reads a screen dump written by xwd: 32-bit ZPixmap, true colour (what Xvfb's 24-bit screen
// gives). Nothing for any other kind of file.
std::optional<gui::PixelBuffer> readXwd(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto card32 = [&](std::size_t offset) {
        return offset + 4 > file.size() ? 0u
                                        : (unsigned(file[offset]) << 24) | (unsigned(file[offset + 1]) << 16) |
                                              (unsigned(file[offset + 2]) << 8) | unsigned(file[offset + 3]);
    };
    // Header fields, 32-bit big-endian, in their order in the file.
    const unsigned headerSize = card32(0), version = card32(4), format = card32(8), width = card32(16),
                   height = card32(20), byteOrder = card32(28), bitsPerPixel = card32(44), bytesPerLine = card32(48),
                   redMask = card32(56), greenMask = card32(60), blueMask = card32(64), colours = card32(76);
    if (version != 7 || format != 2 || bitsPerPixel != 32 || width == 0 || height == 0 || width > 8192 ||
        height > 8192 || redMask != 0xff0000 || greenMask != 0xff00 || blueMask != 0xff)
        return std::nullopt;
    const std::size_t data = std::size_t(headerSize) + std::size_t(colours) * 12;
    if (data + std::size_t(bytesPerLine) * height > file.size()) return std::nullopt;
    gui::PixelBuffer pixels{int(width), int(height)};
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const unsigned char* p = &file[data + std::size_t(y) * bytesPerLine + std::size_t(x) * 4];
            const std::uint32_t value = byteOrder == 0 ? p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24)
                                                       : p[3] | (p[2] << 8) | (p[1] << 16) | (std::uint32_t(p[0]) << 24);
            pixels.setPixel(int(x), int(y), 0xff000000u | (value & 0xffffffu));
        }
    }
    return pixels;
}

std::string artifact(const char* name) {
    std::filesystem::create_directories(QUELMAR_ARTIFACT_DIR);
    return std::string(QUELMAR_ARTIFACT_DIR) + "/" + name;
}

TEST(EditCommand, APointerDragOnTheVolumeKnobAutomatesParameter63) {
    XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no X server (neither Xvfb nor DISPLAY)";
    if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";

    const EmptyInstallFolder install;
    Process host({QUELMAR_HOST_PATH, "edit", QUELMAR_PLUGIN_PATH, "--seconds", "60"}, server.display(), install.path());
    ASSERT_TRUE(host.started());
    const std::optional<std::string> opened = host.readLine(30s);
    ASSERT_TRUE(opened) << "the editor did not open";
    unsigned long window = 0;
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(opened->c_str(), "Editor open: window 0x%lx, %d x %d", &window, &width, &height), 3) << *opened;
    EXPECT_EQ(width, 672);
    EXPECT_EQ(height, 410);

    // The window is on the screen (mapped), found by its title like a person finds it.
    const std::string id = std::to_string(window);
    EXPECT_EQ(run("xdotool search --sync --onlyvisible --name '^quelmar-host: Quelmar$' | grep -qx " + id,
                  server.display()),
              0);

    // A real drag on the volume knob (571, 42 - 592, 63): press above the centre, then round
    // to the right (3 o'clock), with pauses so that each move reaches an idle of its own.
    ASSERT_EQ(run("xdotool mousemove --window " + id + " 581 44 sleep 0.2 mousedown 1 sleep 0.2 mousemove --window " + id +
                      " 589 44 sleep 0.2 mousemove --window " + id + " 595 52 sleep 0.2 mouseup 1 sleep 0.3",
                  server.display()),
              0);
    std::vector<std::pair<int, float>> automation;
    while (const auto line = host.readLine(automation.size() < 2 ? 10s : 1s)) {
        int index = 0;
        float value = 0;
        if (std::sscanf(line->c_str(), "automate %d %f", &index, &value) == 2) automation.emplace_back(index, value);
    }
    ASSERT_FALSE(automation.empty()) << "no automation from the drag";
    for (const auto& [index, value] : automation) EXPECT_EQ(index, 63);
    EXPECT_NEAR(automation.back().second, 0.833333f, 1e-5) << "pointer at 3 o'clock: 225 of 270 degrees";

    // A screenshot of the whole screen, kept for people to look at; the window part must be
    // the editor exactly as the headless snapshot draws the same state.
    const std::string dump = artifact("editor-x11-screenshot.xwd");
    std::filesystem::remove(dump);
    ASSERT_EQ(run("xwd -root -silent -out " + dump, server.display()), 0);
    const auto shown = readXwd(dump);
    ASSERT_TRUE(shown) << "cannot read " << dump;
    const std::string screenshot = artifact("editor-x11-screenshot.png");
    ASSERT_TRUE(gui::writePng(*shown, screenshot));
    const std::string snapshot = artifact("editor-x11-expected.png");
    char setting[64];
    std::snprintf(setting, sizeof setting, "63=%.6f", double(automation.back().second));
    ASSERT_EQ(std::system((install.assignment() + QUELMAR_HOST_PATH + " snapshot " + QUELMAR_PLUGIN_PATH + " -o " + snapshot +
                           " --set " + setting + " > /dev/null")
                              .c_str()),
              0);
    const auto expected = gui::readPng(snapshot);
    ASSERT_TRUE(expected);
    int differing = 0;
    for (int y = 0; y < 410; ++y)
        for (int x = 0; x < 672; ++x) differing += (shown->pixel(x, y) & 0xffffff) != (expected->pixel(x, y) & 0xffffff);
    EXPECT_EQ(differing, 0) << "see " << screenshot;

    // Closing the window ends the editor and the host cleanly.
    EXPECT_EQ(run("xdotool windowclose " + id, server.display()), 0);
    std::optional<std::string> last;
    while (const auto line = host.readLine(10s)) last = line;
    EXPECT_EQ(last.value_or(""), "Editor closed");
    EXPECT_EQ(host.wait(10s), 0);
}

TEST(SnapshotCommand, WritesTheEditorOfTheChosenProgramAndValues) {
    const std::string first = artifact("snapshot-default.png");
    const std::string changed = artifact("snapshot-program-3.png");
    const EmptyInstallFolder install;
    const std::string host = install.assignment() + QUELMAR_HOST_PATH;
    const std::string plugin = QUELMAR_PLUGIN_PATH;
    ASSERT_EQ(std::system((host + " snapshot " + plugin + " -o " + first + " > /dev/null").c_str()), 0);
    ASSERT_EQ(std::system((host + " snapshot " + plugin + " -o " + changed +
                           " --program 3 --set 63=1 --set 52=1 > /dev/null")
                              .c_str()),
              0);
    const auto a = gui::readPng(first);
    const auto b = gui::readPng(changed);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->width(), 672);
    EXPECT_EQ(a->height(), 410);
    // The default programs differ only in their names: only the program number, the patch
    // name, the volume knob, the left sync LED and the left delay-time text differ.
    const gui::Rect changedAreas[] = {{271, 76, 284, 85}, {153, 76, 231, 87}, {571, 42, 592, 63},
                                      {219, 300, 235, 316}, {192, 304, 217, 313}};
    for (const gui::Rect& area : changedAreas) {
        int differing = 0;
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x) differing += a->pixel(x, y) != b->pixel(x, y);
        EXPECT_GT(differing, 0) << area.left << "," << area.top;
    }
    int elsewhere = 0;
    for (int y = 0; y < 410; ++y)
        for (int x = 0; x < 672; ++x) {
            bool inside = false;
            for (const gui::Rect& area : changedAreas) inside = inside || area.contains({x, y});
            elsewhere += !inside && a->pixel(x, y) != b->pixel(x, y);
        }
    EXPECT_EQ(elsewhere, 0);

    // Mistakes are reported, not drawn.
    EXPECT_NE(std::system((host + " snapshot " + plugin + " -o " + changed + " --set 63 2> /dev/null").c_str()), 0);
    EXPECT_NE(std::system((host + " snapshot " + plugin + " -o " + changed + " --program 64 2> /dev/null").c_str()), 0);
    EXPECT_NE(std::system((host + " snapshot /nonexistent.so -o " + changed + " 2> /dev/null").c_str()), 0);
}

}  // namespace
}  // namespace quelmar::test
