#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it; and the
// few other things the tests need from the system, on Linux and on Windows alike.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace quelmar::test {

// Sets (or, with a null value, removes) an environment variable of this process.
inline void setEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value ? value : "");
#else
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
#endif
}

class TempFolder {
public:
    TempFolder() {
#ifdef _WIN32
        std::random_device seed;
        std::mt19937 random(seed());
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const auto candidate = std::filesystem::temp_directory_path() /
                                   ("quelmar-" + std::to_string(random() % 100000000u));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) path_ = std::filesystem::canonical(candidate);
        }
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "quelmar-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = std::filesystem::canonical(pattern);
#endif
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeWholeFile(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

}  // namespace quelmar::test
