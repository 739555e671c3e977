#pragma once
// Writes stereo audio to a WAV file, as 32-bit float or 24-bit PCM, the same bytes on Linux
// and Windows:
//
//   "RIFF" size "WAVE"
//   "JUNK" 28 zero bytes          (becomes "ds64" when the file outgrows 4 GiB)
//   "fmt " format 3 (float) with its cbSize field (0), or format 1 (PCM) without
//   "fact" frame count            (float only)
//   "data" samples, interleaved left/right, little-endian
//
// A file whose RIFF or data size passes 4 GiB - 1 byte is finished as RF64 instead: "RF64",
// a "ds64" chunk with the 64-bit sizes and the frame count in place of "JUNK", and 0xFFFFFFFF
// in the 32-bit size fields. Readers that know RF64 (libsndfile, sox, most editors) read it
// whole; a file of up to 4 GiB stays a plain WAV that every reader knows.
//
// The file is written under a temporary name beside the target and renamed into place by
// close (OutputFile.h): until then any previous file at the path is untouched, and a writer
// destroyed or abandoned before close leaves no file behind.
//
// One thread uses one writer. Sample rates in Hz, sizes in bytes, frames per channel.
#include <cstdint>
#include <string>
#include <vector>

#include "host/OutputFile.h"

namespace quelmar {

enum class WavSampleFormat { Float32, Pcm24 };

class WavWriter {
public:
    // The largest size a plain WAV's 32-bit size fields hold.
    static constexpr uint64_t kRiffSizeLimit = 0xFFFFFFFFull;

    WavWriter() = default;
    ~WavWriter();  // abandons the file if still open
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Starts the file for path (any previous file stays until close). 24-bit PCM clips
    // samples outside -1..1 (NaN as 0) instead of wrapping them. False, with the reason in
    // `error` if given, when path cannot take a file (see OutputFile::create) or the rate is
    // not positive.
    bool open(const std::string& path, int sampleRate, WavSampleFormat format, std::string* error = nullptr);

    // Appends `frames` frames from two channel buffers. False on a write error or when closed.
    bool write(const float* left, const float* right, int frames);

    // Finishes the header (RF64 when needed), flushes and puts the file in place. False, with
    // the reason in `error` and no file left behind, when it could not be completed.
    bool close(std::string* error = nullptr);

    // Drops the file being written; the path keeps what it held before open.
    void abandon();

    bool isOpen() const { return output_.stream() != nullptr; }
    int64_t framesWritten() const { return framesWritten_; }
    // Whether the finished file was written as RF64 (after close).
    bool wroteRf64() const { return wroteRf64_; }

    // For tests: the size above which the file becomes RF64, in place of 4 GiB - 1, so the
    // switch can be tried on a file of a few kilobytes. Call before open.
    void setRiffSizeLimitForTesting(uint64_t bytes) { riffSizeLimit_ = bytes; }

private:
    std::vector<unsigned char> header(bool rf64) const;

    OutputFile output_;
    WavSampleFormat format_ = WavSampleFormat::Float32;
    int sampleRate_ = 0;
    bool failed_ = false;
    bool wroteRf64_ = false;
    uint64_t riffSizeLimit_ = kRiffSizeLimit;
    std::vector<unsigned char> bytes_;
    int64_t framesWritten_ = 0;
};

}  // namespace quelmar
