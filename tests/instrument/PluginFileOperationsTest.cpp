// The plug-in's file operations as the editor calls them: loading and saving banks and
// patches by name, with the folder last used remembered in the install folder.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "patches/FileOperations.h"
#include "patches/PathRules.h"
#include "parameters/ParameterTable.h"
#include "tests/support/PluginTestSupport.h"

namespace quelmar::test {
namespace {

namespace fs = std::filesystem;

constexpr int kVolume = 63;  // file position and parameter index
const std::string kSeparator(1, kPathSeparator);

// An empty install folder and a folder of the user's banks; the plug-in is built with the
// install folder in QUELMAR_PATH (so it starts with the default programs), then every
// program is given values of its own ("Before n").
class PluginFiles : public ::testing::Test {
protected:
    PluginFiles() : installFolder_(install()) {
        fs::create_directory(root_.path() / "install");
        fs::create_directory(root_.path() / "banks");
        synth_ = std::make_unique<CountingSynth>();
        before_ = patternBank(1, "Before");
        assignPrograms(*synth_, *before_);
    }

    std::string install() const { return root_ / "install"; }
    std::string banks() const { return root_ / "banks"; }
    std::string bank(const std::string& name) const { return banks() + kSeparator + name; }

    // Selects program, then forgets the selections made so far.
    void select(int program) {
        synth_->setProgram(program);
        synth_->selections = 0;
    }

    // Every program holds what it held before the operation, name included.
    void expectProgramsUnchanged() const {
        const auto now = programsOf(*synth_);
        for (int n = 0; n < kBankProgramCount; ++n) {
            ASSERT_EQ(now->values[n], before_->values[n]) << "program " << n;
            ASSERT_STREQ(now->names[n].data(), before_->names[n].data()) << "program " << n;
        }
    }

