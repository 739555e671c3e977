// Loading and saving by the name the user types: the remembered folder, the configuration
// record, the bounds of every path, and the default bank.
#include "patches/FileOperations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "patches/BankFile.h"
#include "patches/PathRules.h"
#include "tests/support/TempFolder.h"

namespace quelmar::test {
namespace {

namespace fs = std::filesystem;

constexpr int kVolume = 63;

// The record a configuration file must hold for directory: the text, then zeros, 1,024 bytes.
std::string record(const std::string& directory) {
    std::string bytes(kConfigRecordBytes, '\0');
    bytes.replace(0, directory.size(), directory);
    return bytes;
}

// An image holding what uninitialised memory might: no defaults, no terminators.
std::unique_ptr<BankImage> garbageImage() {
    auto image = std::make_unique<BankImage>();
    for (auto& values : image->values) values.fill(-9.0f);
    for (auto& name : image->names) name.fill('Z');
    return image;
}

std::unique_ptr<BankImage> defaultImage() {
    auto image = std::make_unique<BankImage>();
    fillDefaultBankImage(*image);
    return image;
}

// An install folder and a folder of the user's banks, both empty at the start.
class FileOperations : public ::testing::Test {
protected:
    FileOperations() {
        fs::create_directory(root_.path() / "install");
        fs::create_directory(root_.path() / "banks");
    }

    std::string install() const { return root_ / "install"; }
    std::string banks() const { return root_ / "banks"; }
    std::string config() const { return root_ / "install/qeldefault.cfg"; }

    // A bank file whose program 0 has the given volume and name.
    void writeBank(const std::string& path, float volume, const char* name = "Saved") {
        auto image = defaultImage();
        image->values[0][kVolume] = volume;
        setNameField(image->names[0], name);
        ASSERT_TRUE(writeBankFile(path.c_str(), *image));
    }

