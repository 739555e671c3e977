/*
 * Writes the header twice: open puts one for zero frames at the start, write appends interleaved
 * samples behind it, and close seeks back and overwrites it with the final sizes. This works
 * because header gives the same length for a format whether plain or RF64. A short write sets
 * failed_, after which write refuses more data and close drops the file. Numbers go out byte by
 * byte, so the machine's byte order does not matter.
 */
#include "host/WavWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quelmar {

namespace {

constexpr int kChannels = 2;
constexpr uint32_t kJunkBytes = 28;  // the size of a ds64 chunk without a table

// Like the other put helpers, moves the caller's pointer past what it wrote and checks no bounds:
// the buffer must be sized beforehand.
void put16(unsigned char*& at, uint32_t value) {
    *at++ = static_cast<unsigned char>(value);
    *at++ = static_cast<unsigned char>(value >> 8);
}

void put32(unsigned char*& at, uint32_t value) {
    put16(at, value & 0xFFFFu);
    put16(at, value >> 16);
}

void put64(unsigned char*& at, uint64_t value) {
    put32(at, static_cast<uint32_t>(value));
    put32(at, static_cast<uint32_t>(value >> 32));
}

void putTag(unsigned char*& at, const char* tag) {
    std::memcpy(at, tag, 4);
    at += 4;
}

uint32_t bytesPerSample(WavSampleFormat format) { return format == WavSampleFormat::Float32 ? 4 : 3; }

// The header's length: RIFF, JUNK/ds64, fmt (18 bytes of fields for float, 16 for PCM), fact
// for float, data.
std::size_t headerBytes(WavSampleFormat format) {
    // Has to match what header writes, byte for byte: 12 + 36 + 26 + 12 + 8 = 94 for float, 12 +
    // 36 + 24 + 8 = 80 for PCM.
    const bool isFloat = format == WavSampleFormat::Float32;
    return 12 + (8 + kJunkBytes) + (8 + (isFloat ? 18 : 16)) + (isFloat ? 12 : 0) + 8;
}

// 24-bit PCM, clipped to -1..1, NaN as silence.
int32_t toPcm24(float sample) {
    // NaN is the one value unequal to itself; std::clamp would let it through to lrint.
    if (!(sample == sample)) return 0;
    // 0.5 becomes 4194304. 1.0 becomes 8388608, one more than 24 bits hold, so the second clamp
    // brings it to 8388607; -1.0 fits as it is.
    const double scaled = std::lrint(static_cast<double>(std::clamp(sample, -1.0f, 1.0f)) * 8388608.0);
    return static_cast<int32_t>(std::clamp(scaled, -8388608.0, 8388607.0));
}

}  // namespace

std::vector<unsigned char> WavWriter::header(bool rf64) const {
    const bool isFloat = format_ == WavSampleFormat::Float32;
    // 8 bytes per frame for float and 6 for PCM; both are even, so the data chunk needs no padding
    // byte.
    const uint32_t blockAlign = bytesPerSample(format_) * kChannels;
    const uint64_t frames = static_cast<uint64_t>(framesWritten_);
    const uint64_t dataBytes = frames * blockAlign;
    // A RIFF size leaves out the tag and the size field itself: 100 float frames give 94 - 8 + 800
    // = 886.
    const uint64_t riffBytes = headerBytes(format_) - 8 + dataBytes;
    const auto small = [rf64](uint64_t value) { return rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(value); };

    std::vector<unsigned char> bytes(headerBytes(format_));
    unsigned char* at = bytes.data();
    putTag(at, rf64 ? "RF64" : "RIFF");
    put32(at, small(riffBytes));
    putTag(at, "WAVE");
    if (rf64) {
        // The ds64 fields take 8 + 8 + 8 + 4 = 28 bytes, just what JUNK reserves, so the later
        // chunks keep their offsets.
        putTag(at, "ds64");
        put32(at, kJunkBytes);
        put64(at, riffBytes);
        put64(at, dataBytes);
        put64(at, frames);
        put32(at, 0);  // no table of other chunk sizes
    } else {
        putTag(at, "JUNK");
        put32(at, kJunkBytes);
        std::memset(at, 0, kJunkBytes);
        at += kJunkBytes;
    }
    putTag(at, "fmt ");
    put32(at, isFloat ? 18 : 16);
    put16(at, isFloat ? 3 : 1);
    put16(at, kChannels);
    put32(at, static_cast<uint32_t>(sampleRate_));
    put32(at, static_cast<uint32_t>(sampleRate_) * blockAlign);
    put16(at, blockAlign);
    put16(at, bytesPerSample(format_) * 8);
    if (isFloat) {
        put16(at, 0);  // cbSize: no extension
        putTag(at, "fact");
        put32(at, 4);
        // Capped instead of wrapped; the full count is then in ds64.
        put32(at, frames > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(frames));
    }
    putTag(at, "data");
    put32(at, small(dataBytes));
    return bytes;
}