    TempFolder root_;
    ScopedInstallFolder installFolder_;
    std::unique_ptr<CountingSynth> synth_;
    std::unique_ptr<BankImage> before_;
};

TEST_F(PluginFiles, LoadBankReplacesEveryProgramAndSelectsTheCurrentOneAgain) {
    auto loaded = patternBank(2, "Loaded");
    setNameField(loaded->names[7], "A name much longer than twenty-three characters");
    ASSERT_TRUE(writeBankFile(bank("mine.qeb").c_str(), *loaded));
    select(5);

    ASSERT_TRUE(synth_->instrument().loadBank(bank("mine.qeb").c_str()));

    // The 37 values a bank file holds come from the file; the other 27 keep each program's own.
    for (int n = 0; n < kBankProgramCount; ++n) {
        const ProgramValues values = synth_->instrument().programs()[n].values();
        for (int k = 0; k < kProgramValueCount; ++k)
            ASSERT_EQ(values[k], isBankPosition(k) ? loaded->values[n][k] : before_->values[n][k])
                << "program " << n << " position " << k;
        if (n != 7) {
            EXPECT_EQ(synth_->instrument().programs()[n].name(), "Loaded " + std::to_string(n));
        }
    }
    EXPECT_EQ(synth_->instrument().programs()[7].name(), "A name much longer than") << "cut to 23 characters";

    // The current program is selected again, through the virtual setProgram, once.
    EXPECT_EQ(synth_->selections, 1);
    EXPECT_EQ(synth_->lastSelected, 5);
    EXPECT_EQ(synth_->getParameter(kVolume), loaded->values[5][kVolume]);

    // The bank's folder is remembered.
    EXPECT_EQ(readWholeFile(install() + kSeparator + "qeldefault.cfg").c_str(), banks());
}

// A load that fails leaves every program, and the selection, as they were.
TEST_F(PluginFiles, FailedLoadsChangeNoProgramAndSelectNothing) {
    const std::string text = formatBankText(*patternBank(2, "Loaded"));
    const std::size_t tenth = text.find("<patch name=\"Loaded 9\"");
    ASSERT_NE(tenth, std::string::npos);
    std::string brokenTenth = text;
    brokenTenth.replace(brokenTenth.find("<p i=", tenth), 5, "<p\ti=");  // a tab after "p"
    writeWholeFile(bank("broken-tenth.qeb"), brokenTenth);
    writeWholeFile(bank("cut-in-tenth.qeb"), text.substr(0, tenth + 200));
    fs::create_directory(bank("folder.qeb"));

    const struct {
        std::string name;
        const char* why;
    } cases[] = {
        {"mine.qeb", "a bare name before any folder is remembered"},
        {bank("broken-tenth.qeb"), "the 10th patch breaks the format"},
        {bank("cut-in-tenth.qeb"), "the file ends inside the 10th patch"},
        {bank("missing.qeb"), "no such file"},
        {bank("folder.qeb"), "a folder"},
        {"", "the empty name names the remembered folder"},
        {banks() + kSeparator, "a folder by its separator"},
    };
    select(5);
    for (const auto& c : cases) {
        EXPECT_FALSE(synth_->instrument().loadBank(c.name.c_str())) << c.why;
        EXPECT_FALSE(synth_->instrument().loadPatch(c.name.c_str())) << c.why;
        expectProgramsUnchanged();
        EXPECT_EQ(synth_->selections, 0) << c.why;
        EXPECT_EQ(synth_->getProgram(), 5) << c.why;
    }
    EXPECT_FALSE(synth_->instrument().loadBank(nullptr));
    EXPECT_FALSE(synth_->instrument().loadPatch(nullptr));
    expectProgramsUnchanged();
}

// A bank file loaded as a patch gives its first patch to the current program only. What a
// patch leaves out comes from program 0: here the 27 values no bank file holds.
TEST_F(PluginFiles, LoadPatchOfABankTakesItsFirstPatchIntoTheCurrentProgram) {
    const auto loaded = patternBank(2, "Loaded");
    ASSERT_TRUE(writeBankFile(bank("mine.qeb").c_str(), *loaded));
    select(5);

    ASSERT_TRUE(synth_->instrument().loadPatch(bank("mine.qeb").c_str()));

    const ProgramValues values = synth_->instrument().programs()[5].values();
    for (int k = 0; k < kProgramValueCount; ++k)
        EXPECT_EQ(values[k], isBankPosition(k) ? loaded->values[0][k] : before_->values[0][k]) << k;
    EXPECT_EQ(synth_->instrument().programs()[5].name(), "Loaded 0");
    for (int n = 0; n < kBankProgramCount; ++n) {
        if (n == 5) continue;
        EXPECT_EQ(synth_->instrument().programs()[n].values(), before_->values[n]) << n;
        EXPECT_EQ(synth_->instrument().programs()[n].name(), "Before " + std::to_string(n));
    }
    EXPECT_EQ(synth_->selections, 1);
    EXPECT_EQ(synth_->lastSelected, 5);
    EXPECT_EQ(synth_->getParameter(kVolume), loaded->values[0][kVolume]);
}

TEST_F(PluginFiles, ValueMissingFromAPatchComesFromProgram0) {
    synth_->instrument().programs()[0].setValue(kVolume, 0.125f);
    synth_->instrument().programs()[5].setValue(kVolume, 0.875f);
    select(5);
    ProgramValues values = before_->values[5];
    values[kVolume] = 0.25f;
    std::string text = formatPatchText(values, "No Volume");
    const std::size_t line = text.find("\t<p i=\"volume\">");
    ASSERT_NE(line, std::string::npos);
    text.erase(line, text.find('\n', line) + 1 - line);
    writeWholeFile(bank("no-volume.qep"), text);

    ASSERT_TRUE(synth_->instrument().loadPatch(bank("no-volume.qep").c_str()));
    EXPECT_EQ(synth_->instrument().programs()[5].value(kVolume), 0.125f);
    EXPECT_EQ(synth_->getParameter(kVolume), 0.125f);
    EXPECT_EQ(synth_->instrument().programs()[5].name(), "No Volume");
    EXPECT_EQ(synth_->instrument().programs()[0].value(kVolume), 0.125f);
}

// savePatch writes the current program, saveBank all 64, byte for byte as the writers format
// them; an edit made through setParameter is part of what is saved.
TEST_F(PluginFiles, SavesWriteTheCurrentProgramAndTheWholeBank) {
    select(5);
    synth_->setParameter(kVolume, 0.375f);
    char patchName[kFileNameBufferBytes];
    std::snprintf(patchName, sizeof patchName, "%s", bank("five.qep").c_str());
    ASSERT_TRUE(synth_->instrument().savePatch(patchName, kFileNameBufferBytes));
    EXPECT_EQ(readWholeFile(bank("five.qep")),
              formatPatchText(synth_->instrument().programs()[5].values(), "Before 5"));

    char bankName[kFileNameBufferBytes];
    std::snprintf(bankName, sizeof bankName, "%s", bank("all.qeb").c_str());
    ASSERT_TRUE(synth_->instrument().saveBank(bankName, kFileNameBufferBytes));
    EXPECT_EQ(readWholeFile(bank("all.qeb")), formatBankText(*programsOf(*synth_)));
    EXPECT_EQ(synth_->selections, 0) << "saving selects nothing";

    // And they load again: a saved bank restores names and the 37 values it holds.
    auto changed = patternBank(3, "Changed");
    assignPrograms(*synth_, *changed);
    ASSERT_TRUE(synth_->instrument().loadBank(bank("all.qeb").c_str()));
    EXPECT_EQ(synth_->instrument().programs()[5].name(), "Before 5");
    EXPECT_EQ(synth_->instrument().programs()[5].value(kVolume), 0.375f);
}

TEST_F(PluginFiles, SavesWriteTheFullPathBackAndBareNamesUseTheRememberedFolder) {
    // Without a configuration file a bare name saves into the install folder.
    char name[kFileNameBufferBytes] = "first.qep";
    ASSERT_TRUE(synth_->instrument().savePatch(name, kFileNameBufferBytes));
    EXPECT_EQ(std::string(name), install() + kSeparator + "first.qep");
    EXPECT_TRUE(fs::exists(install() + kSeparator + "first.qep"));

    // A full path makes its folder the remembered one, even when the load fails.
    EXPECT_FALSE(synth_->instrument().loadBank(bank("missing.qeb").c_str()));
    std::snprintf(name, sizeof name, "other.qeb");
    ASSERT_TRUE(synth_->instrument().saveBank(name, kFileNameBufferBytes));
    EXPECT_EQ(std::string(name), bank("other.qeb"));
    EXPECT_TRUE(fs::exists(bank("other.qeb")));

    // A buffer too small for the full path keeps the name, which finds the same file.
    char small[12] = "patch.qep";
    ASSERT_TRUE(synth_->instrument().savePatch(small, sizeof small));
    EXPECT_STREQ(small, "patch.qep");
    EXPECT_TRUE(fs::exists(bank("patch.qep")));

    // Loads leave the name alone and find bare names in the remembered folder.
    char loadName[] = "patch.qep";
    EXPECT_TRUE(synth_->instrument().loadPatch(loadName));
    EXPECT_STREQ(loadName, "patch.qep");
    EXPECT_TRUE(synth_->instrument().loadBank("other.qeb"));
}

#ifndef _WIN32
// A save that fails part-way (the file size limit, which holds even for root, stops it after
// 1,500 bytes) reports failure and leaves the musician's previous file whole.
TEST_F(PluginFiles, FailedSaveKeepsTheOldFile) {
    writeWholeFile(bank("kept.qeb"), "the bank the musician had");
    writeWholeFile(bank("kept.qep"), "the patch the musician had");

    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 1500;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    char bankName[kFileNameBufferBytes], patchName[kFileNameBufferBytes];
    std::snprintf(bankName, sizeof bankName, "%s", bank("kept.qeb").c_str());
    std::snprintf(patchName, sizeof patchName, "%s", bank("kept.qep").c_str());
    const bool bankSaved = synth_->instrument().saveBank(bankName, kFileNameBufferBytes);
    const bool patchSaved = synth_->instrument().savePatch(patchName, kFileNameBufferBytes);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(bankSaved);
    EXPECT_FALSE(patchSaved);
    EXPECT_EQ(readWholeFile(bank("kept.qeb")), "the bank the musician had");
    EXPECT_EQ(readWholeFile(bank("kept.qep")), "the patch the musician had");

#else
// A folder that does not exist cannot take the file.
TEST_F(PluginFiles, FailedSaveKeepsTheOldFile) {
#endif
    // A folder that does not exist cannot take the file.
    char missingFolder[kFileNameBufferBytes];
    std::snprintf(missingFolder, sizeof missingFolder, "%s", (banks() + kSeparator + "no" + kSeparator + "such.qeb").c_str());
    EXPECT_FALSE(synth_->instrument().saveBank(missingFolder, kFileNameBufferBytes));
    EXPECT_FALSE(synth_->instrument().savePatch(missingFolder, kFileNameBufferBytes));
}

// The editor loads banks while the audio thread selects programs (MIDI program change) and
// the host reads parameters: programs are replaced in place, nothing is freed under a reader.
TEST_F(PluginFiles, LoadingWhileOtherThreadsSelectAndRead) {
    ASSERT_TRUE(writeBankFile(bank("a.qeb").c_str(), *patternBank(2, "A")));
    ASSERT_TRUE(writeBankFile(bank("b.qeb").c_str(), *patternBank(3, "B")));
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int i = 0; !done.load(); ++i) {
            synth_->VocalSynth::setProgram(i % 64);
            (void)synth_->getParameter(i % 64);
        }
    });
    std::thread host([&] {
        char text[kProgramNameSize];
        for (int i = 0; !done.load(); ++i) {
            (void)synth_->getProgramNameIndexed(0, i % 64, text);
            synth_->getProgramName(text);
        }
    });
    for (int round = 0; round < 20; ++round) {
        EXPECT_TRUE(synth_->instrument().loadBank(bank(round % 2 ? "b.qeb" : "a.qeb").c_str()));
        EXPECT_TRUE(synth_->instrument().loadPatch(bank("a.qeb").c_str()));
    }
    EXPECT_TRUE(synth_->instrument().loadBank(bank("b.qeb").c_str()));
    done.store(true);
    audio.join();
    host.join();

    for (int n = 0; n < kBankProgramCount; ++n) {
        EXPECT_EQ(synth_->instrument().programs()[n].name(), "B " + std::to_string(n));
        for (int p = 0; p < kNumParameters; ++p) {
            const float value = synth_->instrument().programs()[n].value(p);
            ASSERT_TRUE(value >= 0.0f && value <= 1.0f) << n << " " << p << " " << value;
        }
    }
}

}  // namespace
}  // namespace quelmar::test