    TempFolder root_;
};

// ---------------------------------------------------------------------------------------------

TEST(PathRules, FullPathsDirectoriesAndJoining) {
    EXPECT_TRUE(isFullPath("/home/me/bank.qeb"));
    EXPECT_TRUE(isFullPath("/"));
    EXPECT_FALSE(isFullPath("bank.qeb"));
    EXPECT_FALSE(isFullPath("sub/bank.qeb"));
    EXPECT_FALSE(isFullPath("C:\\banks\\bank.qeb"));  // another platform's full path
    EXPECT_FALSE(isFullPath(""));
    EXPECT_FALSE(isFullPath(nullptr));

    EXPECT_EQ(directoryOfPath("/home/me/bank.qeb"), "/home/me");
    EXPECT_EQ(directoryOfPath("/home/me/"), "/home/me");
    EXPECT_EQ(directoryOfPath("/bank.qeb"), "");  // the root, which "" names when joined
    EXPECT_EQ(directoryOfPath("bank.qeb"), "");
    EXPECT_EQ(directoryOfPath(""), "");
    EXPECT_EQ(directoryOfPath(nullptr), "");

    std::string out;
    EXPECT_TRUE(joinPath("/home/me", "bank.qeb", out));
    EXPECT_EQ(out, "/home/me/bank.qeb");
    EXPECT_TRUE(joinPath("/home/me/", "bank.qeb", out));
    EXPECT_EQ(out, "/home/me/bank.qeb");
    EXPECT_TRUE(joinPath("", "bank.qeb", out));
    EXPECT_EQ(out, "/bank.qeb");
    EXPECT_TRUE(joinPath("/home/me", "", out));
    EXPECT_EQ(out, "/home/me/");

    // Paths live in 1,024-byte buffers: 1,023 bytes of text at most.
    const std::string folder = "/" + std::string(1000, 'd');
    EXPECT_TRUE(joinPath(folder, std::string(1023 - folder.size() - 1, 'n'), out));
    EXPECT_EQ(out.size(), 1023u);
    EXPECT_FALSE(joinPath(folder, std::string(1023 - folder.size(), 'n'), out));
    EXPECT_EQ(out, "");
}

// A full path is remembered at once, even if the load then fails; a later bare name is a file
// in that folder, and a save writes the full path it used back into the caller's buffer.
TEST_F(FileOperations, FullPathIsRememberedAndBareNamesUseIt) {
    auto image = defaultImage();
    const std::string missing = banks() + "/mine.qeb";
    EXPECT_FALSE(loadBankImage(missing.c_str(), install(), *image));
    EXPECT_EQ(readWholeFile(config()), record(banks()));

    char name[1024] = "other.qeb";
    image->values[0][kVolume] = 0.25f;
    ASSERT_TRUE(saveBankImageAsBank(name, sizeof name, install(), *image));
    EXPECT_STREQ(name, (banks() + "/other.qeb").c_str());
    EXPECT_TRUE(fs::exists(banks() + "/other.qeb"));

    auto read = defaultImage();
    ASSERT_TRUE(loadBankImage("other.qeb", install(), *read));
    EXPECT_EQ(read->values[0][kVolume], 0.25f);

    char patchName[1024] = "lead.qep";
    ASSERT_TRUE(saveProgramAsPatch(patchName, sizeof patchName, install(), image->values[3],
                                   "Lead \"1\""));
    EXPECT_STREQ(patchName, (banks() + "/lead.qep").c_str());
    ASSERT_TRUE(loadBankImage("lead.qep", install(), *read));
    EXPECT_EQ(std::string(read->names[0].data()), "Lead '1'");
}

TEST_F(FileOperations, FullPathSaveKeepsTheNameAndRemembersItsFolder) {
    auto image = defaultImage();
    fs::create_directory(banks() + "/deeper");
    const std::string path = banks() + "/deeper/full.qeb";
    char name[1024];
    std::strcpy(name, path.c_str());
    ASSERT_TRUE(saveBankImageAsBank(name, sizeof name, install(), *image));
    EXPECT_STREQ(name, path.c_str());
    EXPECT_EQ(readWholeFile(config()), record(banks() + "/deeper"));
}

// A bare name before any configuration file exists: the file is created holding the install
// folder; the load fails, and the same name works the next time if the file lies there.
TEST_F(FileOperations, BareNameWithoutConfigurationFailsOnLoad) {
    writeBank(install() + "/x.qeb", 0.75f);
    auto image = defaultImage();
    EXPECT_FALSE(loadBankImage("x.qeb", install(), *image));
    EXPECT_EQ(readWholeFile(config()), record(install()));
    EXPECT_EQ(image->values[0][kVolume], 0.5f);

    ASSERT_TRUE(loadBankImage("x.qeb", install(), *image));
    EXPECT_EQ(image->values[0][kVolume], 0.75f);
}

TEST_F(FileOperations, BareNameWithoutConfigurationSavesInTheInstallFolder) {
    char name[1024] = "p.qep";
    ASSERT_TRUE(saveProgramAsPatch(name, sizeof name, install(), defaultProgramValues(), "P"));
    EXPECT_STREQ(name, (install() + "/p.qep").c_str());
    EXPECT_TRUE(fs::exists(install() + "/p.qep"));
    EXPECT_EQ(readWholeFile(config()), record(install()));
}

// An empty name resolves to the remembered folder itself, which names no file.
TEST_F(FileOperations, EmptyNameFailsEverywhere) {
    for (const bool withConfiguration : {false, true}) {
        SCOPED_TRACE(withConfiguration);
        fs::remove(config());
        if (withConfiguration) writeWholeFile(config(), record(banks()));
        auto image = defaultImage();
        EXPECT_FALSE(loadBankImage("", install(), *image));
        char bankName[1024] = "";
        EXPECT_FALSE(saveBankImageAsBank(bankName, sizeof bankName, install(), *image));
        char patchName[1024] = "";
        EXPECT_FALSE(saveProgramAsPatch(patchName, sizeof patchName, install(),
                                        image->values[0], "P"));
        EXPECT_STREQ(bankName, ((withConfiguration ? banks() : install()) + "/").c_str());
        EXPECT_TRUE(fs::is_directory(banks()));
        EXPECT_TRUE(fs::is_empty(banks()));
        std::string fullPath;
        EXPECT_FALSE(resolveFileName(nullptr, install(), FileAction::Save, fullPath));
    }
}

TEST_F(FileOperations, ConfigurationRecordEdgeCases) {
    std::string directory;
    EXPECT_FALSE(readRememberedDirectory(install(), directory));

    // Shorter than the record and without a terminator: read up to its end.
    writeWholeFile(config(), banks());
    ASSERT_TRUE(readRememberedDirectory(install(), directory));
    EXPECT_EQ(directory, banks());

    // Bytes after the terminator carry no meaning.
    writeWholeFile(config(), banks() + std::string(1, '\0') + "junk");
    ASSERT_TRUE(readRememberedDirectory(install(), directory));
    EXPECT_EQ(directory, banks());

    // 1,024 bytes without a terminator are unusable: treated like no configuration file.
    writeWholeFile(config(), std::string(kConfigRecordBytes, 'z'));
    EXPECT_FALSE(readRememberedDirectory(install(), directory));
    auto image = defaultImage();
    EXPECT_FALSE(loadBankImage("any.qeb", install(), *image));
    EXPECT_EQ(readWholeFile(config()), record(install()));

    // A folder that does not fit the record is not remembered.
    EXPECT_FALSE(writeRememberedDirectory(install(), std::string(kConfigRecordBytes, 'y')));
    EXPECT_TRUE(writeRememberedDirectory(install(), std::string(kConfigRecordBytes - 1, 'y')));
    ASSERT_TRUE(readRememberedDirectory(install(), directory));
    EXPECT_EQ(directory.size(), kConfigRecordBytes - 1);
}

// Without a writable install folder nothing is remembered, but full paths still work.
TEST_F(FileOperations, MissingInstallFolderStillSavesToFullPaths) {
    const std::string nowhere = root_ / "no-such-install";
    auto image = defaultImage();
    char name[1024];
    std::strcpy(name, (banks() + "/full.qeb").c_str());
    ASSERT_TRUE(saveBankImageAsBank(name, sizeof name, nowhere, *image));
    EXPECT_TRUE(loadBankImage((banks() + "/full.qeb").c_str(), nowhere, *image));
    EXPECT_FALSE(fs::exists(nowhere));

    char bare[1024] = "bare.qeb";  // goes to the (missing) install folder and fails there
    EXPECT_FALSE(saveBankImageAsBank(bare, sizeof bare, nowhere, *image));
}

// Paths of 1,024 bytes or more are refused, never cut: a cut path names another file. The
// folder of an over-long full path is still remembered when it fits.
TEST_F(FileOperations, OverlongPathsFailWithoutWritingPastAnything) {
    auto image = defaultImage();
    const std::string longPath = banks() + "/" + std::string(1100, 'n');
    EXPECT_FALSE(loadBankImage(longPath.c_str(), install(), *image));
    EXPECT_EQ(readWholeFile(config()), record(banks()));

    auto name = std::make_unique<char[]>(longPath.size() + 1);
    std::memcpy(name.get(), longPath.c_str(), longPath.size() + 1);
    EXPECT_FALSE(saveBankImageAsBank(name.get(), longPath.size() + 1, install(), *image));
    EXPECT_EQ(std::string(name.get()), longPath);

    // A remembered folder plus a bare name beyond the limit.
    const std::string deepFolder = "/" + std::string(1010, 'd');
    ASSERT_TRUE(writeRememberedDirectory(install(), deepFolder));
    char bare[64] = "a-name-that-overflows.qeb";
    EXPECT_FALSE(saveBankImageAsBank(bare, sizeof bare, install(), *image));
    EXPECT_STREQ(bare, "a-name-that-overflows.qeb");
    std::string fullPath = "stale";
    EXPECT_FALSE(resolveFileName("a-name-that-overflows.qeb", install(), FileAction::Load,
                                 fullPath));
    EXPECT_EQ(fullPath, "");
}

// The caller's buffer bounds both what is read from it and what is written back.
TEST_F(FileOperations, CallerBufferBoundsTheNameAndTheWriteBack) {
    ASSERT_TRUE(writeRememberedDirectory(install(), banks()));
    auto image = defaultImage();

    // Exactly the name's bytes, no terminator: read no further than the buffer.
    auto unterminated = std::make_unique<char[]>(5);
    std::memcpy(unterminated.get(), "b.qeb", 5);
    EXPECT_TRUE(saveBankImageAsBank(unterminated.get(), 5, install(), *image));
    EXPECT_TRUE(fs::exists(banks() + "/b.qeb"));
    EXPECT_EQ(std::string(unterminated.get(), 5), "b.qeb");  // the full path did not fit

    // A buffer that holds the full path with its terminator gets it.
    const std::string full = banks() + "/c.qeb";
    auto exact = std::make_unique<char[]>(full.size() + 1);
    std::strcpy(exact.get(), "c.qeb");
    EXPECT_TRUE(saveBankImageAsBank(exact.get(), full.size() + 1, install(), *image));
    EXPECT_EQ(std::string(exact.get()), full);

    // One byte short: the name stays, and still names the same file.
    auto shortBuffer = std::make_unique<char[]>(full.size());
    std::strcpy(shortBuffer.get(), "c.qeb");
    EXPECT_TRUE(saveBankImageAsBank(shortBuffer.get(), full.size(), install(), *image));
    EXPECT_STREQ(shortBuffer.get(), "c.qeb");
}

// A file that breaks off part-way changes nothing in the caller's image.
TEST_F(FileOperations, FailedLoadLeavesTheImageAsItWas) {
    auto image = defaultImage();
    image->values[9][kVolume] = 0.125f;
    std::string text = formatBankText(*image);
    const std::size_t tenth = text.find("<patch name=\"Quelmar 10\"");
    text.replace(tenth + 1, 5, "PATCH");
    writeWholeFile(banks() + "/broken.qeb", text);

    auto target = defaultImage();
    target->values[0][kVolume] = 0.875f;
    setNameField(target->names[0], "Mine");
    const auto before = std::make_unique<BankImage>(*target);
    EXPECT_FALSE(loadBankImage((banks() + "/broken.qeb").c_str(), install(), *target));
    EXPECT_EQ(target->values, before->values);
    EXPECT_EQ(target->names, before->names);
}

// A patch load fills entry 0 from the first patch of whatever file it reads; values the file
// does not give stay what the caller put there (the plug-in puts program 0 there).
TEST_F(FileOperations, PatchLoadTakesTheFirstPatchOverWhatTheCallerSupplied) {
    auto bank = defaultImage();
    bank->values[0][kVolume] = 0.25f;
    setNameField(bank->names[0], "First");
    bank->values[1][kVolume] = 0.75f;
    ASSERT_TRUE(writeBankFile((banks() + "/bank.qeb").c_str(), *bank));
    writeWholeFile(banks() + "/novolume.qep",
                   "<bank product=\"quelmar\" version=\"1.5\">\r\n<patch name=\"Quiet\" "
                   "number=\"0\">\r\n\t<p i=\"q\">0.300</p>\r\n</patch>\r\n</bank>\r\n");

    auto image = defaultImage();
    image->values[0][kVolume] = 0.625f;  // program 0's volume, supplied by the caller
    ASSERT_TRUE(loadBankImage((banks() + "/novolume.qep").c_str(), install(), *image));
    EXPECT_EQ(std::string(image->names[0].data()), "Quiet");
    EXPECT_EQ(image->values[0][14], 0.3f);
    EXPECT_EQ(image->values[0][kVolume], 0.625f);

    ASSERT_TRUE(loadBankImage((banks() + "/bank.qeb").c_str(), install(), *image));
    EXPECT_EQ(std::string(image->names[0].data()), "First");
    EXPECT_EQ(image->values[0][kVolume], 0.25f);
}

// ---------------------------------------------------------------------------------------------
// The default bank

TEST(DefaultBank, DefaultImageHoldsTheDefaultPrograms) {
    auto image = garbageImage();
    fillDefaultBankImage(*image);
    EXPECT_STREQ(image->names[0].data(), "Quelmar 1");
    EXPECT_STREQ(image->names[63].data(), "Quelmar 64");
    for (int n = 0; n < kBankProgramCount; ++n) {
        EXPECT_EQ(image->values[n], defaultProgramValues());
        // The rest of each name field is zeros, not what was there before.
        EXPECT_EQ(image->names[n][kNameFieldBytes - 1], '\0');
    }
    const ProgramValues& d = defaultProgramValues();
    // A few landmarks of the parameter table, in file order.
    EXPECT_EQ(d[0], 0.0f);     // osc 1 shape
    EXPECT_EQ(d[16], 0.5f);    // first of the 0.5 run
    EXPECT_EQ(d[26], 0.0f);
    EXPECT_EQ(d[33], 1.0f);
    EXPECT_EQ(d[35], 0.3f);
    EXPECT_EQ(d[43], 1.0f);
    EXPECT_EQ(d[52], 0.0f);    // left delay sync
    EXPECT_EQ(d[59], 0.0f);    // amplitude attack
    EXPECT_EQ(d[63], 0.5f);    // main volume
}

TEST_F(FileOperations, DefaultBankFillsWhatTheFileLeavesOut) {
    const std::string path = install() + "/" + kDefaultBankFileName;
    writeWholeFile(path, "<bank product=\"quelmar\" version=\"1.5\">\r\n"
                         "<patch name=\"Choir\" number=\"1\">\r\n\t<p i=\"volume\">0.800</p>\r\n"
                         "</patch>\r\n</bank>\r\n");
    auto image = garbageImage();
    ASSERT_TRUE(loadDefaultBankImage(path.c_str(), *image));
    EXPECT_STREQ(image->names[0].data(), "Choir");
    EXPECT_EQ(image->values[0][kVolume], 0.8f);
    EXPECT_EQ(image->values[0][33], 1.0f);
    EXPECT_STREQ(image->names[1].data(), "Quelmar 2");
    EXPECT_EQ(image->values[63], defaultProgramValues());
}

TEST_F(FileOperations, DefaultBankFailuresLeaveTheDefaultPrograms) {
    const std::string broken = install() + "/broken.qeb";
    writeWholeFile(broken, "<bank product=\"quelmar\" version=\"1.5\">\r\n"
                           "<patch name=\"Half\" number=\"1\">\r\n\t<p i=\"volume\">0.800</p>\r\n");
    auto expected = defaultImage();
    for (const char* path : {static_cast<const char*>(nullptr), "/no/such/file.qeb",
                             broken.c_str()}) {
        auto image = garbageImage();
        EXPECT_FALSE(loadDefaultBankImage(path, *image));
        EXPECT_EQ(image->values, expected->values);
        EXPECT_EQ(image->names, expected->names);
    }
}

}  // namespace
}  // namespace quelmar::test

