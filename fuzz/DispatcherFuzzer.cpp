// libFuzzer target: host-call scripts through the plug-in's AEffect (see DispatcherCheck.h).
#include <cstdlib>
#include <filesystem>

#include "fuzz/DispatcherCheck.h"
#include "fuzz/FuzzMain.h"

// The plug-in reads and writes files in its install folder: give it an empty one of its own.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto folder = std::filesystem::temp_directory_path() / "quelmar-dispatcher-fuzz";
    std::filesystem::create_directories(folder);
    ::setenv("QUELMAR_PATH", folder.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return quelmar::fuzz::reportFault("dispatcher", quelmar::fuzz::checkDispatcher({data, size}));
}
