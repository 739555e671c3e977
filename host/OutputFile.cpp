/*
 * Writes an output under a temporary name in its target's own folder and renames it over the
 * target once the data is complete. create works out the real target and opens the temporary file,
 * the caller fills the stream, and commit syncs, closes and renames, while discard drops
 * unfinished work. Target, temporary name and stream carry the state between these calls, and an
 * empty temporary name means there is nothing to commit. A separate check compares an output path
 * with the inputs by file identity.
 */
#include "host/OutputFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quelmar {

namespace fs = std::filesystem;

namespace {

// One counter serves every OutputFile in the process, so two outputs for the same target get
// different names, even from different threads.
std::atomic<unsigned> temporaryCounter{0};

#ifdef _WIN32
unsigned long processId() { return GetCurrentProcessId(); }
#else
unsigned long processId() { return static_cast<unsigned long>(::getpid()); }
#endif

// Opens a new file that did not exist before; null with the reason when it cannot.
std::FILE* createNewFile(const std::string& path, std::string& why, bool& exists) {
    // Stays true only for a name that is already taken, the one failure create answers with
    // another name.
    exists = false;
#ifdef _WIN32
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        exists = code == ERROR_FILE_EXISTS;
        why = code == ERROR_PATH_NOT_FOUND ? "the folder does not exist"
              : code == ERROR_ACCESS_DENIED ? "the folder is not writable"
                                            : "Windows error " + std::to_string(code);
        return nullptr;
    }
    // On success the descriptor owns the handle, and later the stream owns the descriptor, so each
    // failure path closes just the outermost owner.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
    if (fd < 0) {
        CloseHandle(handle);
        why = "cannot open the file";
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (!stream) {
        _close(fd);
        why = "cannot open the file";
    }
    return stream;
#else
    // O_EXCL makes the call fail on an existing name instead of opening or truncating that file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        exists = errno == EEXIST;
        why = errno == ENOENT                                       ? "the folder does not exist"
              : errno == EACCES || errno == EPERM || errno == EROFS ? "the folder is not writable"
                                                                    : std::strerror(errno);
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, "wb");
    if (!stream) {
        why = std::strerror(errno);
        ::close(fd);
    }
    return stream;
#endif
}

// The flush hands the C library's buffer to the system and must come first, since the sync covers
// only what the system already has.
bool syncToDisk(std::FILE* stream) {
    if (std::fflush(stream) != 0) return false;
#ifdef _WIN32
    return _commit(_fileno(stream)) == 0;
#else
    return ::fsync(::fileno(stream)) == 0;
#endif
}

bool renameOver(const std::string& from, const std::string& to) {
#ifdef _WIN32
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const std::string& path, std::string* error) {
    discard();
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (path.empty()) return fail("no file name");
    std::error_code code;
    fs::path target(path);
    // Without this step the final rename would replace the link itself rather than the file it
    // names.
    if (fs::is_symlink(fs::symlink_status(target, code))) {
        const fs::path resolved = fs::weakly_canonical(target, code);
        if (!code) target = resolved;
    }
    const fs::file_status status = fs::status(target, code);
    if (fs::exists(status)) {
        if (fs::is_directory(status)) return fail("is a folder");
        if (!fs::is_regular_file(status)) return fail("is not a regular file");
    }
    if (!target.has_filename()) return fail("is a folder");

    const fs::path folder = target.parent_path();
    // The cut leaves room for the additions within common file name limits. For "song.wav",
    // process 4242 and counter 0, the name becomes ".song.wav.4242.0.tmp".
    const std::string base = target.filename().string().substr(0, 128);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            "." + base + "." + std::to_string(processId()) + "." + std::to_string(temporaryCounter++) + ".tmp";
        const std::string candidate = (folder / name).string();
        std::string why;
        bool exists = false;
        stream_ = createNewFile(candidate, why, exists);
        if (stream_) {
            target_ = target.string();
            temporary_ = candidate;
            return true;
        }
        if (!exists) return fail(why);
    }
    return fail("cannot find a free temporary name");
}

// A stream that is already closed counts as success, which lets commit follow an earlier
// closeStream. A failed sync still goes on to fclose, so the stream is released either way.
bool OutputFile::closeStream() {
    if (!stream_) return true;
    const bool synced = syncToDisk(stream_);
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    return synced && closed;
}

bool OutputFile::commit(std::string* error) {
    if (temporary_.empty()) {
        if (error) *error = "nothing to write";
        return false;
    }
    if (!closeStream()) {
        if (error) *error = "the file could not be written completely (is the disk full?)";
        discard();
        return false;
    }
#ifndef _WIN32
    // The file keeps the permissions it had; a new one gets the usual ones (0666 less umask).
    struct stat info {};
    // Done before the rename, so the target never appears under its name with other permissions.
    // The mask drops the file type bits from st_mode.
    if (::stat(target_.c_str(), &info) == 0) ::chmod(temporary_.c_str(), info.st_mode & 07777);
#endif
    if (!renameOver(temporary_, target_)) {
        if (error) *error = "cannot put the file in place";
        discard();
        return false;
    }
    // With the name cleared, the discard in the destructor has nothing to remove.
    temporary_.clear();
    target_.clear();
    return true;
}

// May be called repeatedly. The stream is closed first because Windows does not normally delete an
// open file.
void OutputFile::discard() {
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
        temporary_.clear();
    }
    target_.clear();
}

std::optional<std::string> outputConflict(const std::string& output, const std::vector<NamedInput>& inputs) {
    std::error_code code;
    if (!fs::exists(output, code)) return std::nullopt;
    for (const NamedInput& input : inputs) {
        if (input.path.empty()) continue;
        // An input that cannot be compared, for example because it does not exist, sets code and
        // counts as no conflict.
        if (fs::equivalent(output, input.path, code) && !code)
            return output + " is " + input.what + ": refusing to overwrite it";
    }
    return std::nullopt;
}

}  // namespace quelmar
