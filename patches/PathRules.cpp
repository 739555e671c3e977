/*
 * Plain text work on paths that never touches the disk; the folder directoryOfPath takes off a
 * path can be given back to joinPath, "" standing for the root on Linux.
 */
#include "patches/PathRules.h"

#include <cstring>

namespace quelmar {

bool isFullPath(const char* name) {
    if (name == nullptr) return false;
#ifdef _WIN32
    return name[0] != '\0' && name[1] == ':';
#else
    return name[0] == '/';
#endif
}

std::string directoryOfPath(const char* path) {
    if (path == nullptr || path[0] == '\0') return std::string();
    const std::size_t length = std::strlen(path);
    // Stopping at 1 keeps the unsigned index from wrapping below zero, and a one-character path
    // skips the loop. For "/a/b.qeb" the scan stops at index 2 and gives "/a".
    for (std::size_t i = length - 1; i >= 1; --i)
        if (path[i] == kPathSeparator) return std::string(path, i);
#ifdef _WIN32
    if (path[1] == ':') return std::string(path, 2);
#endif
    return std::string();
}

bool joinPath(std::string_view folder, std::string_view name, std::string& out) {
    // Cleared before the inputs are read, so folder and name must not be views into out.
    out.clear();
    std::string joined;
    joined.reserve(folder.size() + 1 + name.size());
    joined.append(folder);
    if (joined.empty() || joined.back() != kPathSeparator) joined += kPathSeparator;
    joined.append(name);
#ifdef _WIN32
    // Collapse doubled backslashes (an install path ending in one, a name starting with one),
    // leaving a leading "\\" of a network path alone.
    std::string collapsed;
    collapsed.reserve(joined.size());
    // From index 2 on collapsed is never empty, so back() is valid.
    for (std::size_t i = 0; i < joined.size(); ++i)
        if (!(i >= 2 && joined[i] == '\\' && collapsed.back() == '\\')) collapsed += joined[i];
    joined.swap(collapsed);
#endif
    if (joined.size() >= kPathBufferBytes) return false;
    out.swap(joined);
    return true;
}

}  // namespace quelmar