namespace quelmar::test {
namespace {

// Every failed load or save names the path it tried and why, in words a status line can show.
TEST_F(FileOperations, FailuresSayWhichPathAndWhy) {
    writeBank(banks() + "/good.qeb", 0.75f);
    writeWholeFile(banks() + "/notes.txt", "shopping list\n");
    fs::create_directory(root_.path() / "banks/sub.qeb");
    struct Case {
        const char* why;
        FileAction action;
        std::string name;
        std::string path;  // the path the outcome must name
        FileProblem problem;
        const char* message;  // what the status line says
    };
    const Case cases[] = {
        {"a mistyped full path", FileAction::Load, banks() + "/goood.qeb", banks() + "/goood.qeb",
         FileProblem::NoSuchFile, "Cannot load bank {path}: no such file"},
        {"a text file is no bank", FileAction::Load, banks() + "/notes.txt", banks() + "/notes.txt",
         FileProblem::NotAQuelmarBank, "Cannot load bank {path}: not a Quelmar bank"},
        {"a folder named like a bank", FileAction::Load, banks() + "/sub.qeb", banks() + "/sub.qeb",
         FileProblem::NamesAFolder, "Cannot load bank {path}: names a folder, not a file"},
        {"a save into a folder that is not there", FileAction::Save, banks() + "/none/x.qeb",
         banks() + "/none/x.qeb", FileProblem::NoSuchFolder, "Cannot save bank {path}: no such folder"},
        {"a save over a folder", FileAction::Save, banks() + "/sub.qeb", banks() + "/sub.qeb",
         FileProblem::NamesAFolder, "Cannot save bank {path}: names a folder, not a file"},
        {"a bare name is looked for in the folder remembered by the case before", FileAction::Load, "good.qeb",
         banks() + "/good.qeb", FileProblem::None, "Loaded bank {path}"},
        {"a save that works", FileAction::Save, banks() + "/new.qeb", banks() + "/new.qeb", FileProblem::None,
         "Saved bank {path}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto image = defaultImage();
        FileOutcome outcome;
        char name[kPathBufferBytes] = {};
        c.name.copy(name, sizeof name - 1);
        const bool ok = c.action == FileAction::Load ? loadBankImage(name, install(), *image, &outcome)
                                                     : saveBankImageAsBank(name, sizeof name, install(), *image, &outcome);
        EXPECT_EQ(ok, c.problem == FileProblem::None);
        EXPECT_EQ(outcome.path, c.path);
        EXPECT_EQ(outcome.problem, c.problem);
        std::string expected = c.message;
        expected.replace(expected.find("{path}"), 6, c.path);
        EXPECT_EQ(fileOutcomeMessage(outcome, c.action, true, c.name.c_str(), install()), expected);
    }
}

// The first bare-name load of a fresh install fails before any folder is remembered: the
// message says so and that the install folder is remembered now, so the same click works.
TEST_F(FileOperations, FirstBareNameLoadSaysNoFolderIsRememberedYet) {
    writeBank(install() + "/x.qeb", 0.75f);
    auto image = defaultImage();
    FileOutcome outcome;
    EXPECT_FALSE(loadBankImage("x.qeb", install(), *image, &outcome));
    EXPECT_EQ(outcome.problem, FileProblem::NoFolderRemembered);
    EXPECT_EQ(outcome.path, "");
    EXPECT_EQ(fileOutcomeMessage(outcome, FileAction::Load, false, "x.qeb", install()),
              "Cannot load patch x.qeb: no folder remembered yet (now " + install() + "; try again)");
    EXPECT_TRUE(loadBankImage("x.qeb", install(), *image, &outcome));
    EXPECT_EQ(outcome.path, install() + "/x.qeb");
}

TEST_F(FileOperations, DefaultBankStatusNamesTheFolderAndTheReason) {
    auto image = defaultImage();
    FileProblem problem = FileProblem::None;
    const std::string bank = install() + "/QuelmarDefault.qeb";
    EXPECT_FALSE(loadDefaultBankImage(bank.c_str(), *image, &problem));
    EXPECT_EQ(problem, FileProblem::NoSuchFile);
    EXPECT_EQ(defaultBankMessage({false, install(), problem}),
              "No default bank in " + install() +
                  " (QuelmarDefault.qeb: no such file): the 64 default programs play, with every oscillator at volume 0");

    writeWholeFile(bank, "<bank product=\"quelmar\" version=\"1.5\">\n<patch name=\"cut");
    EXPECT_FALSE(loadDefaultBankImage(bank.c_str(), *image, &problem));
    EXPECT_EQ(problem, FileProblem::NotAQuelmarBank);

    writeBank(bank, 0.75f);
    EXPECT_TRUE(loadDefaultBankImage(bank.c_str(), *image, &problem));
    EXPECT_EQ(problem, FileProblem::None);
    EXPECT_EQ(defaultBankMessage({true, install(), problem}), "Default bank loaded from " + bank);
}

}  // namespace
}  // namespace quelmar::test
