// Bank and patch files that are damaged, hostile or not files at all, and file-system trouble
// during a save, through the operations the plug-in calls. Every load that fails leaves the
// caller's bank exactly as it was; every save that fails leaves the previous file (or whatever
// stands at the path) exactly as it was and no stray temporary file behind; nothing blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "patches/BankFile.h"
#include "patches/FileOperations.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace quelmar::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kOneMegabyte = 1 << 20;
constexpr int kQ = 14;

std::unique_ptr<BankImage> namedImage(const std::string& prefix) {
    auto image = std::make_unique<BankImage>();
    fillDefaultBankImage(*image);
    for (int n = 0; n < kBankProgramCount; ++n) {
        setNameField(image->names[n], (prefix + " " + std::to_string(n + 1)).c_str());
        for (int k = 0; k < kProgramValueCount; ++k)
            image->values[n][k] = static_cast<float>((n + 3 * k) % 50) / 64.0f;
    }
    return image;
}

bool sameImage(const BankImage& a, const BankImage& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string header() { return "<bank product=\"quelmar\" version=\"1.5\">\r\n"; }
std::string patchText(const std::string& name, const std::string& lines) {
    return "<patch name=\"" + name + "\" number=\"1\">\r\n" + lines + "</patch>\r\n";
}
std::string line(const std::string& parameter, const std::string& value) {
    return "\t<p i=\"" + parameter + "\">" + value + "</p>\r\n";
}
std::string bankOf(const std::string& patches) { return header() + patches + "</bank>\r\n"; }

std::string garbage(unsigned seed, std::size_t length) {
    std::mt19937 rng(seed);
    std::string text(length, '\0');
    for (char& c : text) c = static_cast<char>(rng());
    return text;
}

// The folder with everything in it, as names; what a failed save must leave unchanged.
std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        names.insert(entry.path().filename().string());
    return names;
}

// What stands at a path: its type and, for a file, its bytes.
struct PathState {
    fs::file_type type = fs::file_type::not_found;
    std::string bytes;
    bool operator==(const PathState&) const = default;
};

PathState stateOf(const fs::path& path) {
    PathState state;
    std::error_code ignored;
    state.type = fs::symlink_status(path, ignored).type();
    if (state.type == fs::file_type::regular) state.bytes = test::readWholeFile(path.string());
    return state;
}

// A temporary folder the unprivileged children can reach, with an install folder beside the
// bank files that they may write their remembered folder into.
class BadBankFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::permissions(folder_.path(), fs::perms::all);
        fs::create_directory(install());
        fs::permissions(install(), fs::perms::all);
        fs::create_directory(files());
        fs::permissions(files(), fs::perms::all);
    }
    void TearDown() override {
        // Put back what a case took away, so the folder can be removed.
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(folder_.path(), ignored))
            if (entry.is_directory(ignored)) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }

    fs::path install() const { return folder_.path() / "install"; }
    fs::path files() const { return folder_.path() / "files"; }
    std::string installPath() const { return install().string(); }

    TempFolder folder_;
};

// ---------------------------------------------------------------------------------------------
// Loads

struct LoadTrouble {
    const char* why;
    // Sets up the trouble and returns the name to load (a full path).
    std::function<std::string(const fs::path& files)> prepare;
    bool loads = false;
    std::string firstName = {};  // entry 0's name after a load that succeeds
    bool unprivileged = false;
};

std::string writeFile(const fs::path& path, const std::string& contents) {
    test::writeWholeFile(path.string(), contents);
    return path.string();
}

