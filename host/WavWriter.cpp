#include "host/WavWriter.h"

#ifdef _WIN32
#include <algorithm>
#include <cmath>
#include <cstring>
#else
#include <sndfile.h>
#endif

namespace quelmar {

#ifdef _WIN32

namespace {

constexpr int kChannels = 2;
// Header bytes before the samples: RIFF, fmt (16 bytes of fields), fact for float, data.
constexpr long kFloatHeaderBytes = 12 + 8 + 16 + 12 + 8;
constexpr long kPcmHeaderBytes = 12 + 8 + 16 + 8;

void put16(unsigned char*& at, uint32_t value) {
    *at++ = static_cast<unsigned char>(value);
    *at++ = static_cast<unsigned char>(value >> 8);
}

void put32(unsigned char*& at, uint32_t value) {
    put16(at, value & 0xFFFFu);
    put16(at, value >> 16);
}

void putTag(unsigned char*& at, const char* tag) {
    std::memcpy(at, tag, 4);
    at += 4;
}

// The whole header for `frames` frames; written first with 0 and again when the file closes.
std::vector<unsigned char> header(WavSampleFormat format, int sampleRate, uint64_t frames) {
    const bool isFloat = format == WavSampleFormat::Float32;
    const uint32_t bytesPerSample = isFloat ? 4 : 3;
    const uint32_t blockAlign = bytesPerSample * kChannels;
    const uint32_t dataBytes = static_cast<uint32_t>(frames * blockAlign);
    const long headerBytes = isFloat ? kFloatHeaderBytes : kPcmHeaderBytes;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(headerBytes));
    unsigned char* at = bytes.data();
    putTag(at, "RIFF");
    put32(at, static_cast<uint32_t>(headerBytes - 8) + dataBytes);
    putTag(at, "WAVE");
    putTag(at, "fmt ");
    put32(at, 16);
    put16(at, isFloat ? 3 : 1);
    put16(at, kChannels);
    put32(at, static_cast<uint32_t>(sampleRate));
    put32(at, static_cast<uint32_t>(sampleRate) * blockAlign);
    put16(at, blockAlign);
    put16(at, bytesPerSample * 8);
    if (isFloat) {
        putTag(at, "fact");
        put32(at, 4);
        put32(at, static_cast<uint32_t>(frames));
    }
    putTag(at, "data");
    put32(at, dataBytes);
    return bytes;
}

// 24-bit PCM, clipped to -1..1 (NaN as silence) as libsndfile's clipping mode does.
int32_t toPcm24(float sample) {
    if (!(sample == sample)) return 0;
    const double scaled = std::lrint(static_cast<double>(std::clamp(sample, -1.0f, 1.0f)) * 8388608.0);
    return static_cast<int32_t>(std::clamp(scaled, -8388608.0, 8388607.0));
}

}  // namespace

WavWriter::~WavWriter() { close(); }

bool WavWriter::open(const std::string& path, int sampleRate, WavSampleFormat format,
                     std::string* error) {
    close();
    if (sampleRate <= 0) {
        if (error) *error = "bad sample rate";
        return false;
    }
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        if (error) *error = "cannot create " + path;
        return false;
    }
    format_ = format;
    sampleRate_ = sampleRate;
    failed_ = false;
    framesWritten_ = 0;
    const std::vector<unsigned char> empty = header(format_, sampleRate_, 0);
    if (std::fwrite(empty.data(), 1, empty.size(), file_) != empty.size()) {
        std::fclose(file_);
        file_ = nullptr;
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool WavWriter::write(const float* left, const float* right, int frames) {
    if (!file_ || frames < 0 || failed_) return false;
    if (frames == 0) return true;
    const bool isFloat = format_ == WavSampleFormat::Float32;
    const std::size_t bytesPerFrame = isFloat ? 8 : 6;
    // The data chunk's size field is 32 bits wide.
    if ((static_cast<uint64_t>(framesWritten_) + static_cast<uint64_t>(frames)) * bytesPerFrame > 0xFFFFFF00ull) {
        failed_ = true;
        return false;
    }
    bytes_.resize(bytesPerFrame * static_cast<std::size_t>(frames));
    unsigned char* at = bytes_.data();
    for (int i = 0; i < frames; ++i) {
        for (const float sample : {left[i], right[i]}) {
            if (isFloat) {
                uint32_t bits = 0;
                std::memcpy(&bits, &sample, 4);
                put32(at, bits);
            } else {
                const uint32_t value = static_cast<uint32_t>(toPcm24(sample));
                *at++ = static_cast<unsigned char>(value);
                *at++ = static_cast<unsigned char>(value >> 8);
                *at++ = static_cast<unsigned char>(value >> 16);
            }
        }
    }
    if (std::fwrite(bytes_.data(), 1, bytes_.size(), file_) != bytes_.size()) {
        failed_ = true;
        return false;
    }
    framesWritten_ += frames;
    return true;
}

bool WavWriter::close() {
    if (!file_) return true;
    bool ok = !failed_;
    const std::vector<unsigned char> final = header(format_, sampleRate_, static_cast<uint64_t>(framesWritten_));
    ok = ok && std::fseek(file_, 0, SEEK_SET) == 0 &&
         std::fwrite(final.data(), 1, final.size(), file_) == final.size();
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
}

#else

WavWriter::~WavWriter() { close(); }

bool WavWriter::open(const std::string& path, int sampleRate, WavSampleFormat format,
                     std::string* error) {
    close();
    if (sampleRate <= 0) {
        if (error) *error = "bad sample rate";
        return false;
    }
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV |
                  (format == WavSampleFormat::Float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file_) {
        if (error) *error = "cannot create " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (format == WavSampleFormat::Pcm24) sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // A plain header without the optional PEAK chunk, which some readers do not know.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    framesWritten_ = 0;
    return true;
}

bool WavWriter::write(const float* left, const float* right, int frames) {
    if (!file_ || frames < 0) return false;
    if (frames == 0) return true;
    interleaved_.resize(2 * static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        interleaved_[2 * i] = left[i];
        interleaved_[2 * i + 1] = right[i];
    }
    const sf_count_t written = sf_writef_float(file_, interleaved_.data(), frames);
    framesWritten_ += written;
    return written == frames;
}

bool WavWriter::close() {
    if (!file_) return true;
    const bool ok = sf_close(file_) == 0;
    file_ = nullptr;
    return ok;
}

#endif

}  // namespace quelmar
