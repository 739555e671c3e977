// Replays the fuzz targets' seed corpus and every saved crasher through the fuzzers' own checks,
// so what a fuzzer once found stays fixed in every build, sanitizers included.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/BankReaderCheck.h"
#include "fuzz/MasterEffectsCheck.h"
#include "fuzz/MidiFileCheck.h"
#ifdef QUELMAR_HAVE_PLUGIN_ENTRY
#include <cstdlib>

#include "fuzz/DispatcherCheck.h"
#include "tests/support/TempFolder.h"
#endif

namespace quelmar::test {
namespace {

namespace fs = std::filesystem;
using Check = std::function<std::string(std::span<const uint8_t>)>;

std::vector<uint8_t> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file of the corpus folder and of the regressions folder of the same name.
std::vector<fs::path> inputsFor(const std::string& corpus) {
    std::vector<fs::path> files;
    for (const fs::path& folder : {fs::path(QUELMAR_SOURCE_DIR) / "fuzz/corpus" / corpus,
                                  fs::path(QUELMAR_SOURCE_DIR) / "tests/badinput/regressions" / corpus}) {
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Target {
    const char* corpus;
    Check check;
};

TEST(FuzzReplay, SeedsAndSavedCrashersPassTheirChecks) {
#ifdef QUELMAR_HAVE_PLUGIN_ENTRY
    // The plug-in's file actions write into its install folder: give it one of its own, with
    // the build's sample-table file (as the fuzzer has), so the tables are not computed anew
    // for every input.
    const test::TempFolder installFolder;
#ifdef QUELMAR_BUNDLE_DIR
    std::error_code ignored;
    fs::create_symlink(fs::path(QUELMAR_BUNDLE_DIR) / "Quelmar.dlx", installFolder.path() / "Quelmar.dlx", ignored);
#endif
    ::setenv("QUELMAR_PATH", installFolder.path().c_str(), 1);
#endif
    const Target targets[] = {
        {"bank", fuzz::checkBankReader},
        {"midi", fuzz::checkMidiFile},
        {"effects", fuzz::checkMasterEffects},
#ifdef QUELMAR_HAVE_PLUGIN_ENTRY
        {"dispatcher", fuzz::checkDispatcher},
#endif
    };
    for (const Target& target : targets) {
        const auto files = inputsFor(target.corpus);
        EXPECT_FALSE(files.empty()) << "no seeds for " << target.corpus;
        for (const fs::path& file : files) {
            const auto bytes = bytesOf(file);
            EXPECT_EQ(target.check(bytes), "") << file;
        }
    }
}

}  // namespace
}  // namespace quelmar::test
