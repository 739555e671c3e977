#pragma once
// The contents of the sixteen oscillator tables. Table 0 (the Dist shape) is synthesised from a
// sine, a level list and the Park-Miller generator. Tables 1..15 hold the Puls, Saw and Sqre
// shapes for five key ranges; they come from the sample-table file when it is installed, and
// otherwise from computeWaveform below - the same computation the waveform tool uses to write
// that file, so both give the same tables. Pure math: no file access here.
#include <array>
#include <cstdint>

#include "engine/EngineObjects.h"
#include "engine/Oscillator.h"

namespace quelmar {

class SoundEngine;

// Play length of each table, in samples, tables 0..15.
inline constexpr std::array<int32_t, kNumOscillatorTables> kTablePlayLengths{
    99223, 97860, 98646, 98787, 99023, 99126, 97883, 98451,
    98791, 99002, 99068, 97857, 98646, 98992, 99116, 99099};

// The key each table sounds at when played at its own rate: 57 for table 0, then 33, 45, 57,
// 69, 81 for each of the three shapes (the key ranges of chooseTable).
inline constexpr std::array<int32_t, kNumOscillatorTables> kTableRootKeys{
    57, 33, 45, 57, 69, 81, 33, 45, 57, 69, 81, 33, 45, 57, 69, 81};

// The highest whole-semitone offset above its root key that the table choice plays each table
// at: 70 for table 0 (root 57, up to key 127), 46 for the top key range (root 81), 6 for the
// others. Tables played above an offset of 6 get band-limited variants (engine/BandLimit.h).
inline constexpr std::array<int32_t, kNumOscillatorTables> kTableHighestNoteOffsets{
    70, 6, 6, 6, 6, 46, 6, 6, 6, 6, 46, 6, 6, 6, 6, 46};

inline constexpr int32_t kTableSampleRate = 44100;

// The Park-Miller minimal-standard generator (multiplier 16807, modulus 2^31 - 1) in Carta's
// 32-bit form. Seeding takes the seed's low 31 bits; each draw advances the state and returns
// it halved. Seeded with 1, the first draw returns 8,403.
class ParkMillerRandom {
public:
    void seed(uint32_t seed) { state_ = seed & 0x7FFFFFFFu; }
    int32_t next();

private:
    uint32_t state_ = 1;
};

// Table 0: per sample, s = sin(6.28318530718 p) (double, rounded to float), i = trunc(7|s|),
// the sample = trunc(12000 * level[i]) with the levels 0.99, -0.99, 0.3, 0.1, -0.4, 0.2, 0, 0,
// plus the next draw's low 16 bits (signed) / 12; p advances by 440/44100 (float) and wraps at 1.
// The generator is seeded with 1 first. The first sample is 12,580. Because the level depends on
// |s| only, the wave repeats every half cycle of p: its fundamental is 880 Hz at 44.1 kHz.
void computeDistTable(int16_t* out, int32_t count);

// How our own waveform for tables 1..15 is made.
struct WaveformDesign {
    OscillatorShape shape;  // Puls, Saw or Sqre
    int32_t rootKey;
    int32_t playLength;
    int32_t cycles;       // whole cycles in the play length: the loop is seamless
    double frequencyHz;   // cycles * 44100 / playLength, within a few cents of the root key
    int32_t harmonics;    // highest harmonic kept
};

// The design of table 1..15 (shape = (table - 1) / 5 + 1, root key from kTableRootKeys).
// Every table follows one rule: its harmonics stay below 22,050 Hz at the top of a key range
// (6 semitones above the root) plus 4.02 semitones of bend, fine tuning with separation, global
// pitch modulation and mod-wheel vibrato. The top range, played up to key 127, is band-limited
// further above that by its variants. About 56 harmonics for a Saw at root 57, 14 at root 81.
// Puls is a pulse of 1/8 duty cycle without DC, Saw a rising ramp, Sqre a square; plain
// Fourier sums, so nothing lies above the last harmonic.
WaveformDesign waveformDesign(int32_t table);

// The common peak level of tables 1..15, in 16-bit units: half of full scale, close to the peak
// of the Dist table (about 14,600), so switching shapes keeps the loudness comparable.
inline constexpr int32_t kWaveformPeak = 16384;

// Writes table `table` (1..15) into out[0 .. count): the waveform continues periodically past
// the play length, so the interpolation across the wrap point is seamless too.
void computeWaveform(int32_t table, int16_t* out, int32_t count);

// Rewrites small samples: 0 < s < 200 becomes s / 102, -200 < s <= 0 becomes s / -98 (both
// truncating), so small positive samples become 0 or 1 and small negative ones 0, 1 or 2.
void rewriteSmallSamples(int16_t* data, int32_t count);

// Completes the engine's sixteen tables after the sample-table file was read: each of tables
// 1..15 that `loadedFromFile` does not mark gets computeWaveform; then small samples of tables
// 1..15 are rewritten, table 0 is computed and every table is finished (below). Construction
// time.
void completeSampleTables(SoundEngine& engine, const std::array<bool, kNumOscillatorTables>& loadedFromFile);

// Construction time, once oscillator table `number` (0..15) holds its final samples: sets its
// play length, makes its float mirror and derives its band-limited variants from those samples.
void finishOscillatorTable(SampleTable& table, int32_t number);

}  // namespace quelmar
