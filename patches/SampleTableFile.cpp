/*
 * Reads and writes the file of stored oscillator waveforms, 16-bit samples with the low byte
 * first. Tables lie one after another from table 1 with no header, so the reading and writing
 * loops must keep the same order and block size. prepareSampleTables copies what it can into the
 * engine and passes a flag per table to completeSampleTables, which is called even when the file
 * did not open.
 */
#include "patches/SampleTableFile.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "engine/SoundEngine.h"
#include "engine/Waveforms.h"

namespace quelmar {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// Assembled byte by byte, so the result does not depend on the machine's byte order: 0x34, 0x12
// gives 0x1234 (4660), and 0xFF, 0xFF gives -1.
int16_t fromLittleEndian(const unsigned char* bytes) {
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

}  // namespace

std::string sampleTableFilePath(const std::string& installFolder) {
    const std::string joined = installFolder + kSeparator + kSampleTableFileName;
    std::string path;
    path.reserve(joined.size());
    for (char c : joined) {
        // Drops a repeated separator, so an install folder that already ends in one gives the same
        // path.
        if (c == kSeparator && !path.empty() && path.back() == kSeparator) continue;
        path.push_back(c);
    }
    return path;
}

SampleTableReport prepareSampleTables(SoundEngine& engine, const std::string& installFolder) {
    SampleTableReport report;
    std::array<bool, kNumOscillatorTables> loaded{};

    std::ifstream file(sampleTableFilePath(installFolder), std::ios::binary);
    if (file) {
        report.fileOpened = true;
        std::vector<unsigned char> bytes(kStoredTableBytes);
        for (int32_t t = 1; t <= kStoredTables; ++t) {
            file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            const auto got = static_cast<size_t>(file.gcount());
            if (got < bytes.size()) break;  // a short file: this table and the rest are computed
            SampleTable* table = engine.oscillatorTable(t);
            // The block has been read by now, so skipping a table the engine lacks leaves the file
            // positioned at the next one.
            if (table == nullptr || table->data == nullptr) continue;
            // The smaller length bounds the copy, so neither the engine's table nor the block is
            // overrun.
            const int32_t count = std::min<int32_t>(table->length, kOscillatorTableLength);
            for (int32_t n = 0; n < count; ++n) table->data[n] = fromLittleEndian(&bytes[2 * static_cast<size_t>(n)]);
            loaded[t] = true;
            report.tablesFromFile += 1;
        }
    }

    completeSampleTables(engine, loaded);
    return report;
}

bool writeSampleTableFile(const std::string& path) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    std::vector<int16_t> samples(kOscillatorTableLength);
    std::vector<unsigned char> bytes(kStoredTableBytes);
    for (int32_t t = 1; t <= kStoredTables; ++t) {
        computeWaveform(t, samples.data(), kOscillatorTableLength);
        for (int32_t n = 0; n < kOscillatorTableLength; ++n) {
            // Going through the unsigned type keeps the bit pattern of negative samples: -2
            // becomes 0xFFFE, stored as 0xFE, 0xFF.
            const auto value = static_cast<uint16_t>(samples[n]);
            bytes[2 * static_cast<size_t>(n)] = static_cast<unsigned char>(value & 0xFF);
            bytes[2 * static_cast<size_t>(n) + 1] = static_cast<unsigned char>(value >> 8);
        }
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Closing flushes what is still buffered, so the stream state is tested only afterwards; an
    // earlier failed write also remains set in it.
    file.close();
    return static_cast<bool>(file);
}

}  // namespace quelmar
