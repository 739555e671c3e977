// Loaded by the install-folder tests: reports the install folder as code in a loaded module
// sees it.
#include <cstring>

#include "patches/InstallPath.h"

extern "C" __attribute__((visibility("default"))) void quelmarProbeInstallPath(char* out) {
    char buffer[quelmar::kInstallPathBufferBytes];
    quelmar::readInstallPath(buffer);
    std::memcpy(out, buffer, sizeof buffer);
}
