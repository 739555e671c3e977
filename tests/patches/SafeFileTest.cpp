// Saving never destroys the previous file: every failure leaves it whole and no temporary
// file behind.
#include "patches/SafeFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

#include "patches/BankFile.h"
#include "tests/support/TempFolder.h"

namespace quelmar::test {
namespace {

namespace fs = std::filesystem;

std::size_t entriesIn(const fs::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

TEST(SafeFile, ReplacesTheFileAndKeepsItsPermissions) {
    TempFolder folder;
    const std::string path = folder / "bank.qeb";
    writeWholeFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    ASSERT_TRUE(replaceFileContents(path.c_str(), "new contents"));
    EXPECT_EQ(readWholeFile(path), "new contents");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(entriesIn(folder.path()), 1u);  // no temporary file left

    ASSERT_TRUE(replaceFileContents((folder / "fresh.qeb").c_str(), ""));
    EXPECT_TRUE(fs::exists(folder / "fresh.qeb"));
}

// A write that fails part-way (here: the process's file size limit, which holds even for
// root, stops the bank after 4 KB) leaves the old bank whole.
TEST(SafeFile, WriteFailingPartWayKeepsTheOldFile) {
    TempFolder folder;
    const std::string path = folder / "bank.qeb";
    writeWholeFile(path, "the bank the musician had");

    auto image = std::make_unique<BankImage>();
    fillDefaultBankImage(*image);
    ASSERT_GT(formatBankText(*image).size(), 4096u);

    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool bankSaved = writeBankFile(path.c_str(), *image);
    const bool patchSaved = replaceFileContents(path.c_str(), std::string(8192, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(bankSaved);
    EXPECT_FALSE(patchSaved);
    EXPECT_EQ(readWholeFile(path), "the bank the musician had");
    EXPECT_EQ(entriesIn(folder.path()), 1u);
}

TEST(SafeFile, FailuresLeaveEverythingAsItWas) {
    TempFolder folder;
    // The folder does not exist: nothing is created.
    EXPECT_FALSE(replaceFileContents((folder / "missing/bank.qeb").c_str(), "x"));
    EXPECT_FALSE(fs::exists(folder / "missing"));

    // A folder stands where the file should go.
    fs::create_directory(folder / "taken");
    writeWholeFile(folder / "taken/inside", "kept");
    EXPECT_FALSE(replaceFileContents((folder / "taken").c_str(), "x"));
    EXPECT_EQ(readWholeFile(folder / "taken/inside"), "kept");

    // A path naming a folder by its trailing separator, an empty path, no path.
    EXPECT_FALSE(replaceFileContents((folder.path().string() + "/").c_str(), "x"));
    EXPECT_FALSE(replaceFileContents("", "x"));
    EXPECT_FALSE(replaceFileContents(nullptr, "x"));
    EXPECT_EQ(entriesIn(folder.path()), 1u);
}

// A link to a bank is followed: the bank it names is replaced, the link stays a link.
TEST(SafeFile, SymbolicLinkIsFollowed) {
    TempFolder folder;
    fs::create_directory(folder / "real");
    writeWholeFile(folder / "real/bank.qeb", "old");
    fs::create_symlink(folder / "real/bank.qeb", folder / "link.qeb");

    ASSERT_TRUE(replaceFileContents((folder / "link.qeb").c_str(), "new"));
    EXPECT_TRUE(fs::is_symlink(folder / "link.qeb"));
    EXPECT_EQ(readWholeFile(folder / "real/bank.qeb"), "new");
    EXPECT_EQ(entriesIn(folder.path() / "real"), 1u);
}

}  // namespace
}  // namespace quelmar::test
