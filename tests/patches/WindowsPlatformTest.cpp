// The Windows forms of the platform pieces: drive-letter paths joined with backslashes, the
// install folder from the registry, and replacing files with a flushed temporary file.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "patches/BankFile.h"
#include "patches/FileOperations.h"
#include "patches/InstallPath.h"
#include "patches/PathRules.h"
#include "patches/SafeFile.h"
#include "patches/SampleTableFile.h"
#include "tests/support/TempFolder.h"

namespace quelmar::test {
namespace {

namespace fs = std::filesystem;

TEST(WindowsPathRules, FullPathsFoldersAndJoining) {
    struct FullPathCase {
        const char* name;
        bool full;
    };
    for (const FullPathCase& c : {FullPathCase{"C:\\banks\\mine.qeb", true}, {"d:bank.qeb", true}, {"C:", true},
                                  {"bank.qeb", false}, {"\\banks\\mine.qeb", false}, {"/home/me/bank.qeb", false},
                                  {":", false}, {"", false}})
        EXPECT_EQ(isFullPath(c.name), c.full) << c.name;
    EXPECT_FALSE(isFullPath(nullptr));

    struct FolderCase {
        const char* path;
        const char* folder;
    };
    for (const FolderCase& c : {FolderCase{"C:\\banks\\mine.xml", "C:\\banks"}, {"C:\\banks\\", "C:\\banks"},
                                {"C:\\mine.xml", "C:"}, {"C:mine.xml", "C:"},
                                // Only backslashes from the second character on count.
                                {"\\mine.xml", ""}, {"mine.xml", ""}, {"", ""}})
        EXPECT_EQ(directoryOfPath(c.path), c.folder) << c.path;

    struct JoinCase {
        const char* folder;
        const char* name;
        const char* joined;
    };
    for (const JoinCase& c : {JoinCase{"C:\\Quelmar", "Quelmar.dlx", "C:\\Quelmar\\Quelmar.dlx"},
                              {"C:\\Quelmar\\", "Quelmar.dlx", "C:\\Quelmar\\Quelmar.dlx"},
                              {"C:\\Quelmar\\\\", "\\qeldefault.cfg", "C:\\Quelmar\\qeldefault.cfg"},
                              {"", "Quelmar.dlx", "\\Quelmar.dlx"},  // the root of the current drive
                              {"\\\\server\\share", "bank.qeb", "\\\\server\\share\\bank.qeb"}}) {
        std::string out;
        EXPECT_TRUE(joinPath(c.folder, c.name, out));
        EXPECT_EQ(out, c.joined) << c.folder << " + " << c.name;
    }
    // An install path ending in a backslash still gives a working waveform-file path.
    EXPECT_EQ(sampleTableFilePath("C:\\Program Files\\Quelmar\\"), "C:\\Program Files\\Quelmar\\Quelmar.dlx");
    EXPECT_EQ(sampleTableFilePath(""), "\\Quelmar.dlx");
}

// A full path's folder is remembered at once; a later bare name is a file in that folder and
// the save writes the full path it used back.
TEST(WindowsFileOperations, FullPathIsRememberedAndBareNamesUseIt) {
    TempFolder root;
    ASSERT_FALSE(root.path().empty());
    fs::create_directory(root.path() / "install");
    fs::create_directory(root.path() / "banks");
    const std::string install = root / "install";
    const std::string banks = root / "banks";
    ASSERT_EQ(install.find('/'), std::string::npos) << install;
    ASSERT_TRUE(isFullPath(install.c_str())) << install;

    auto image = std::make_unique<BankImage>();
    fillDefaultBankImage(*image);
    const std::string missing = banks + "\\mine.xml";
    EXPECT_FALSE(loadBankImage(missing.c_str(), install, *image));
    const std::string config = readWholeFile(install + "\\qeldefault.cfg");
    ASSERT_EQ(config.size(), kConfigRecordBytes);
    EXPECT_STREQ(config.c_str(), banks.c_str());

    char name[kPathBufferBytes] = "other.xml";
    EXPECT_TRUE(saveBankImageAsBank(name, sizeof name, install, *image));
    EXPECT_EQ(std::string(name), banks + "\\other.xml");
    EXPECT_TRUE(fs::exists(banks + "\\other.xml"));
    EXPECT_TRUE(loadBankImage("other.xml", install, *image));
}

// A key of its own, so the test never touches a real installation's setting.
constexpr const char* kTestKey = "Software\\Tollen\\QuelmarTest";

class Registry : public ::testing::Test {
protected:
    ~Registry() override { RegDeleteKeyA(HKEY_CURRENT_USER, kTestKey); }

