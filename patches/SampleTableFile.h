#pragma once
// The sample-table file "Quelmar.dlx" in the install folder: fifteen tables of 99,225 signed
// 16-bit little-endian samples stored back to back with no header (2,976,750 bytes), the first
// stored table going to oscillator table 1 and the last to table 15. It ships beside the
// plug-in and is written by tools/waveforms from the engine's own waveform computation.
//
// Construction time (the plug-in constructor), before the host can call anything else.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/EngineObjects.h"

namespace quelmar {

class SoundEngine;

inline constexpr const char* kSampleTableFileName = "Quelmar.dlx";
inline constexpr int32_t kStoredTables = kNumOscillatorTables - 1;  // tables 1..15
inline constexpr size_t kStoredTableBytes = static_cast<size_t>(kOscillatorTableLength) * 2;
inline constexpr size_t kSampleTableFileBytes = kStoredTables * kStoredTableBytes;

// installFolder + separator + "Quelmar.dlx", with every run of two or more separators collapsed
// into one (so a folder ending in a separator still works). An empty folder gives the file at
// the root, "/Quelmar.dlx".
std::string sampleTableFilePath(const std::string& installFolder);

// What prepareSampleTables found.
struct SampleTableReport {
    bool fileOpened = false;
    int32_t tablesFromFile = 0;  // tables 1..15 the file held completely
};

// The construction-time setup of the engine's sixteen tables: reads the sample-table file from
// installFolder into tables 1..15 (each table the file holds completely; never more than the
// tables' buffers), computes our own waveform for every table the file did not supply (missing
// or short file), rewrites small samples of tables 1..15, computes table 0 and sets every play
// length. Nothing is reported beyond the returned counts; a missing file is not an error.
SampleTableReport prepareSampleTables(SoundEngine& engine, const std::string& installFolder);

// Writes our fifteen waveforms (computeWaveform, before the small-sample rewrite) in the file's
// layout to `path`. Returns false when the file cannot be written completely.
bool writeSampleTableFile(const std::string& path);

}  // namespace quelmar
