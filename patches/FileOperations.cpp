#include "patches/FileOperations.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "patches/BankFile.h"
#include "patches/PathRules.h"
#include "patches/SafeFile.h"

namespace quelmar {

namespace {

bool configFilePath(const std::string& installPath, std::string& out) {
    return installFilePath(installPath, kConfigFileName, out);
}

// A path that ends in a separator names a folder, never a file to load or save.
bool namesFolder(const std::string& path) {
    if (path.empty()) return true;
    const char last = path.back();
#ifdef _WIN32
    return last == '\\' || last == '/';
#else
    return last == kPathSeparator;
#endif
}

bool resolve(const std::string& name, const std::string& installPath, FileAction action,
             std::string& fullPath) {
    fullPath.clear();
    if (isFullPath(name.c_str())) {
        writeRememberedDirectory(installPath, directoryOfPath(name.c_str()));
        if (name.size() >= kPathBufferBytes) return false;
        fullPath = name;
        return !namesFolder(fullPath);
    }
    std::string folder;
    if (!readRememberedDirectory(installPath, folder)) {
        writeRememberedDirectory(installPath, installPath);
        if (action == FileAction::Load) return false;
        folder = installPath;
    }
    if (!joinPath(folder, name, fullPath)) return false;
    return !namesFolder(fullPath);
}

// The name in the caller's buffer, never read beyond nameBytes.
std::string nameInBuffer(const char* name, std::size_t nameBytes) {
    if (name == nullptr || nameBytes == 0) return std::string();
    const void* end = std::memchr(name, '\0', nameBytes);
    return std::string(name, end ? static_cast<const char*>(end) - name : nameBytes);
}

void writeBack(const std::string& fullPath, char* name, std::size_t nameBytes) {
    if (fullPath.empty() || name == nullptr || fullPath.size() >= nameBytes) return;
    std::memcpy(name, fullPath.c_str(), fullPath.size() + 1);
}

}  // namespace

bool installFilePath(const std::string& installPath, const char* fileName, std::string& out) {
    return joinPath(installPath, fileName ? fileName : "", out);
}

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
    if (directory.size() >= kConfigRecordBytes) return false;
    std::string path;
    if (!configFilePath(installPath, path)) return false;
    std::string record(kConfigRecordBytes, '\0');
    record.replace(0, directory.size(), directory);
    return replaceFileContents(path.c_str(), record);
}

bool resolveFileName(const char* name, const std::string& installPath, FileAction action,
                     std::string& fullPath) {
    if (name == nullptr) {
        fullPath.clear();
        return false;
    }
    return resolve(name, installPath, action, fullPath);
}

bool loadBankImage(const char* name, const std::string& installPath, BankImage& image) {
    std::string fullPath;
    if (!resolveFileName(name, installPath, FileAction::Load, fullPath)) return false;
    // Read into a copy, so a file that breaks off half-way changes nothing.
    auto copy = std::make_unique<BankImage>(image);
    if (!readBankFile(fullPath.c_str(), *copy)) return false;
    image = *copy;
    return true;
}

bool saveBankImageAsBank(char* name, std::size_t nameBytes, const std::string& installPath,
                         const BankImage& image) {
    if (name == nullptr) return false;
    std::string fullPath;
    const bool resolved =
        resolve(nameInBuffer(name, nameBytes), installPath, FileAction::Save, fullPath);
    writeBack(fullPath, name, nameBytes);
    return resolved && writeBankFile(fullPath.c_str(), image);
}

bool saveProgramAsPatch(char* name, std::size_t nameBytes, const std::string& installPath,
                        const ProgramValues& values, const char* programName) {
    if (name == nullptr) return false;
    std::string fullPath;
    const bool resolved =
        resolve(nameInBuffer(name, nameBytes), installPath, FileAction::Save, fullPath);
    writeBack(fullPath, name, nameBytes);
    return resolved && writePatchFile(fullPath.c_str(), values, programName);
}

bool loadDefaultBankImage(const char* path, BankImage& image) {
    fillDefaultBankImage(image);
    if (path == nullptr) return false;
    if (readBankFile(path, image)) return true;
    fillDefaultBankImage(image);
    return false;
}

}  // namespace quelmar