std::vector<LoadTrouble> loadTroubles() {
    std::vector<LoadTrouble> cases = {
        {"a folder in place of the file",
         [](const fs::path& f) { fs::create_directory(f / "bank.qeb"); return (f / "bank.qeb").string(); }},
        {"a FIFO nobody writes to (must not block)",
         [](const fs::path& f) { ::mkfifo((f / "bank.qeb").c_str(), 0666); return (f / "bank.qeb").string(); }},
        {"a device that never ends", [](const fs::path&) { return std::string("/dev/zero"); }},
        {"an empty file", [](const fs::path& f) { return writeFile(f / "bank.qeb", ""); }},
        {"an unreadable file",
         [](const fs::path& f) {
             const auto path = writeFile(f / "bank.qeb", bankOf(patchText("Locked", "")));
             fs::permissions(path, fs::perms::none);
             return path;
         },
         false, "", true},
        {"a loop of symbolic links",
         [](const fs::path& f) {
             fs::create_symlink(f / "b.qeb", f / "a.qeb");
             fs::create_symlink(f / "a.qeb", f / "b.qeb");
             return (f / "a.qeb").string();
         }},
        {"all 256 byte values",
         [](const fs::path& f) {
             std::string all;
             for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
             return writeFile(f / "bank.qeb", all);
         }},
        {"a bank saved as UTF-16",
         [](const fs::path& f) {
             std::string wide = "\xFF\xFE";
             for (char c : bankOf(patchText("Wide", line("q", "0.5")))) wide += std::string{c, '\0'};
             return writeFile(f / "bank.qeb", wide);
         }},
        {"a NUL byte inside a tag",
         [](const fs::path& f) {
             return writeFile(f / "bank.qeb", bankOf(std::string("<pat") + '\0' +
                                                     "ch name=\"N\" number=\"1\">\r\n</patch>\r\n"));
         }},
        {"a NUL byte inside a name cuts the name there",
         [](const fs::path& f) {
             return writeFile(f / "bank.qeb", bankOf(patchText(std::string("Cut\0here", 8), "")));
         },
         true, "Cut"},
        {"a patch name of 1 MB is cut to 63 bytes",
         [](const fs::path& f) {
             return writeFile(f / "bank.qeb", bankOf(patchText(std::string(kOneMegabyte, 'N'), "")));
         },
         true, std::string(63, 'N')},
        {"a parameter name of 1 MB is skipped",
         [](const fs::path& f) {
             return writeFile(f / "bank.qeb",
                              bankOf(patchText("Long", line(std::string(kOneMegabyte, 'q'), "0.5"))));
         },
         true, "Long"},
        {"1 MB of whitespace before the header",
         [](const fs::path& f) {
             return writeFile(f / "bank.qeb",
                              std::string(kOneMegabyte, ' ') + bankOf(patchText("Late", "")));
         },
         true, "Late"},
        {"a product attribute of 1 MB",
         [](const fs::path& f) {
             std::string text = bankOf(patchText("Big", ""));
             text.replace(text.find("quelmar"), 7, std::string(kOneMegabyte, 'x'));
             return writeFile(f / "bank.qeb", text);
         },
         true, "Big"},
        {"a file name of 1 MB",
         [](const fs::path& f) { return (f / std::string(kOneMegabyte, 'n')).string(); }},
        {"a file that ends inside a 1 MB name",
         [](const fs::path& f) {
             return writeFile(f / "bank.qeb",
                              header() + "<patch name=\"" + std::string(kOneMegabyte, 'N'));
         }},
    };
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const std::size_t length = std::size_t{1} << (2 * seed + 4);  // 64 bytes to 256 KB
        cases.push_back({"binary garbage",
                         [seed, length](const fs::path& f) {
                             return writeFile(f / "bank.qeb", garbage(seed, length));
                         }});
        cases.push_back({"binary garbage after a good header",
                         [seed, length](const fs::path& f) {
                             return writeFile(f / "bank.qeb", header() + garbage(seed + 100, length));
                         }});
    }
    return cases;
}

