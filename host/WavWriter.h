#pragma once
// Writes stereo audio to a WAV file, as 32-bit float or 24-bit PCM: through libsndfile on
// Linux, with our own RIFF writer on Windows (no libsndfile there). The files are alike: a
// "fmt " chunk (format 3 for float, 1 for PCM), for float a "fact" chunk, then "data".
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct sf_private_tag;

namespace quelmar {

enum class WavSampleFormat { Float32, Pcm24 };

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();  // closes the file if still open
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates (or replaces) the file. 24-bit PCM clips samples outside -1..1 instead of
    // wrapping them. Returns false, with the reason in `error` if given, when the file cannot
    // be created.
    bool open(const std::string& path, int sampleRate, WavSampleFormat format,
              std::string* error = nullptr);

    // Appends `frames` frames from two channel buffers. False on a write error or when closed.
    bool write(const float* left, const float* right, int frames);

    // Finishes the header and closes; false if the file could not be completed.
    bool close();

    bool isOpen() const { return file_ != nullptr; }
    int64_t framesWritten() const { return framesWritten_; }

private:
#ifdef _WIN32
    std::FILE* file_ = nullptr;
    WavSampleFormat format_ = WavSampleFormat::Float32;
    int sampleRate_ = 0;
    std::vector<unsigned char> bytes_;
    bool failed_ = false;
#else
    sf_private_tag* file_ = nullptr;
#endif
    std::vector<float> interleaved_;
    int64_t framesWritten_ = 0;
};

}  // namespace quelmar