WavWriter::~WavWriter() { abandon(); }

bool WavWriter::open(const std::string& path, int sampleRate, WavSampleFormat format, std::string* error) {
    abandon();
    if (sampleRate <= 0) {
        if (error) *error = "bad sample rate";
        return false;
    }
    if (!output_.create(path, error)) return false;
    format_ = format;
    sampleRate_ = sampleRate;
    failed_ = false;
    wroteRf64_ = false;
    framesWritten_ = 0;
    // Reserves the header's place; framesWritten_ must already be 0 here.
    const std::vector<unsigned char> empty = header(false);
    if (std::fwrite(empty.data(), 1, empty.size(), output_.stream()) != empty.size()) {
        output_.discard();
        if (error) *error = "cannot write the file";
        return false;
    }
    return true;
}

bool WavWriter::write(const float* left, const float* right, int frames) {
    if (!isOpen() || frames < 0 || failed_) return false;
    if (frames == 0) return true;
    const bool isFloat = format_ == WavSampleFormat::Float32;
    const std::size_t bytesPerFrame = bytesPerSample(format_) * kChannels;
    // The buffer is kept between calls, so blocks of equal size reuse its memory.
    bytes_.resize(bytesPerFrame * static_cast<std::size_t>(frames));
    unsigned char* at = bytes_.data();
    for (int i = 0; i < frames; ++i) {
        for (const float sample : {left[i], right[i]}) {
            if (isFloat) {
                uint32_t bits = 0;
                // Copies the bit pattern, so float files keep values beyond -1..1 and NaN
                // unchanged.
                std::memcpy(&bits, &sample, 4);
                put32(at, bits);
            } else {
                const auto value = static_cast<uint32_t>(toPcm24(sample));
                *at++ = static_cast<unsigned char>(value);
                *at++ = static_cast<unsigned char>(value >> 8);
                *at++ = static_cast<unsigned char>(value >> 16);
            }
        }
    }
    if (std::fwrite(bytes_.data(), 1, bytes_.size(), output_.stream()) != bytes_.size()) {
        // Part of the block may be in the file already; appending more would shift the samples
        // that follow, so the failure is final.
        failed_ = true;
        return false;
    }
    framesWritten_ += frames;
    return true;
}

bool WavWriter::close(std::string* error) {
    if (!isOpen()) {
        if (error) *error = "the file is not open";
        return false;
    }
    if (failed_) {
        abandon();
        if (error) *error = "the file could not be written completely (is the disk full?)";
        return false;
    }
    const uint64_t dataBytes = static_cast<uint64_t>(framesWritten_) * bytesPerSample(format_) * kChannels;
    const uint64_t riffBytes = headerBytes(format_) - 8 + dataBytes;
    // With the normal limit, float audio switches at 536,870,902 frames (86 + 8 per frame), about
    // 3.4 hours at 44100 Hz.
    const bool rf64 = riffBytes > riffSizeLimit_ || dataBytes > riffSizeLimit_;
    const std::vector<unsigned char> final = header(rf64);
    std::FILE* stream = output_.stream();
    if (std::fseek(stream, 0, SEEK_SET) != 0 || std::fwrite(final.data(), 1, final.size(), stream) != final.size()) {
        abandon();
        if (error) *error = "the file could not be written completely (is the disk full?)";
        return false;
    }
    if (!output_.commit(error)) return false;
    wroteRf64_ = rf64;
    return true;
}

void WavWriter::abandon() { output_.discard(); }

}  // namespace quelmar
