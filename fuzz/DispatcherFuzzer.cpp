// libFuzzer target: host-call scripts through the plug-in's AEffect (see DispatcherCheck.h).
#include <cstdlib>
#include <filesystem>

#include "fuzz/DispatcherCheck.h"
#include "fuzz/FuzzMain.h"
#include "engine/SoundEngine.h"
#include "patches/SampleTableFile.h"

// The plug-in reads and writes files in its install folder: give it one of its own, with the
// sample-table file written once here (computing the tables for every input would cost more
// than everything the input asks for). The tables' band-limited variants are derived once per
// process and shared by every later instance; derive them here too, so that one-time cost (many
// seconds with coverage and the sanitizers) is not charged to whichever input comes first.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto folder = std::filesystem::temp_directory_path() / "quelmar-dispatcher-fuzz";
    std::filesystem::create_directories(folder);
    const std::string tables = quelmar::sampleTableFilePath(folder.string());
    if (!std::filesystem::exists(tables)) quelmar::writeSampleTableFile(tables);
    ::setenv("QUELMAR_PATH", folder.c_str(), 1);
    quelmar::EngineHolder warmUp;
    quelmar::prepareSampleTables(*warmUp.engine, folder.string());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return quelmar::fuzz::reportFault("dispatcher", quelmar::fuzz::checkDispatcher({data, size}));
}