TEST_F(BadBankFiles, LoadsOfDamagedFilesFailAndChangeNothing) {
    const auto before = namedImage("Before");
    int index = 0;
    for (const LoadTrouble& trouble : loadTroubles()) {
        SCOPED_TRACE(trouble.why);
        const fs::path caseFolder = files() / std::to_string(index++);
        fs::create_directory(caseFolder);
        fs::permissions(caseFolder, fs::perms::all);
        const std::string name = trouble.prepare(caseFolder);

        auto image = std::make_unique<BankImage>(*before);
        const std::string installText = installPath();
        const auto outcome = runInChild(
            [&] {
                const bool loaded = loadBankImage(name.c_str(), installText, *image);
                // The child reports through its exit code: the load's answer, and whether the
                // image holds what it must.
                const bool asExpected =
                    loaded ? std::strcmp(image->names[0].data(), trouble.firstName.c_str()) == 0 &&
                                 std::memcmp(&image->names[1], &before->names[1],
                                             sizeof(NameField) * (kBankProgramCount - 1)) == 0 &&
                                 image->values == before->values
                           : sameImage(*image, *before);
                return loaded == trouble.loads && asExpected;
            },
            {.unprivileged = trouble.unprivileged});
        if (!outcome.result) {
            ADD_FAILURE() << outcome.how;
            continue;
        }
        EXPECT_TRUE(*outcome.result) << "expected the load to " << (trouble.loads ? "succeed" : "fail")
                                     << " with the bank as described";
    }
}

