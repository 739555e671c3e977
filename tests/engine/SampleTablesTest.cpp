// The oscillator sample tables: the synthesised Dist table, the small-sample rewrite, the play
// lengths, our own band-limited waveforms (measured), and the sample-table file.
#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/BandLimit.h"
#include "engine/SoundEngine.h"
#include "engine/Waveforms.h"
#include "patches/SampleTableFile.h"
#include "tests/support/Measure.h"

namespace quelmar::test {
namespace {

// The generator multiplies its state by 16807 modulo 2^31 - 1, and next() returns the new state
// halved and cut. From seed 1 the second state is 16807 * 16807 = 282,475,249, which gives
// 141,237,624.
TEST(SampleTables, ParkMillerInCartasFormMatchesTheMinimalStandard) {
    ParkMillerRandom random;
    random.seed(1);
    EXPECT_EQ(random.next(), 8403) << "state 16807, halved";
    EXPECT_EQ(random.next(), 141237624);
    EXPECT_EQ(random.next(), 811325036);
    random.seed(1);
    int32_t last = 0;
    for (int i = 0; i < 10000; ++i) last = random.next();
    EXPECT_EQ(last, 1043618065 / 2) << "the minimal standard's state after 10,000 draws is 1,043,618,065";
    // With the top bit dropped, 0x80000001 is 1, so the sequence has to begin as it does for seed
    // 1.
    random.seed(0x80000001u);
    EXPECT_EQ(random.next(), 8403) << "seeding keeps the low 31 bits";
}

// The comparison is exact, to the last bit of the sample. Evaluating in another precision or
// taking the random draws in another order changes the table, so neither is a harmless
// refactoring.
TEST(SampleTables, DistTableIsSynthesisedExactlyAsStated) {
    std::vector<int16_t> table(kOscillatorTableLength);
    computeDistTable(table.data(), kOscillatorTableLength);
    // Reference values from an independent float32 computation of the same recipe.
    struct Case { int index; int16_t sample; const char* why; };
    const Case cases[] = {
        {0, 12580, "p = 0: level 0.99 gives 11,880, the first draw 8,403 adds 700"},
        {1, 12508, ""},
        {2, 10993, ""},
        {3, -14480, "|s| past 1/7: level -0.99"},
        {4, -12653, ""},
        {5, 5933, ""},
        {50, 13247, "p past one half: s < 0 uses -7s"},
        {53, -11478, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(table[c.index], c.sample) << c.index << " " << c.why;
}

TEST(SampleTables, SmallSamplesAreRewritten) {
    struct Case { int16_t in, out; const char* why; };
    // Samples strictly between -200 and 200 are divided, positive ones by 102 and the rest by -98,
    // and cut towards zero: 199 / 102 = 1.95 gives 1 and -196 / -98 gives 2. No result is
    // negative, and 200 and -200 themselves stay untouched.
    const Case cases[] = {
        {150, 1, "150 / 102"}, {60, 0, "60 / 102"}, {-150, 1, "-150 / -98: small negatives turn positive"},
        {200, 200, "200 is not small"}, {-200, -200, "-200 is not small"}, {199, 1, ""}, {101, 0, ""},
        {102, 1, ""}, {1, 0, ""}, {0, 0, "0 / -98"}, {-1, 0, ""}, {-98, 1, ""}, {-196, 2, ""}, {-199, 2, ""},
        {16384, 16384, "the peak stays"}, {-32768, -32768, ""},
    };
    for (const Case& c : cases) {
        // The rewrite works in place, so it gets a copy and the row keeps its input for the
        // message.
        int16_t sample = c.in;
        rewriteSmallSamples(&sample, 1);
        EXPECT_EQ(sample, c.out) << c.in << " " << c.why;
    }
}

// Fraction of a table's power that lies above `cutoffHz`, from a Blackman-Harris-windowed FFT of
// 32,768 samples at 44.1 kHz.
double powerFractionAbove(const std::vector<int16_t>& table, double cutoffHz) {
    constexpr size_t n = 32768;
    std::vector<std::complex<double>> spectrum(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = 2.0 * std::numbers::pi * static_cast<double>(i) / n;
        // The four-term window pushes leakage from strong harmonics far down. With a plain cut-out
        // of the table, the skirts of the harmonics would exceed the 1e-8 that the caller allows
        // above the band limit.
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        spectrum[i] = table[i] * w;
    }
    test::fft(spectrum);
    double total = 0.0, above = 0.0;
    // Bin 0, the constant part, is left out of both sums, and the upper half of the spectrum only
    // mirrors the lower for real input. Each bin is 44,100 / 32,768 = 1.35 Hz wide.
    for (size_t k = 1; k < n / 2; ++k) {
        const double power = std::norm(spectrum[k]);
        total += power;
        if (k * 44100.0 / n > cutoffHz) above += power;
    }
    return above / total;
}

// Table t (1..15) as stored in the bundle's sample-table file, which the build wrote with our
// waveform tool.
std::vector<int16_t> shippedTable(int t) {
    // The byte vector starts as zeros, so a file that cannot be opened or read gives a silent
    // table, and the caller's comparison with the computed wave fails.
    std::ifstream file(sampleTableFilePath(QUELMAR_BUNDLE_DIR), std::ios::binary);
    std::vector<unsigned char> bytes(kStoredTableBytes);
    // The file begins with table 1, at offset 0. Table 0, the Dist table, is not stored and has to
    // be synthesised each time.
    file.seekg(static_cast<std::streamoff>((t - 1) * kStoredTableBytes));
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::vector<int16_t> table(kOscillatorTableLength);
    for (size_t n = 0; n < table.size(); ++n) {
        // The bytes are joined by hand, low byte first, so the result does not depend on the byte
        // order of the machine. 0x00 followed by 0x80 makes 0x8000, which is -32768 as a signed
        // sample.
        table[n] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * n] | (bytes[2 * n + 1] << 8)));
    }
    return table;
}

TEST(SampleTables, OurWaveformsAreTunedSeamlessBandLimitedEquallyLoudAndShipped) {
    for (int t = 1; t < kNumOscillatorTables; ++t) {
        SCOPED_TRACE("table " + std::to_string(t));
        const WaveformDesign design = waveformDesign(t);
        std::vector<int16_t> table(kOscillatorTableLength);
        computeWaveform(t, table.data(), kOscillatorTableLength);
        const int pl = design.playLength;
        // The loop checks below index the table with this length, so a mismatch has to stop the
        // test here.
        ASSERT_EQ(pl, kTablePlayLengths[t]);

        // Tuning: the measured fundamental lies within a few cents of the root key.
        std::vector<float> head(table.begin(), table.begin() + 32768);
        // Equal temperament with key 69 at 440 Hz: each 12 keys double the frequency, so key 57
        // would be 220 Hz.
        const double rootHz = 440.0 * std::exp2((design.rootKey - 69) / 12.0);
        const double measuredHz = test::measurePeakHz(head, 44100.0, rootHz);
        EXPECT_NEAR(test::cents(measuredHz, design.frequencyHz), 0.0, 0.01) << "the design's frequency";
        EXPECT_LE(std::fabs(test::cents(measuredHz, rootHz)), 3.1) << "within a few cents of the root";

        // Seamless loop: the table continues past the play length exactly as from sample 0, so
        // the step across the wrap is an ordinary step of the wave.
        for (int j = 0; pl + j < kOscillatorTableLength; ++j) ASSERT_EQ(table[pl + j], table[j]) << j;
        int largestStep = 0;
        for (int i = 1; i < pl; ++i) largestStep = std::max(largestStep, std::abs(table[i] - table[i - 1]));
        // The step from the last played sample back to sample 0 is what a looping voice produces.
        // If it were larger than every step inside the wave it would be heard as a click.
        EXPECT_LE(std::abs(table[0] - table[pl - 1]), largestStep);

        // Band limit: nothing above the last harmonic, which stays below 22,050 Hz even at the
        // highest pitch the table is played at as written (+4.02 semitones above root + 6; the
        // top range's variants take over above that).
        const double lastHarmonicHz = design.harmonics * design.frequencyHz;
        // The one per cent margin keeps the windowed skirt of the last harmonic itself below the
        // cutoff, so only what lies beyond it is counted.
        EXPECT_LT(powerFractionAbove(table, lastHarmonicHz * 1.01), 1e-8);
        const int topOffset = kHighestPlainNoteOffset;
        // Together with the next check this fixes the number of harmonics: at the highest pitch
        // the last one still fits below 22,050 Hz and one more would not. Too many would alias,
        // too few would dull the sound.
        EXPECT_LT(lastHarmonicHz * std::exp2((topOffset + 4.02) / 12.0), 22050.0);
        EXPECT_GE((design.harmonics + 1) * design.frequencyHz * std::exp2((topOffset + 4.02) / 12.0), 22050.0)
            << "and no harmonic more than that is dropped";

        // One peak level for every table.
        const auto [lo, hi] = std::minmax_element(table.begin(), table.end());
        // Converting to int before the sign changes matters, since 32768 does not fit in the
        // table's 16-bit type. The larger of the two sides counts, so a lopsided wave is measured
        // by its true peak.
        EXPECT_EQ(std::max(-static_cast<int>(*lo), static_cast<int>(*hi)), kWaveformPeak);

        EXPECT_TRUE(shippedTable(t) == table) << "the shipped file holds exactly these waveforms";
    }
}

// A scratch folder removed after the test.
class SampleTableFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the folder name, so the tests of this fixture do not share
        // files. Clearing the folder first removes what an aborted run may have left.
        folder_ = std::filesystem::temp_directory_path() /
                  ("quelmar-tables-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string folder() const { return folder_.string(); }
    std::string filePath() const { return (folder_ / kSampleTableFileName).string(); }
    void writeBytes(const std::vector<unsigned char>& bytes) const {
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the test opens the file for reading.
        std::ofstream(filePath(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
    }
    // Returns a copy of the full stored length, beyond the play length, so the comparisons also
    // cover the samples that continue the loop.
    static std::vector<int16_t> tableOf(const EngineHolder& engine, int t) {
        const SampleTable& table = *engine.engine->oscillatorTable(t);
        return {table.data, table.data + table.length};
    }

private:
    std::filesystem::path folder_;
};

TEST_F(SampleTableFileTest, WithoutAReadableFileTheSameTablesAreComputed) {
    // Something exists at the path but yields no samples. That is a harder case than a missing
    // file, and it must lead to the same fallback.
    std::filesystem::create_directory(filePath());  // a directory where the file should be
    EngineHolder shipped, computed;
    const SampleTableReport read = prepareSampleTables(*shipped.engine, QUELMAR_BUNDLE_DIR);
    EXPECT_TRUE(read.fileOpened);
    EXPECT_EQ(read.tablesFromFile, 15);
    EXPECT_EQ(prepareSampleTables(*computed.engine, folder()).tablesFromFile, 0);

    // From table 0, which is computed on both sides, up to the last: where the samples came from
    // must make no difference to the engine.
    for (int t = 0; t < kNumOscillatorTables; ++t) {
        EXPECT_TRUE(tableOf(shipped, t) == tableOf(computed, t)) << "table " << t;
        EXPECT_EQ(computed.engine->oscillatorTable(t)->playLength, kTablePlayLengths[t]) << "table " << t;
        ASSERT_TRUE(computed.engine->oscillatorTable(t)->playback) << "ready to play";
    }
    // The value from the Dist test above survives preparation, because the small-sample rewrite
    // touches nothing from 200 upwards.
    EXPECT_EQ(tableOf(computed, 0)[0], 12580);
    const std::vector<int16_t> saw = tableOf(computed, 8);
    // The rewrite turns every sample from -199 to -1 into 0, 1 or 2, so one value left in that gap
    // would show that the computed tables had skipped it.
    EXPECT_TRUE(std::none_of(saw.begin(), saw.end(), [](int16_t s) { return s > -200 && s < 0; }))
        << "the small-sample rewrite ran";
}

TEST_F(SampleTableFileTest, AShortFileFillsWhatItHoldsCompletelyAndTheRestIsComputed) {
    // One complete table and 500 samples of the next. The surplus is zero bytes, so a reader that
    // accepted the partial table would leave a silent stretch at the start of table 2.
    std::vector<unsigned char> bytes(kStoredTableBytes + 1000, 0);
    for (size_t i = 0; i < kStoredTableBytes; i += 2) {
        bytes[i] = 0x34;  // 0x1234 = 4660, little-endian
        bytes[i + 1] = 0x12;
    }
    // Both this extreme and 4660 lie outside the small range, so they must come through unchanged.
    // The extreme also checks that the high byte carries the sign.
    bytes[2] = 0x00;  // sample 1: 0x8000 = -32768
    bytes[3] = 0x80;
    writeBytes(bytes);

    EngineHolder engine, shipped;
    // The folder is given with a trailing separator here and without one in the test before, and
    // both must lead to the file.
    const SampleTableReport report = prepareSampleTables(*engine.engine, folder() + "/");
    EXPECT_EQ(report.tablesFromFile, 1);
    prepareSampleTables(*shipped.engine, QUELMAR_BUNDLE_DIR);
    const std::vector<int16_t> first = tableOf(engine, 1);
    EXPECT_EQ(first[0], 4660);
    EXPECT_EQ(first[1], -32768);
    // The last sample shows that the table was read to its end.
    EXPECT_EQ(first.back(), 4660);
    for (int t = 2; t < kNumOscillatorTables; ++t) {
        EXPECT_TRUE(tableOf(engine, t) == tableOf(shipped, t)) << "table " << t << " is computed, not half read";
    }
}

TEST(SampleTableFilePath, JoinsAndCollapsesSeparators) {
    struct Case { const char* folder; const char* path; };
    // Exactly one separator must stand before the file name, and runs of them inside the folder
    // shrink to one: "/opt//quelmar///" loses three. An empty folder gets one too, so the path
    // starts at the root and not in the current directory.
    const Case cases[] = {
#ifdef _WIN32
        {"C:\\Quelmar", "C:\\Quelmar\\Quelmar.dlx"},
        {"C:\\Quelmar\\", "C:\\Quelmar\\Quelmar.dlx"},
        {"C:\\Program Files\\\\Quelmar\\\\\\", "C:\\Program Files\\Quelmar\\Quelmar.dlx"},
        {"", "\\Quelmar.dlx"},  // the root of the current drive
#else
        {"/opt/quelmar", "/opt/quelmar/Quelmar.dlx"},
        {"/opt/quelmar/", "/opt/quelmar/Quelmar.dlx"},
        {"/opt//quelmar///", "/opt/quelmar/Quelmar.dlx"},
        {"", "/Quelmar.dlx"},
#endif
    };
    for (const Case& c : cases) EXPECT_EQ(sampleTableFilePath(c.folder), c.path) << c.folder;
}

}  // namespace
}  // namespace quelmar::test
