/*
 * Checks WavWriter by what ends up on disk rather than by its own word alone. Each test drives the
 * writer through open, write and close, then reads the result back with libsndfile, as raw bytes,
 * or with sox where it is installed. The tests cover sample formats and clipping, failed opens,
 * the switch from RIFF to RF64, and the promise that a half-written take never replaces the old
 * file. Files go to the system's temporary folder and are removed by the tests that finish them.
 */
#include "host/WavWriter.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelmar::test {
namespace {

// The process id keeps two test runs at the same time apart. Within one run the same name gives
// the same path, so a loop over cases must remove the file before its next round.
std::filesystem::path tempWav(const char* name) {
    return std::filesystem::temp_directory_path() /
           (std::string("quelmar-") + name + "-" + std::to_string(::getpid()) + ".wav");
}

struct ReadBack {
    // Zeroed because libsndfile expects the format field to be 0 when it opens a file for reading.
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
};

// A failed open is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The result then has 0 frames and no samples, so callers check the frame count before they
// index.
ReadBack readBack(const std::filesystem::path& path) {
    ReadBack r;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &r.info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (!f) return r;
    // sf_readf_float counts frames, not single values, so the buffer needs frames times channels:
    // 1000 stereo frames take 2000 floats.
    r.samples.resize(static_cast<size_t>(r.info.frames * r.info.channels));
    sf_readf_float(f, r.samples.data(), r.info.frames);
    sf_close(f);
    return r;
}

TEST(WavWriter, WritesStereoFloatAndClippedPcm24) {
    std::vector<float> left(1000), right(1000);
    for (int i = 0; i < 1000; ++i) {
        left[i] = 1.5f * std::sin(0.05f * i);   // goes over full scale
        // Runs from -0.25 to about -0.15, so it never clips, and it differs from the left channel,
        // so swapped channels would show.
        right[i] = -0.25f + 1e-4f * i;
    }
    // Float must come back exactly. The PCM tolerance of 2^-22 is two 24-bit steps of 2^-23, which
    // also covers full scale: the largest code is 8388607/8388608, just under 1.0.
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
        // The channels are separate arrays, so both pointers move on by the 600 frames already
        // written; 600 + 400 gives the 1000 expected below.
        ASSERT_TRUE(writer.write(left.data() + 600, right.data() + 600, 400));
        EXPECT_EQ(writer.framesWritten(), 1000);
        ASSERT_TRUE(writer.close());

        const auto r = readBack(path);
        // Removed before the checks, so an ASSERT that ends the test leaves no file behind.
        std::filesystem::remove(path);
        EXPECT_EQ(r.info.samplerate, 48000);
        EXPECT_EQ(r.info.channels, 2);
        EXPECT_EQ(r.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
        EXPECT_EQ(r.info.format & SF_FORMAT_SUBMASK, c.subtype);
        ASSERT_EQ(r.info.frames, 1000);
        for (int i = 0; i < 1000; ++i) {
            // At i = 31 the left sample is 1.5 * sin(1.55), about 1.4997: float keeps it, PCM must
            // give 1.0.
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
    // A writer whose open failed must refuse samples as well, not only report the failure once.
    EXPECT_FALSE(writer.write(&x, &x, 1));
    // This path lies in the temporary folder, so the refusal is about the sample rate of 0 and not
    // about the folder.
    EXPECT_FALSE(writer.open(tempWav("rate").string(), 0, WavSampleFormat::Float32, &error));
}

// Gives an empty string when the file cannot be opened, so a comparison with expected text fails
// instead of crashing.
std::string readAll(const std::filesystem::path& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
        std::fclose(f);
    }
    return bytes;
}

// What sox says on its standard error when it reads the file; nullopt without sox.
std::optional<std::string> soxComplaints(const std::filesystem::path& path) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) return std::nullopt;
    // sox decodes the whole file to no output and prints its statistics on standard error, which
    // 2>&1 brings into the pipe. grep keeps just the warning and failure lines, so an empty result
    // means no complaint.
    const std::string command = "sox '" + path.string() + "' -n stat 2>&1 | grep -E 'WARN|FAIL' || true";
    FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    char chunk[512];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    pclose(pipe);
    return text;
}

