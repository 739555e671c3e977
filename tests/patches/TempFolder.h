/*
 * Gives a test a scratch directory that lasts as long as its object, plus helpers that read and
 * write whole files byte for byte.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quelmar::test {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quelmar-XXXXXX").string();
        // mkdtemp fills in the X's in place; on failure path_ stays empty and the destructor
        // removes nothing.
        if (::mkdtemp(pattern.data()) != nullptr) path_ = std::filesystem::canonical(pattern);
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // A copy's destructor would delete the folder while the original still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string readWholeFile(const std::string& path) {
    // A file that cannot be opened reads as "".
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeWholeFile(const std::string& path, const std::string& contents) {
    // The temporary stream closes with this statement, so later reads see the contents.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

}  // namespace quelmar::test
