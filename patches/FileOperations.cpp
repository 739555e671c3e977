/*
 * Turns a bank or patch name into a full path, loads or saves through that path, and explains a
 * failure as a FileProblem with matching text. Loads and saves by name go through resolve, which
 * uses and updates a remembered directory kept in a config file under installPath; that file on
 * disk is the state one call leaves for the next. The reading and writing itself is left to the
 * bank file functions, which answer only true or false. After a false, a diagnose function
 * inspects the path again to find a likely reason. The path and reason travel in a FileOutcome,
 * from which fileOutcomeMessage builds a sentence.
 */
#include "patches/FileOperations.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "patches/BankFile.h"
#include "patches/PathRules.h"
#include "patches/SafeFile.h"

namespace quelmar {

namespace fs = std::filesystem;

namespace {

bool configFilePath(const std::string& installPath, std::string& out) {
    return installFilePath(installPath, kConfigFileName, out);
}

// A path that ends in a separator names a folder, never a file to load or save.
bool namesFolder(const std::string& path) {
    // An empty path counts as a folder, which also keeps back() from being called on an empty
    // string.
    if (path.empty()) return true;
    const char last = path.back();
#ifdef _WIN32
    return last == '\\' || last == '/';
#else
    return last == kPathSeparator;
#endif
}

// A full path is taken as it stands and its directory becomes the remembered one; any other name
// is joined to the remembered directory. With nothing remembered, installPath is stored first: a
// save goes on with it at once, while a load stops with NoFolderRemembered and finds the folder on
// the next try.
FileProblem resolve(const std::string& name, const std::string& installPath, FileAction action,
                    std::string& fullPath) {
    fullPath.clear();
    if (isFullPath(name.c_str())) {
        // The directory is stored before the checks below, so a name that is then refused has
        // still changed where later short names are looked up.
        writeRememberedDirectory(installPath, directoryOfPath(name.c_str()));
        if (name.size() >= kPathBufferBytes) return FileProblem::PathTooLong;
        fullPath = name;
        return namesFolder(fullPath) ? FileProblem::NamesAFolder : FileProblem::None;
    }
    std::string folder;
    if (!readRememberedDirectory(installPath, folder)) {
        writeRememberedDirectory(installPath, installPath);
        if (action == FileAction::Load) return FileProblem::NoFolderRemembered;
        folder = installPath;
    }
    if (!joinPath(folder, name, fullPath)) return FileProblem::PathTooLong;
    return namesFolder(fullPath) ? FileProblem::NamesAFolder : FileProblem::None;
}

// Returns true only for None, so callers can end with it on success and failure alike. A null
// outcome just drops the details.
bool report(FileOutcome* outcome, const std::string& fullPath, FileProblem problem) {
    if (outcome) {
        outcome->path = fullPath;
        outcome->problem = problem;
    }
    return problem == FileProblem::None;
}

// The name in the caller's buffer, never read beyond nameBytes.
std::string nameInBuffer(const char* name, std::size_t nameBytes) {
    if (name == nullptr || nameBytes == 0) return std::string();
    // A buffer without a terminator is used in full, nameBytes characters long.
    const void* end = std::memchr(name, '\0', nameBytes);
    return std::string(name, end ? static_cast<const char*>(end) - name : nameBytes);
}

void writeBack(const std::string& fullPath, char* name, std::size_t nameBytes) {
    // The terminator needs a byte too: with nameBytes 16, a path of 15 characters is copied and
    // one of 16 leaves the name as it was.
    if (fullPath.empty() || name == nullptr || fullPath.size() >= nameBytes) return;
    std::memcpy(name, fullPath.c_str(), fullPath.size() + 1);
}

}  // namespace

bool installFilePath(const std::string& installPath, const char* fileName, std::string& out) {
    return joinPath(installPath, fileName ? fileName : "", out);
}

// Takes the text up to the first NUL, or the whole file if it is shorter than a record and has
// none. An empty file therefore yields true with an empty directory, which resolve treats as
// remembered.
bool readRememberedDirectory(const std::string& installPath, std::string& directory) {
    directory.clear();
    std::string path;
    if (!configFilePath(installPath, path)) return false;
    std::FILE* file = openRegularFileForReading(path.c_str());
    if (file == nullptr) return false;
    char record[kConfigRecordBytes];
    const std::size_t count = std::fread(record, 1, sizeof record, file);
    std::fclose(file);
    const void* end = std::memchr(record, '\0', count);
    if (end == nullptr && count == sizeof record) return false;  // no room for a terminator
    directory.assign(record, end ? static_cast<const char*>(end) - record : count);
    return true;
}

bool writeRememberedDirectory(const std::string& installPath, std::string_view directory) {
    // One byte must remain for the terminator, since the reader rejects a full record without a
    // NUL.
    if (directory.size() >= kConfigRecordBytes) return false;
    std::string path;
    if (!configFilePath(installPath, path)) return false;
    std::string record(kConfigRecordBytes, '\0');
    // Overwrites the front of the zero-filled record with equally many characters, so its length
    // stays kConfigRecordBytes and the rest is NUL padding.
    record.replace(0, directory.size(), directory);
    return replaceFileContents(path.c_str(), record);
}

// Not a pure query: resolving can rewrite the remembered directory, even when the result is false.
bool resolveFileName(const char* name, const std::string& installPath, FileAction action,
                     std::string& fullPath) {
    if (name == nullptr) {
        fullPath.clear();
        return false;
    }
    return resolve(name, installPath, action, fullPath) == FileProblem::None;
}

// Meant for a path whose read has just failed. The tests run from the path to the content: only
// when a regular file can be opened is its text blamed.
FileProblem diagnoseLoadFailure(const std::string& fullPath) {
    std::error_code code;
    const fs::file_status status = fs::status(fullPath, code);
    if (!fs::exists(status)) return FileProblem::NoSuchFile;
    if (fs::is_directory(status)) return FileProblem::NamesAFolder;
    if (!fs::is_regular_file(status)) return FileProblem::NotAFile;
    if (std::FILE* file = openRegularFileForReading(fullPath.c_str())) {
        std::fclose(file);
        return FileProblem::NotAQuelmarBank;
    }
    return FileProblem::NotReadable;
}

FileProblem diagnoseSaveFailure(const std::string& fullPath) {
    std::error_code code;
    const fs::path path(fullPath);
    const fs::file_status status = fs::status(path, code);
    if (fs::is_directory(status)) return FileProblem::NamesAFolder;
    if (fs::exists(status) && !fs::is_regular_file(status)) return FileProblem::NotAFile;
    fs::path folder = path.parent_path();
    // A bare file name has an empty parent path, which would otherwise be reported as a missing
    // folder.
    if (folder.empty()) folder = ".";
    if (!fs::is_directory(folder, code)) return FileProblem::NoSuchFolder;
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesA(fullPath.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a failed query would
    // look like a read-only file.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return FileProblem::FileWriteProtected;
#else
    // Creating an entry in a folder takes both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return FileProblem::FolderNotWritable;
    if (fs::exists(status) && ::access(fullPath.c_str(), W_OK) != 0) return FileProblem::FileWriteProtected;
#endif
    return FileProblem::WriteFailed;
}

const char* fileProblemText(FileProblem problem) {
    switch (problem) {
    case FileProblem::None: return "";
    case FileProblem::NoFolderRemembered: return "no folder remembered yet";
    case FileProblem::NamesAFolder: return "names a folder, not a file";
    case FileProblem::PathTooLong: return "path too long";
    case FileProblem::NoSuchFile: return "no such file";
    case FileProblem::NoSuchFolder: return "no such folder";
    case FileProblem::NotAFile: return "not a regular file";
    case FileProblem::NotReadable: return "not readable";
    case FileProblem::NotAQuelmarBank: return "not a Quelmar bank";
    case FileProblem::FolderNotWritable: return "folder not writable";
    case FileProblem::FileWriteProtected: return "file is write-protected";
    case FileProblem::WriteFailed: return "could not be written completely (disk full?)";
    }
    return "unknown problem";
}

std::string fileOutcomeMessage(const FileOutcome& outcome, FileAction action, bool bank, const char* name,
                               const std::string& installPath) {
    const std::string what = bank ? "bank" : "patch";
    // The path is empty when resolve stopped early, as for a short name with no folder remembered;
    // the name as given is shown instead.
    const std::string shown = !outcome.path.empty() ? outcome.path : name != nullptr ? std::string(name) : std::string();
    if (outcome.succeeded()) return (action == FileAction::Load ? "Loaded " : "Saved ") + what + " " + shown;
    std::string message = (action == FileAction::Load ? "Cannot load " : "Cannot save ") + what + " " + shown + ": " +
                          fileProblemText(outcome.problem);
    // Trying again makes sense because resolve has already attempted to store installPath as the
    // remembered directory.
    if (outcome.problem == FileProblem::NoFolderRemembered)
        message += " (now " + (installPath.empty() ? std::string("the root folder") : installPath) + "; try again)";
    return message;
}

std::string defaultBankMessage(const DefaultBankStatus& status) {
    const std::string folder = status.folder.empty() ? std::string("the root folder") : status.folder;
    std::string path;
    installFilePath(status.folder, kDefaultBankFileName, path);
    if (status.loaded) return "Default bank loaded from " + path;
    return "No default bank in " + folder + " (" + kDefaultBankFileName + ": " + fileProblemText(status.problem) +
           "): the 64 default programs play, with every oscillator at volume 0";
}

bool loadBankImage(const char* name, const std::string& installPath, BankImage& image, FileOutcome* outcome) {
    std::string fullPath;
    if (name == nullptr) return report(outcome, fullPath, FileProblem::NamesAFolder);
    const FileProblem problem = resolve(name, installPath, FileAction::Load, fullPath);
    if (problem != FileProblem::None) return report(outcome, fullPath, problem);
    // Read into a copy, so a file that breaks off half-way changes nothing.
    auto copy = std::make_unique<BankImage>(image);
    // The copy starts from the current image because the reader writes only the patches it meets:
    // a single-patch file replaces entry 0 and leaves the other 63 programs as they were.
    if (!readBankFile(fullPath.c_str(), *copy)) return report(outcome, fullPath, diagnoseLoadFailure(fullPath));
    image = *copy;
    return report(outcome, fullPath, FileProblem::None);
}

bool saveBankImageAsBank(char* name, std::size_t nameBytes, const std::string& installPath,
                         const BankImage& image, FileOutcome* outcome) {
    std::string fullPath;
    if (name == nullptr) return report(outcome, fullPath, FileProblem::NamesAFolder);
    const FileProblem problem = resolve(nameInBuffer(name, nameBytes), installPath, FileAction::Save, fullPath);
    // Done before the problem is checked, so the caller's buffer shows the resolved path even if
    // the save then fails.
    writeBack(fullPath, name, nameBytes);
    if (problem != FileProblem::None) return report(outcome, fullPath, problem);
    if (!writeBankFile(fullPath.c_str(), image)) return report(outcome, fullPath, diagnoseSaveFailure(fullPath));
    return report(outcome, fullPath, FileProblem::None);
}

// Here name is the file name buffer, which may be overwritten with the full path, while
// programName is the text stored inside the patch.
bool saveProgramAsPatch(char* name, std::size_t nameBytes, const std::string& installPath,
                        const ProgramValues& values, const char* programName, FileOutcome* outcome) {
    std::string fullPath;
    if (name == nullptr) return report(outcome, fullPath, FileProblem::NamesAFolder);
    const FileProblem problem = resolve(nameInBuffer(name, nameBytes), installPath, FileAction::Save, fullPath);
    writeBack(fullPath, name, nameBytes);
    if (problem != FileProblem::None) return report(outcome, fullPath, problem);
    if (!writePatchFile(fullPath.c_str(), values, programName))
        return report(outcome, fullPath, diagnoseSaveFailure(fullPath));
    return report(outcome, fullPath, FileProblem::None);
}

bool loadDefaultBankImage(const char* path, BankImage& image, FileProblem* problem) {
    // Filled before reading, so programs and values the file does not mention keep their defaults.
    fillDefaultBankImage(image);
    if (problem) *problem = FileProblem::None;
    if (path == nullptr) {
        if (problem) *problem = FileProblem::NoSuchFile;
        return false;
    }
    if (readBankFile(path, image)) return true;
    // A failed read may have overwritten part of the image, so the defaults are restored in full.
    fillDefaultBankImage(image);
    if (problem) *problem = diagnoseLoadFailure(path);
    return false;
}

}  // namespace quelmar