// A file cut off anywhere fails and leaves the bank as it was; only the whole file loads. The
// file is loaded by a bare name through the remembered folder, as the editor does.
TEST_F(BadBankFiles, EveryTruncationFailsAndChangesNothing) {
    ASSERT_TRUE(writeRememberedDirectory(installPath(), files().string()));
    const auto before = namedImage("Before");
    const auto saved = namedImage("Saved");
    const std::string patch = formatPatchText(saved->values[7], "A patch");
    const std::string bank = formatBankText(*saved);
    const std::string path = (files() / "cut.qeb").string();

    // Every byte of the patch; a spread of cuts through the bank (each load reads up to 80 KB,
    // and the sanitizer builds run this too) and every byte of its end.
    struct Source {
        const char* what;
        const std::string& text;
        std::size_t step;
        std::size_t tail;
    };
    for (const Source& source : {Source{"patch", patch, 1, 0}, Source{"bank", bank, 2039, 40}}) {
        SCOPED_TRACE(source.what);
        const std::size_t size = source.text.size();
        std::vector<std::size_t> cuts;
        for (std::size_t length = 0; length <= size; length += source.step) cuts.push_back(length);
        for (std::size_t length = size - source.tail; length <= size; ++length) cuts.push_back(length);
        const std::size_t endOfBank = source.text.rfind('>') + 1;
        for (const std::size_t length : cuts) {
            fs::remove(path);  // a new file each time: rewriting one in place makes ext4 flush it
            test::writeWholeFile(path, source.text.substr(0, length));
            auto image = std::make_unique<BankImage>(*before);
            const bool loaded = loadBankImage("cut.qeb", installPath(), *image);
            ASSERT_EQ(loaded, length >= endOfBank) << "cut at " << length;
            if (!loaded) {
                ASSERT_TRUE(sameImage(*image, *before)) << "cut at " << length;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Saves

struct SaveTrouble {
    const char* why;
    // Sets up the trouble around files/bank.qeb (or elsewhere) and returns the name to save to.
    std::function<std::string(const fs::path& files)> prepare;
    ChildLimits limits = {};
    bool saves = false;
};

std::vector<SaveTrouble> saveTroubles(const std::string& previous) {
    auto withPrevious = [previous](const fs::path& path, fs::perms perms) {
        test::writeWholeFile(path.string(), previous);
        fs::permissions(path, perms);
        return path.string();
    };
    return {
        {"a writable folder: the save goes through (the rig itself works)",
         [=](const fs::path& f) { return withPrevious(f / "bank.qeb", fs::perms::all); },
         {.unprivileged = true}, true},
        {"a folder in place of the file",
         [](const fs::path& f) { fs::create_directory(f / "bank.qeb"); return (f / "bank.qeb").string(); }},
        {"a FIFO in place of the file",
         [](const fs::path& f) { ::mkfifo((f / "bank.qeb").c_str(), 0666); return (f / "bank.qeb").string(); }},
        {"a folder that does not exist",
         [](const fs::path& f) { return (f / "missing" / "bank.qeb").string(); }},
        {"a read-only folder, even with a writable file in it",
         [=](const fs::path& f) {
             fs::create_directory(f / "ro");
             const auto path = withPrevious(f / "ro" / "bank.qeb", fs::perms::all);
             fs::permissions(f / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                           fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
             return path;
         },
         {.unprivileged = true}},
        {"a write-protected file",
         [=](const fs::path& f) {
             return withPrevious(f / "bank.qeb", fs::perms::owner_read | fs::perms::group_read |
                                                     fs::perms::others_read);
         },
         {.unprivileged = true}},
        {"the disk fills up part-way through the file",
         [=](const fs::path& f) { return withPrevious(f / "bank.qeb", fs::perms::all); },
         {.fileSizeLimitBytes = 4096}},
        {"the disk is full from the first byte",
         [=](const fs::path& f) { return withPrevious(f / "bank.qeb", fs::perms::all); },
         {.fileSizeLimitBytes = 0}},
        {"a file name of 1 MB",
         [](const fs::path& f) { return (f / std::string(kOneMegabyte, 'n')).string(); }},
    };
}

TEST_F(BadBankFiles, FailedSavesLeaveWhatWasThere) {
    const auto previousImage = namedImage("Previous");
    const std::string previous = formatBankText(*previousImage);
    const auto image = namedImage("New");
    int index = 0;
    for (const SaveTrouble& trouble : saveTroubles(previous)) {
        SCOPED_TRACE(trouble.why);
        const fs::path caseFolder = files() / std::to_string(index++);
        fs::create_directory(caseFolder);
        fs::permissions(caseFolder, fs::perms::all);
        const std::string name = trouble.prepare(caseFolder);
        const fs::path target = name;
        const PathState before = stateOf(target);
        const auto folderBefore = listing(target.parent_path());

        // The caller's buffer, with room for the full path the save writes back.
        std::vector<char> buffer(name.begin(), name.end());
        buffer.resize(name.size() + 1024, '\0');
        const std::string installText = installPath();
        const auto outcome = runInChild(
            [&] { return saveBankImageAsBank(buffer.data(), buffer.size(), installText, *image); },
            trouble.limits);
        if (!outcome.result) {
            ADD_FAILURE() << outcome.how;
            continue;
        }
        EXPECT_EQ(*outcome.result, trouble.saves);
        if (trouble.saves) {
            EXPECT_EQ(test::readWholeFile(name), formatBankText(*image));
        } else {
            EXPECT_TRUE(stateOf(target) == before) << "what stood at the path changed";
            EXPECT_EQ(listing(target.parent_path()), folderBefore) << "a file was left behind";
        }
    }
}

// The remembered folder cannot be written (the install folder is read-only or the disk full):
// a save to a full path still goes through or fails on its own merits, and the configuration
// file keeps what it held.
TEST_F(BadBankFiles, UnwritableInstallFolderKeepsItsConfiguration) {
    ASSERT_TRUE(writeRememberedDirectory(installPath(), "/somewhere/else"));
    const std::string config = test::readWholeFile((install() / kConfigFileName).string());
    fs::permissions(install(), fs::perms::owner_read | fs::perms::owner_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    const auto image = namedImage("New");
    const std::string target = (files() / "bank.qeb").string();
    std::vector<char> buffer(target.begin(), target.end());
    buffer.resize(2048, '\0');
    const std::string installText = installPath();

    const auto saved = runInChild(
        [&] { return saveBankImageAsBank(buffer.data(), buffer.size(), installText, *image); },
        {.unprivileged = true});
    ASSERT_TRUE(saved.result.has_value()) << saved.how;
    EXPECT_TRUE(*saved.result);
    EXPECT_EQ(test::readWholeFile((install() / kConfigFileName).string()), config);

    // A bare name still goes to the folder the configuration names, which does not exist.
    const auto bare = runInChild(
        [&] {
            char name[256] = "bare.qeb";
            return saveBankImageAsBank(name, sizeof name, installText, *image);
        },
        {.unprivileged = true});
    ASSERT_TRUE(bare.result.has_value()) << bare.how;
    EXPECT_FALSE(*bare.result);
    EXPECT_EQ(listing(install()), std::set<std::string>{kConfigFileName});
}

}  // namespace
}  // namespace quelmar::test
