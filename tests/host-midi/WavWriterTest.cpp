/*
 * Writes a stereo ramp and sine through WavWriter into a temporary file, reads it back with
 * libsndfile and compares header and samples, once per sample format. A second test checks that
 * failed opens are reported and leave the writer refusing samples.
 */
#include "host/WavWriter.h"

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelmar {
namespace {

// The process id keeps test processes running at the same time apart; within one process the same
// name gives the same path.
std::filesystem::path tempWav(const char* name) {
    return std::filesystem::temp_directory_path() /
           (std::string("quelmar-") + name + "-" + std::to_string(::getpid()) + ".wav");
}

struct ReadBack {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
};

ReadBack readBack(const std::filesystem::path& path) {
    ReadBack r;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &r.info);
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function;
    // the caller then gets no samples.
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (!f) return r;
    r.samples.resize(static_cast<size_t>(r.info.frames * r.info.channels));
    sf_readf_float(f, r.samples.data(), r.info.frames);
    sf_close(f);
    return r;
}

TEST(WavWriter, WritesStereoFloatAndClippedPcm24) {
    std::vector<float> left(1000), right(1000);
    for (int i = 0; i < 1000; ++i) {
        left[i] = 1.5f * std::sin(0.05f * i);   // goes over full scale
        right[i] = -0.25f + 1e-4f * i;
    }
    // Float must come back exactly. PCM24 may be off by 2^-22, two of its 2^-23 steps, which also
    // covers full scale, where the largest code is just below 1.0.
    const struct { WavSampleFormat format; int subtype; double tolerance; bool clips; } cases[] = {
        {WavSampleFormat::Float32, SF_FORMAT_FLOAT, 0.0, false},
        {WavSampleFormat::Pcm24, SF_FORMAT_PCM_24, 1.0 / (1 << 22), true},
    };
    for (const auto& c : cases) {
        const auto path = tempWav("writer");
        WavWriter writer;
        std::string error;
        ASSERT_TRUE(writer.open(path.string(), 48000, c.format, &error)) << error;
        // In two pieces, as a render loop would write blocks.
        ASSERT_TRUE(writer.write(left.data(), right.data(), 600));
        ASSERT_TRUE(writer.write(left.data() + 600, right.data() + 600, 400));
        EXPECT_EQ(writer.framesWritten(), 1000);
        ASSERT_TRUE(writer.close());

        const auto r = readBack(path);
        std::filesystem::remove(path);
        EXPECT_EQ(r.info.samplerate, 48000);
        EXPECT_EQ(r.info.channels, 2);
        EXPECT_EQ(r.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
        EXPECT_EQ(r.info.format & SF_FORMAT_SUBMASK, c.subtype);
        // Fatal, since the loop below indexes 1000 interleaved pairs.
        ASSERT_EQ(r.info.frames, 1000);
        for (int i = 0; i < 1000; ++i) {
            const float expectL = c.clips ? std::clamp(left[i], -1.0f, 1.0f) : left[i];
            ASSERT_NEAR(r.samples[2 * i], expectL, c.tolerance) << i;
            ASSERT_NEAR(r.samples[2 * i + 1], right[i], c.tolerance) << i;
        }
    }
}

TEST(WavWriter, ReportsAFileThatCannotBeCreated) {
    WavWriter writer;
    std::string error;
    EXPECT_FALSE(writer.open("/nonexistent-folder/out.wav", 44100, WavSampleFormat::Float32, &error));
    EXPECT_FALSE(error.empty());
    const float x = 0.0f;
    EXPECT_FALSE(writer.write(&x, &x, 1));
    // The folder is writable here, so the refusal comes from the zero sample rate.
    EXPECT_FALSE(writer.open(tempWav("rate").string(), 0, WavSampleFormat::Float32, &error));
}

}  // namespace
}  // namespace quelmar
