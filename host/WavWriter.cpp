#include "host/WavWriter.h"

#include <sndfile.h>

namespace quelmar {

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

}  // namespace quelmar