    static void store(const char* valueName, DWORD type, const void* data, DWORD bytes) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, valueName, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // "C:\" followed by filler up to `length` characters in all.
    static std::string pathOfLength(std::size_t length, char filler) {
        std::string path = "C:\\";
        path.resize(length, filler);
        return path;
    }
    static void storeText(const char* valueName, const std::string& text) {
        store(valueName, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
    }
};

TEST_F(Registry, StringValueIsReadIntoTheBuffer) {
    storeText("InstallPath", "C:\\Program Files\\Quelmar");
    char buffer[kInstallPathBufferBytes];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_TRUE(readRegistryString(kTestKey, "InstallPath", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "C:\\Program Files\\Quelmar");

    // A value stored without its terminator is still a whole string.
    const char bare[] = {'C', ':', '\\', 'Q'};
    store("Bare", REG_SZ, bare, sizeof bare);
    EXPECT_TRUE(readRegistryString(kTestKey, "Bare", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "C:\\Q");
}

// Every failure leaves the empty string: no key, no value, not a string, too long for the
// 256-byte buffer, or beyond the 1,024-byte limit of the read itself.
TEST_F(Registry, FailuresGiveTheEmptyString) {
    char buffer[kInstallPathBufferBytes];
    const auto readsEmpty = [&](const char* key, const char* valueName) {
        std::memset(buffer, 'x', sizeof buffer);
        const bool read = readRegistryString(key, valueName, buffer, sizeof buffer);
        return !read && buffer[0] == '\0';
    };
    EXPECT_TRUE(readsEmpty("Software\\Tollen\\NoSuchKey", "InstallPath"));
    storeText("Other", "C:\\elsewhere");
    EXPECT_TRUE(readsEmpty(kTestKey, "InstallPath"));
    const DWORD number = 7;
    store("Number", REG_DWORD, &number, sizeof number);
    EXPECT_TRUE(readsEmpty(kTestKey, "Number"));
    storeText("Fits", pathOfLength(255, 'f'));
    EXPECT_FALSE(readsEmpty(kTestKey, "Fits"));
    EXPECT_EQ(std::strlen(buffer), 255u);
    storeText("TooLong", pathOfLength(256, 'l'));
    EXPECT_TRUE(readsEmpty(kTestKey, "TooLong"));
    storeText("Huge", pathOfLength(3003, 'h'));
    EXPECT_TRUE(readsEmpty(kTestKey, "Huge"));
}

// The install folder's order: QUELMAR_PATH naming a folder, else the registry value naming an
// existing folder, else the folder of the loaded binary holding the code (this test program).
// The real key is used, so its value is put back afterwards.
TEST(WindowsInstallPath, EnvironmentThenAnExistingRegistryFolderThenTheBinarysFolder) {
    constexpr const char* kKey = "Software\\Tollen\\Quelmar";
    char saved[kInstallPathBufferBytes];
    const bool hadValue = readRegistryString(kKey, "InstallPath", saved, sizeof saved);
    const char* environment = std::getenv("QUELMAR_PATH");
    const std::string savedEnvironment = environment ? environment : "";
    const auto storeInstallPath = [&](const std::string* value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        if (value) RegSetValueExA(key, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                                  static_cast<DWORD>(value->size() + 1));
        else RegDeleteValueA(key, "InstallPath");
        RegCloseKey(key);
    };

    char self[MAX_PATH + 1];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    const std::string programFolder = std::string(self).substr(0, std::string(self).rfind('\\'));
    TempFolder registryFolder, environmentFolder;
    const std::string registered = registryFolder.path().string();
    const std::string missing = registered + "\\gone";

    _putenv_s("QUELMAR_PATH", "");
    storeInstallPath(nullptr);
    EXPECT_EQ(readInstallPath(), programFolder) << "no registry value";
    storeInstallPath(&missing);
    EXPECT_EQ(readInstallPath(), programFolder) << "a registry value naming no folder";
    storeInstallPath(&registered);
    EXPECT_EQ(readInstallPath(), registered);
    _putenv_s("QUELMAR_PATH", environmentFolder.path().string().c_str());
    EXPECT_EQ(readInstallPath(), environmentFolder.path().string());

    _putenv_s("QUELMAR_PATH", savedEnvironment.c_str());
    if (hadValue) {
        const std::string value = saved;
        storeInstallPath(&value);
    } else {
        storeInstallPath(nullptr);
    }
}

TEST(WindowsSafeFile, ReplacesWholeFilesAndLeavesNothingBehind) {
    TempFolder folder;
    const std::string path = folder / "bank.qeb";
    ASSERT_TRUE(replaceFileContents(path.c_str(), "first"));
    ASSERT_TRUE(replaceFileContents(path.c_str(), "second, longer"));
    EXPECT_EQ(readWholeFile(path), "second, longer");

    // A read-only file, a folder and a path ending in a separator are not replaced.
    const std::string locked = folder / "locked.qeb";
    writeWholeFile(locked, "keep");
    ASSERT_TRUE(SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(replaceFileContents(locked.c_str(), "lost"));
    EXPECT_EQ(readWholeFile(locked), "keep");
    SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::create_directory(folder.path() / "sub");
    EXPECT_FALSE(replaceFileContents((folder / "sub").c_str(), "x"));
    EXPECT_FALSE(replaceFileContents((folder / "sub\\").c_str(), "x"));
    EXPECT_FALSE(replaceFileContents((folder / "missing\\bank.qeb").c_str(), "x"));

    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++files;
    EXPECT_EQ(files, 3);  // bank.qeb, locked.qeb, sub: no temporary file is left

    EXPECT_EQ(openRegularFileForReading((folder / "sub").c_str()), nullptr);
    std::FILE* file = openRegularFileForReading(path.c_str());
    ASSERT_NE(file, nullptr);
    std::fclose(file);
}

}  // namespace
}  // namespace quelmar::test
