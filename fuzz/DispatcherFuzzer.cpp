// libFuzzer target: host-call scripts through the plug-in's AEffect (see DispatcherCheck.h).
#include <cstdlib>
#include <filesystem>

#include "fuzz/DispatcherCheck.h"
#include "fuzz/FuzzMain.h"
#include "patches/SampleTableFile.h"

// The plug-in reads and writes files in its install folder: give it one of its own, with the
// sample-table file written once here (computing the tables for every input would cost more
// than everything the input asks for).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto folder = std::filesystem::temp_directory_path() / "quelmar-dispatcher-fuzz";
    std::filesystem::create_directories(folder);
    const std::string tables = quelmar::sampleTableFilePath(folder.string());
    if (!std::filesystem::exists(tables)) quelmar::writeSampleTableFile(tables);
    ::setenv("QUELMAR_PATH", folder.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return quelmar::fuzz::reportFault("dispatcher", quelmar::fuzz::checkDispatcher({data, size}));
}
