#pragma once
// Loading and saving banks and patches by the name the user types, with the folder last used
// remembered in "qeldefault.cfg" in the install folder; and the default bank.
//
// Name resolution (the same for every load and save):
//   - A full path (PathRules.h) is used as it is, and its folder becomes the remembered folder
//     at once, whether the operation then succeeds or not. If the configuration file cannot
//     be written the operation goes on; the folder is just not remembered.
//   - Any other name, the empty one included, is a file in the remembered folder. Without a
//     configuration file (or with an unusable one) the file is created holding the install
//     folder; loads then fail, saves go on in the install folder, so the same bare name works
//     the next time if the file lies there.
//   - A name that resolves to a folder ("" gives "<folder>/") names no file: every operation
//     fails on it. So does a full path of 1,024 bytes or more.
//
// These functions know nothing of the plug-in object; the plug-in copies its programs into
// and out of a BankImage around them. They keep no state of their own and may run on any
// thread except the audio thread (they allocate and block on the disk). The install path is
// passed in by the caller, who reads it anew for each operation (readInstallPath).
#include <cstddef>
#include <string>
#include <string_view>

#include "patches/ProgramValues.h"

namespace quelmar {

inline constexpr const char* kConfigFileName = "qeldefault.cfg";
inline constexpr const char* kDefaultBankFileName = "QuelmarDefault.qeb";
// The configuration file: one record of exactly this many bytes, the remembered folder as a
// NUL-terminated text at its start, zeros after it.
inline constexpr std::size_t kConfigRecordBytes = 1024;

enum class FileAction { Load, Save };

// Why a load or save failed, for the user: fileProblemText gives the words.
enum class FileProblem {
    None,                // it worked
    NoFolderRemembered,  // a bare name before any folder was remembered (a load)
    NamesAFolder,        // the name, or the path it gives, is a folder ("", "dir/", an existing folder)
    PathTooLong,         // the full path does not fit a path buffer
    NoSuchFile,          // a load of a file that is not there
    NoSuchFolder,        // a save into a folder that is not there
    NotAFile,            // a FIFO, a device or the like
    NotReadable,         // no permission to read the file
    NotAQuelmarBank,     // the file was read but is no complete bank or patch file
    FolderNotWritable,   // a save where no new file may be made
    FileWriteProtected,  // a save over a file that may not be written
    WriteFailed,         // a save that could not be completed (disk full, size limit)
};

// The problem in a few lower-case words: "no such file", "not a Quelmar bank", "folder not
// writable", ...; "" for None.
const char* fileProblemText(FileProblem problem);

// What one load or save did: the full path it tried (empty when it built none, as for a bare
// name with no folder remembered) and what went wrong.
struct FileOutcome {
    std::string path;
    FileProblem problem = FileProblem::None;
    bool succeeded() const { return problem == FileProblem::None; }
};

// One line for a status line, naming the path and the reason:
//   "Loaded bank /home/me/banks/mine.qeb"
//   "Cannot load patch /home/me/banks/typo.qeb: no such file"
//   "Cannot load bank choir.qeb: no folder remembered yet (now /opt/Quelmar; try again)"
// name is what the user typed (shown when no path was built), installPath the install folder.
std::string fileOutcomeMessage(const FileOutcome& outcome, FileAction action, bool bank, const char* name,
                               const std::string& installPath);

// What the plug-in found of its default bank when it was created.
struct DefaultBankStatus {
    bool loaded = false;
    std::string folder;  // the install folder it looked in ("" when none was found)
    FileProblem problem = FileProblem::None;
};

// One line about it: "Default bank loaded from /opt/Quelmar/QuelmarDefault.qeb", or when it was not
// loaded, "No default bank in /opt/Quelmar (QuelmarDefault.qeb: no such file): the 64 default
// programs play, with every oscillator at volume 0".
std::string defaultBankMessage(const DefaultBankStatus& status);

// The path of fileName in the install folder; false (out empty) if it does not fit a path
// buffer.
bool installFilePath(const std::string& installPath, const char* fileName, std::string& out);

// The remembered folder from the configuration file. False when the file cannot be opened, is
// not a regular file, or holds 1,024 bytes without a terminator (unusable). A shorter file is
// read up to its end.
bool readRememberedDirectory(const std::string& installPath, std::string& directory);

// Replaces the configuration file with the record for directory. False when the file cannot
// be written or directory does not fit the record (1,023 bytes of text at most).
bool writeRememberedDirectory(const std::string& installPath, std::string_view directory);

// Turns the name the user typed into the full path to use, updating the configuration file
// as described above. True when fullPath names a file the action may go on with. fullPath
// holds whatever path was built (also for a name that resolves to a folder) and is empty
// when none was (a load without configuration, a path too long).
bool resolveFileName(const char* name, const std::string& installPath, FileAction action,
                     std::string& fullPath);

// The reason a load or a save of the file at fullPath failed, found by looking at the file
// and its folder after the failure.
FileProblem diagnoseLoadFailure(const std::string& fullPath);
FileProblem diagnoseSaveFailure(const std::string& fullPath);

// Each operation below also fills *outcome, when given, with the path it tried and the reason
// for a failure (None on success).

// loadBank and loadPatch: resolves name and reads the file into image. The caller fills image
// beforehand with the values that stand for whatever the file leaves out (its programs, for
// a patch program 0 in entry 0). True when the file was read completely; on false image is
// exactly as it was. A patch load takes entry 0, which is the first patch of any bank file.
bool loadBankImage(const char* name, const std::string& installPath, BankImage& image,
                   FileOutcome* outcome = nullptr);

// saveBank: resolves the name held in the caller's buffer (nameBytes long, read up to its
// first NUL) and writes all 64 programs of image as a bank file there. The full path used is
// written back into the buffer whenever one was built, unless it does not fit (then the
// buffer keeps the name, which resolves to the same file through the remembered folder).
// True once the whole file is on the disk; on false any previous file is left as it was.
bool saveBankImageAsBank(char* name, std::size_t nameBytes, const std::string& installPath,
                         const BankImage& image, FileOutcome* outcome = nullptr);

// savePatch: as saveBankImageAsBank, writing one program (its values and its name) as a
// single-patch file.
bool saveProgramAsPatch(char* name, std::size_t nameBytes, const std::string& installPath,
                        const ProgramValues& values, const char* programName,
                        FileOutcome* outcome = nullptr);

// loadDefaultBank: fills image with the default bank (fillDefaultBankImage), then reads the
// file at path over it, so every entry the file leaves out holds defined defaults. True when
// the file was read completely; on false (null path, missing or malformed file) image holds
// the default bank, "Quelmar 1" to "Quelmar 64", untouched by the file.
bool loadDefaultBankImage(const char* path, BankImage& image, FileProblem* problem = nullptr);

}  // namespace quelmar
