/*
 * Writes files by way of a temporary file and opens them for reading, with one implementation for
 * Windows and one for POSIX systems. A replacement first rejects targets it must not overwrite,
 * then creates a uniquely named file beside the target, writes and flushes it, closes it and moves
 * it over the target. That order matters: the move comes last, so a failure in an earlier step
 * costs only the temporary file. The one thing calls share is the atomic counter used in temporary
 * names.
 */
#include "patches/SafeFile.h"

#include <atomic>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quelmar {

namespace {

// Threads of one process get different numbers from it, while the process id in the name separates
// processes.
std::atomic<unsigned> temporaryCounter{0};

}  // namespace

#ifdef _WIN32

bool replaceFileContents(const char* path, std::string_view contents) {
    if (path == nullptr || *path == '\0') return false;
    const std::string target = path;
    if (target.back() == '\\' || target.back() == '/') return false;
    const DWORD attributes = GetFileAttributesA(path);
    // Invalid attributes are let through, because a file that does not exist yet is an ordinary
    // target.
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
        return false;

    std::string temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    // CREATE_NEW refuses a name already taken, so a leftover file is never overwritten; the next
    // attempt uses the next number. Any other error would only repeat, so it ends the call.
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = target + "." + std::to_string(GetCurrentProcessId()) + "." +
                    std::to_string(temporaryCounter++) + ".tmp";
        file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    if (file == INVALID_HANDLE_VALUE) return false;

    bool ok = true;
    for (std::size_t done = 0; ok && done < contents.size();) {
        const std::size_t left = contents.size() - done;
        // WriteFile takes a 32-bit count, so larger contents go out in pieces of at most 1 MiB.
        const DWORD chunk = left > (1u << 20) ? (1u << 20) : static_cast<DWORD>(left);
        DWORD written = 0;
        ok = WriteFile(file, contents.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    ok = ok && FlushFileBuffers(file);
    // CloseHandle stands first so that it runs even after a failed write. The file was opened
    // without sharing, so it must be closed before it can be moved or deleted.
    ok = CloseHandle(file) && ok;
    ok = ok && MoveFileExA(temporary.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) DeleteFileA(temporary.c_str());
    return ok;
}

std::FILE* openRegularFileForReading(const char* path) {
    if (path == nullptr) return nullptr;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return nullptr;
    return std::fopen(path, "rb");
}

#else

namespace {

// A single write may take only part of the data, so the loop advances by what was taken: of 100
// bytes with 60 written, the next call offers 40. A call interrupted by a signal is simply
// repeated.
bool writeAll(int fd, std::string_view contents) {
    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// Makes the rename itself durable; a failure here loses nothing, so it is not reported.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool replaceFileContents(const char* path, std::string_view contents) {
    if (path == nullptr || *path == '\0') return false;
    std::string target = path;

    // Opening a link for writing writes the file it names; keep that, and keep the link.
    struct stat info {};
    // lstat looks at the link itself, where stat would follow it. With the resolved path as
    // target, the temporary file lands in the real file's folder, and rename does not have to
    // cross file systems.
    if (::lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path, resolved) != nullptr) target = resolved;
    }
    if (target.back() == '/') return false;

    // Refills info with the target's own data; its mode is needed again after the write, and is
    // meaningful only when exists is true.
    const bool exists = ::stat(target.c_str(), &info) == 0;
    // rename needs permission on the folder, not on the file, so without the access check a
    // write-protected file would be replaced.
    if (exists && (!S_ISREG(info.st_mode) || ::access(target.c_str(), W_OK) != 0)) return false;

    // "/a/b.qeb" gives folder "/a" and prefix "/a/"; "/b.qeb" gives "/" for both; a bare "b.qeb"
    // gives "." and an empty prefix.
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : target.substr(0, slash);
    const std::string prefix = slash == std::string::npos ? std::string()
                                                          : target.substr(0, slash + 1);
    // A hidden name beside the target; the file name part is shortened so that the temporary
    // name stays within the file system's name limit.
    const std::string base =
        target.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 128);

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = prefix + "." + base + "." + std::to_string(::getpid()) + "." +
                    std::to_string(temporaryCounter++) + ".tmp";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    bool ok = writeAll(fd, contents);
    // The mode passed to open is reduced by the umask, fchmod's is not, so the old permissions
    // come back exactly. The mask drops the file type bits.
    if (ok && exists) ::fchmod(fd, info.st_mode & 07777);
    ok = ok && ::fsync(fd) == 0;
    // close runs whatever ok holds, so the descriptor is not leaked, and its own error still
    // counts as a failure.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
}

std::FILE* openRegularFileForReading(const char* path) {
    if (path == nullptr) return nullptr;
    // Non-blocking, so that opening a FIFO returns at once; regular files ignore the flag.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    // Checking the open descriptor rather than the path means the file examined is the very one
    // that will be read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) ::close(fd);
    return file;
}

#endif

}  // namespace quelmar
