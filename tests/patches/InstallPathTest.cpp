// Finding the install folder: QUELMAR_PATH first, else the folder of the loaded binary that
// holds the code, with symbolic links resolved.
#include "patches/InstallPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>

#include "tests/support/TempFolder.h"

namespace quelmar::test {
namespace {

namespace fs = std::filesystem;

// The tests change the environment; each runs in its own process under ctest, and restores it.
class InstallPath : public ::testing::Test {
protected:
    InstallPath() {
        if (const char* value = std::getenv("QUELMAR_PATH")) saved_ = value;
        hadValue_ = std::getenv("QUELMAR_PATH") != nullptr;
    }
    ~InstallPath() override {
        if (hadValue_) ::setenv("QUELMAR_PATH", saved_.c_str(), 1);
        else ::unsetenv("QUELMAR_PATH");
    }

    static std::string folderOfThisProgram() {
        return fs::canonical("/proc/self/exe").parent_path().string();
    }

    std::string saved_;
    bool hadValue_ = false;
};

TEST_F(InstallPath, EnvironmentVariableNamingAFolderWins) {
    TempFolder folder;
    ::setenv("QUELMAR_PATH", folder.path().c_str(), 1);
    char buffer[kInstallPathBufferBytes];
    readInstallPath(buffer);
    EXPECT_EQ(std::string(buffer), folder.path().string());
    EXPECT_EQ(readInstallPath(), folder.path().string());
}

TEST_F(InstallPath, WithoutAUsableVariableTheBinarysFolder) {
    ::unsetenv("QUELMAR_PATH");
    EXPECT_EQ(readInstallPath(), folderOfThisProgram());
    ::setenv("QUELMAR_PATH", "", 1);
    EXPECT_EQ(readInstallPath(), folderOfThisProgram());
    ::setenv("QUELMAR_PATH", "/no/such/folder", 1);
    EXPECT_EQ(readInstallPath(), folderOfThisProgram());
}

// A folder whose path does not fit the 256-byte buffer gives the empty path, never a cut one.
TEST_F(InstallPath, PathLongerThanTheBufferGivesEmpty) {
    TempFolder folder;
    fs::path deep = folder.path();
    while (deep.string().size() < 300) deep /= std::string(50, 'd');
    fs::create_directories(deep);
    ::setenv("QUELMAR_PATH", deep.c_str(), 1);
    char buffer[kInstallPathBufferBytes];
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    readInstallPath(buffer);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(readInstallPath(), "");
}

// The plug-in reached through a link (as from a host's plug-in folder) still finds the files
// beside the real binary: the link to the module file and a linked folder both resolve.
TEST_F(InstallPath, LoadedModuleReachedThroughLinksReportsItsRealFolder) {
    ::unsetenv("QUELMAR_PATH");
    TempFolder folder;
    const fs::path real = folder.path() / "real";
    fs::create_directory(real);
    fs::copy_file(QUELMAR_INSTALL_PROBE, real / "probe.so");
    fs::create_directory(folder.path() / "plugins");
    fs::create_symlink(real / "probe.so", folder.path() / "plugins/probe.so");
    fs::create_directory_symlink(real, folder.path() / "linked");

    for (const fs::path& via : {folder.path() / "plugins/probe.so",
                                folder.path() / "linked/probe.so"}) {
        SCOPED_TRACE(via.string());
        void* module = ::dlopen(via.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << ::dlerror();
        using Probe = void (*)(char*);
        auto probe = reinterpret_cast<Probe>(::dlsym(module, "quelmarProbeInstallPath"));
        ASSERT_NE(probe, nullptr);
        char buffer[kInstallPathBufferBytes];
        probe(buffer);
        EXPECT_EQ(std::string(buffer), real.string());
        ::dlclose(module);
    }
}

}  // namespace
}  // namespace quelmar::test