// A plain WAV while its sizes fit 32 bits, RF64 with the true sizes once they do not; the
// 4-GiB limit is lowered so the switch happens on a small file. Both forms read back whole
// (libsndfile), and sox reads them without a warning.
TEST(WavWriter, BecomesRf64PastTheSizeLimit) {
    std::vector<float> left(1000), right(1000);
    for (int i = 0; i < 1000; ++i) left[i] = 0.5f * std::sin(0.01f * i), right[i] = -left[i];
    // Float: a header of 94 bytes and 8 bytes a frame, so 1000 frames make a RIFF size of 8086.
    const struct {
        const char* why;
        WavSampleFormat format;
        uint64_t limit;
        bool rf64;
    } cases[] = {
        {"float, far below the limit", WavSampleFormat::Float32, WavWriter::kRiffSizeLimit, false},
        {"float, RIFF size exactly at the limit", WavSampleFormat::Float32, 8086, false},
        {"float, one byte past the limit", WavSampleFormat::Float32, 8085, true},
        {"24-bit PCM past the limit", WavSampleFormat::Pcm24, 1024, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto path = tempWav("rf64");
        WavWriter writer;
        writer.setRiffSizeLimitForTesting(c.limit);
        ASSERT_TRUE(writer.open(path.string(), 44100, c.format));
        ASSERT_TRUE(writer.write(left.data(), right.data(), 1000));
        ASSERT_TRUE(writer.close());
        EXPECT_EQ(writer.wroteRf64(), c.rf64);
        // Looks at the file's first four bytes, so the writer's own answer above is not the only
        // evidence.
        EXPECT_EQ(readAll(path).substr(0, 4), c.rf64 ? "RF64" : "RIFF");

        const auto r = readBack(path);
        EXPECT_EQ(r.info.format & SF_FORMAT_TYPEMASK, c.rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV);
        ASSERT_EQ(r.info.frames, 1000);
        const double tolerance = c.format == WavSampleFormat::Float32 ? 0.0 : 1.0 / (1 << 22);
        for (int i = 0; i < 1000; i += 97) ASSERT_NEAR(r.samples[2 * i], left[i], tolerance) << i;
        if (const auto complaints = soxComplaints(path)) {
            EXPECT_EQ(*complaints, "") << "sox complains";
        }
        std::filesystem::remove(path);
    }
}

// The file appears only when complete: until close, and after a writer is abandoned or
// destroyed half-way, the path holds what it held before, and nothing else is left behind.
TEST(WavWriter, ThePreviousFileStaysUntilTheNewOneIsComplete) {
    // A folder of its own makes the entry counts below meaningful: a leftover working file would
    // raise the count to 2.
    const auto folder = std::filesystem::temp_directory_path() / ("quelmar-wav-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto path = folder / "out.wav";
    const std::string before = "the previous take";
    std::FILE* previous = std::fopen(path.c_str(), "wb");
    ASSERT_NE(previous, nullptr);
    std::fputs(before.c_str(), previous);
    std::fclose(previous);
    const float x[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    for (const bool destroy : {false, true}) {
        // Held by pointer so that reset() runs the destructor at a chosen moment, before the
        // checks. In the other round abandon() must have cleaned up while the writer still exists.
        auto writer = std::make_unique<WavWriter>();
        ASSERT_TRUE(writer->open(path.string(), 44100, WavSampleFormat::Float32));
        ASSERT_TRUE(writer->write(x, x, 4));
        EXPECT_EQ(readAll(path), before) << "nothing replaced before close";
        if (destroy) {
            writer.reset();
        } else {
            writer->abandon();
        }
        EXPECT_EQ(readAll(path), before);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    }
    WavWriter writer;
    ASSERT_TRUE(writer.open(path.string(), 44100, WavSampleFormat::Float32));
    ASSERT_TRUE(writer.write(x, x, 4));
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(readBack(path).info.frames, 4);
    // Still one entry: the finished take has taken the old file's place instead of standing beside
    // it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quelmar::test
