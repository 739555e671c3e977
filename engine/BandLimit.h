#pragma once
// Band-limited variants of an oscillator table, for notes played far above its root key.
//
// A table holds harmonics up to what it can carry at its root + 6 semitones plus the modulation
// headroom. A table that the table choice plays higher than that (the top key range, up to key
// 127, and the Dist table) gets variants: copies with the same length, play length and root,
// in which only the spectral lines that stay below 22,050 Hz at the variant's highest note
// offset + 4.02 semitones are kept. Variant i serves note offsets 7 + 6i .. 12 + 6i (the last
// one up to the table's highest offset). Because a variant keeps pitch, phase, wrap point and
// interpolation, the oscillator only reads from another buffer.
//
// Threads: deriveBandLimitedVariants runs at construction only (it allocates and may take a
// process-wide lock); playbackForNote is the audio thread's lookup (no allocation, no lock).
#include <cstdint>

#include "engine/EngineObjects.h"

namespace quelmar {

// Note offsets up to this play the table as written.
inline constexpr int32_t kHighestPlainNoteOffset = 6;
// Semitones of note offset each variant serves.
inline constexpr int32_t kVariantSpanSemitones = 6;
// What the modulations can add above a note's whole-semitone offset: bend +1, fine +1 with up
// to +0.02 of separation, global pitch modulation +1 and mod-wheel vibrato +1 semitone.
inline constexpr double kModulationHeadroomSemitones = 4.02;
// Every kept line stays below this at the highest pitch it can be played at.
inline constexpr double kBandLimitHz = 22050.0;

// How many variants a table played up to `highestNoteOffset` semitones above its root needs:
// 0 up to an offset of 6, then one per six semitones (7 for 46, 11 for 70), at most
// kMaxBandLimitedVariants.
constexpr int32_t bandLimitedVariantCount(int32_t highestNoteOffset) {
    if (highestNoteOffset <= kHighestPlainNoteOffset) return 0;
    const int32_t count = (highestNoteOffset - kHighestPlainNoteOffset + kVariantSpanSemitones - 1) / kVariantSpanSemitones;
    return count < kMaxBandLimitedVariants ? count : kMaxBandLimitedVariants;
}

// The variant that serves a note offset: -1 (the table as written) up to 6, then
// (offset - 7) / 6.
constexpr int32_t bandLimitedVariantIndex(int32_t noteOffset) {
    return noteOffset <= kHighestPlainNoteOffset ? -1 : (noteOffset - kHighestPlainNoteOffset - 1) / kVariantSpanSemitones;
}

// The highest note offset variant `index` serves: 12 + 6 index, but not beyond the table's.
constexpr int32_t variantHighestNoteOffset(int32_t index, int32_t highestNoteOffset) {
    const int32_t top = kHighestPlainNoteOffset + kVariantSpanSemitones * (index + 1);
    return top < highestNoteOffset ? top : highestNoteOffset;
}

// Construction time: derives the table's variants for a table played up to
// `highestNoteOffset` semitones above its root, from its samples as they are now (`data`,
// `length`, `playLength`, `sampleRate`): the spectrum over the play length (a loop of whole
// cycles), every line above the variant's limit removed, the inverse transform continued
// periodically over the samples after the play length, scaled like the float mirror (1/32767).
// Replaces any variants the table had. Tables of identical content share their variants
// (across engines too), so a second plug-in instance costs no derivation time and no memory.
// A table without samples, or with a play length outside 1 .. length, gets no variants.
void deriveBandLimitedVariants(SampleTable& table, int32_t highestNoteOffset);

// Audio thread: the float samples to read for a note `noteOffset` semitones above the table's
// root: the serving variant when the table has it, else the table's own float mirror (null
// when the table has none).
inline const float* playbackForNote(const SampleTable& table, int32_t noteOffset) {
    const int32_t index = bandLimitedVariantIndex(noteOffset);
    if (index >= 0 && table.variantCount > 0) {
        const int32_t served = index < table.variantCount ? index : table.variantCount - 1;
        return table.variants[static_cast<size_t>(served)].get();
    }
    return table.playback.get();
}

}  // namespace quelmar
