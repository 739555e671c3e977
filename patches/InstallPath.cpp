#include "patches/InstallPath.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quelmar {

namespace {

using InstallPathBuffer = char[kInstallPathBufferBytes];

// Copies text into buffer if it fits whole; a cut path would name another folder, so a text
// that does not fit gives the empty string.
bool copyIfFits(const char* text, std::size_t length, InstallPathBuffer& buffer) {
    buffer[0] = '\0';
    if (length >= kInstallPathBufferBytes) return false;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return true;
}

bool isFolder(const char* path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

// Any function of this library: its address tells the loader which binary holds us.
void addressInThisBinary() {}

#ifdef _WIN32

void readSystemInstallPath(InstallPathBuffer& buffer) {
    if (readRegistryString("Software\\Tollen\\Quelmar", "InstallPath", buffer, kInstallPathBufferBytes) &&
        isFolder(buffer))
        return;
    // No usable registry value: the folder of the loaded Quelmar.dll.
    buffer[0] = '\0';
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&addressInThisBinary), &module))
        return;
    char file[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(module, file, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return;  // failed, or the path was cut
    const char* lastSlash = std::strrchr(file, '\\');
    if (lastSlash == nullptr) return;
    copyIfFits(file, static_cast<std::size_t>(lastSlash - file), buffer);
}

#else

void readSystemInstallPath(InstallPathBuffer& buffer) {
    buffer[0] = '\0';
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&addressInThisBinary), &info) == 0) return;
    // The main program is reported by the name it was started with, which may have been
    // found through PATH; the kernel knows its real file.
    const char* file = info.dli_fname;
    if (file == nullptr || std::strchr(file, '/') == nullptr) file = "/proc/self/exe";
    char resolved[PATH_MAX];
    if (::realpath(file, resolved) == nullptr) return;
    char* lastSlash = std::strrchr(resolved, '/');
    if (lastSlash == nullptr) return;
    const std::size_t length = lastSlash == resolved ? 1 : static_cast<std::size_t>(lastSlash - resolved);
    copyIfFits(resolved, length, buffer);
}

#endif

}  // namespace

#ifdef _WIN32

bool readRegistryString(const char* keyPath, const char* valueName, char* buffer,
                        std::size_t bufferBytes) {
    if (buffer == nullptr || bufferBytes == 0) return false;
    buffer[0] = '\0';
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    // The value is read with a limit of 1,024 bytes into a buffer of that size, and only then
    // copied into the caller's smaller one if it fits.
    char value[1024 + 1];
    DWORD type = 0;
    DWORD size = 1024;
    const LONG result = RegQueryValueExA(key, valueName, nullptr, &type,
                                         reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size > 1024)
        return false;
    value[size] = '\0';  // a stored string need not carry its terminator
    const std::size_t length = std::strlen(value);
    if (length >= bufferBytes) return false;
    std::memcpy(buffer, value, length + 1);
    return true;
}

#endif

void readInstallPath(InstallPathBuffer& buffer) {
    const char* fromEnvironment = std::getenv("QUELMAR_PATH");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0' && isFolder(fromEnvironment)) {
        copyIfFits(fromEnvironment, std::strlen(fromEnvironment), buffer);
        return;
    }
    readSystemInstallPath(buffer);
}

std::string readInstallPath() {
    char buffer[kInstallPathBufferBytes];
    readInstallPath(buffer);
    return buffer;
}

}  // namespace quelmar
