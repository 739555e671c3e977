/*
 * Fills the oscillator tables with 16-bit samples and prepares them for playback.
 * completeSampleTables drives the work: waveformDesign settles the loop and the harmonic count,
 * computeWaveform sums the sines from that design, and computeDistTable makes table 0 from noise
 * and a level list. finishOscillatorTable must come last for each table, because the variants are
 * derived from the final samples. The random generator is local to one computation and seeded
 * alike each time, so repeated runs give the same samples.
 */
#include "engine/Waveforms.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/BandLimit.h"
#include "engine/SoundEngine.h"

namespace quelmar {

namespace {

constexpr double kPulseDuty = 0.125;

// Equal temperament around key 69 = 440 Hz; key 57 gives 220 Hz.
double keyFrequencyHz(int32_t key) {
    return 440.0 * std::exp2((key - 69) / 12.0);
}

}  // namespace

int32_t ParkMillerRandom::next() {
    uint32_t lo = 16807u * (state_ & 0xFFFFu);
    const uint32_t hi = 16807u * (state_ >> 16);
    // Bits of weight 2^31 and above count as 1 modulo 2^31 - 1, so the top part of hi is simply
    // added back in. The sums stay below 2^32, and one subtraction is enough to reduce them.
    lo += (hi & 0x7FFFu) << 16;
    lo += hi >> 15;
    if (lo > 0x7FFFFFFFu) lo -= 0x7FFFFFFFu;
    state_ = lo;
    return static_cast<int32_t>(state_ / 2);
}

void computeDistTable(int16_t* out, int32_t count) {
    static constexpr float kLevels[8] = {0.99f, -0.99f, 0.3f, 0.1f, -0.4f, 0.2f, 0.0f, 0.0f};
    const float step = static_cast<float>(440.0 / 44100.0);
    ParkMillerRandom random;
    random.seed(1);
    float p = 0.0f;
    for (int32_t n = 0; n < count; ++n) {
        const float s = static_cast<float>(std::sin(6.28318530718 * static_cast<double>(p)));
        // The index reaches 7 only when |s| is exactly 1, so it stays within the eight levels.
        const int32_t i = static_cast<int32_t>(s > 0.0f ? 7.0f * s : -7.0f * s);
        int32_t sample = static_cast<int32_t>(kLevels[i] * 12000.0f);
        const auto noise = static_cast<int16_t>(random.next() & 0xFFFF);
        // The noise adds at most 2,730 either way; with the largest level, 11,880, the sum still
        // fits 16 bits.
        sample += noise / 12;
        out[n] = static_cast<int16_t>(sample);
        p += step;
        if (p >= 1.0f) p -= 1.0f;
    }
}

WaveformDesign waveformDesign(int32_t table) {
    // Table 0 has no design here; it gets that of table 1.
    table = std::clamp(table, 1, kNumOscillatorTables - 1);
    WaveformDesign d{};
    d.shape = static_cast<OscillatorShape>((table - 1) / 5 + 1);
    d.rootKey = kTableRootKeys[table];
    d.playLength = kTablePlayLengths[table];
    // Rounding to whole cycles shifts the pitch slightly: table 8 (key 57, 98,791 samples) holds
    // 492.8 cycles at 220 Hz, so 493 are used and it sounds at 220.07 Hz.
    d.cycles = static_cast<int32_t>(std::lround(d.playLength * keyFrequencyHz(d.rootKey) / kTableSampleRate));
    d.frequencyHz = static_cast<double>(d.cycles) * kTableSampleRate / d.playLength;
    const double highestHz =
        d.frequencyHz * std::exp2((kHighestPlainNoteOffset + kModulationHeadroomSemitones) / 12.0);
    // Ceil minus one keeps harmonics strictly below the limit: a quotient of 56.2 gives 56, an
    // exact 56 gives 55.
    d.harmonics = std::max(1, static_cast<int32_t>(std::ceil(kBandLimitHz / highestHz)) - 1);
    return d;
}

void computeWaveform(int32_t table, int16_t* out, int32_t count) {
    const WaveformDesign design = waveformDesign(table);
    const int32_t period = design.playLength;  // the phase grid: cycles whole turns per play length
    std::vector<double> sine(period), cosine(period);
    for (int32_t j = 0; j < period; ++j) {
        const double angle = 2.0 * std::numbers::pi * j / period;
        sine[j] = std::sin(angle);
        cosine[j] = std::cos(angle);
    }

    // wave[n] = sum over h of sinAmp * sin(h theta_n) + cosAmp * cos(h theta_n), with
    // theta_n = 2 pi cycles n / playLength; h theta_n is looked up exactly on the grid.
    std::vector<double> wave(static_cast<size_t>(std::max(count, 0)), 0.0);
    for (int32_t h = 1; h <= design.harmonics; ++h) {
        double sinAmp = 0.0, cosAmp = 0.0;
        switch (design.shape) {
            case OscillatorShape::Saw:  // rising ramp through 0 at the start
                sinAmp = (h % 2 == 1 ? 2.0 : -2.0) / (std::numbers::pi * h);
                break;
            case OscillatorShape::Sqre:
                sinAmp = (h % 2 == 1) ? 4.0 / (std::numbers::pi * h) : 0.0;
                break;
            default: {  // Puls: the pulse spans the first eighth of each cycle
                // Fourier terms of a pulse centred on 0, then delayed by half its width so that it
                // starts with the cycle.
                const double a = 2.0 / (std::numbers::pi * h) * std::sin(std::numbers::pi * h * kPulseDuty);
                cosAmp = a * std::cos(std::numbers::pi * h * kPulseDuty);
                sinAmp = a * std::sin(std::numbers::pi * h * kPulseDuty);
                break;
            }
        }
        if (sinAmp == 0.0 && cosAmp == 0.0) continue;
        const int64_t step = (static_cast<int64_t>(h) * design.cycles) % period;
        const double* const sines = sine.data();
        const double* const cosines = cosine.data();
        // Hides the 16-bit parameter of the same name; the loops below add into the double sums.
        double* const out = wave.data();
        const size_t samples = wave.size();
        int64_t index = 0;
        if (cosAmp == 0.0) {
            for (size_t n = 0; n < samples; ++n) {
                out[n] += sinAmp * sines[index];
                index += step;
                // Both index and step are below period, so one subtraction wraps it.
                if (index >= period) index -= period;
            }
        } else {
            for (size_t n = 0; n < samples; ++n) {
                out[n] += sinAmp * sines[index] + cosAmp * cosines[index];
                index += step;
                if (index >= period) index -= period;
            }
        }
    }

    double peak = 0.0;
    for (double value : wave) peak = std::max(peak, std::fabs(value));
    // Scaling waits for the full sum because the peak is known only then; an empty or silent wave
    // gets 0 instead of a division by zero.
    const double scale = peak > 0.0 ? kWaveformPeak / peak : 0.0;
    for (int32_t n = 0; n < count; ++n) {
        out[n] = static_cast<int16_t>(std::lround(wave[n] * scale));
    }
}

// Not repeatable: 150 becomes 1, and a second pass would turn that into 0. Negative samples lose
// their sign, so -197 becomes 2.
void rewriteSmallSamples(int16_t* data, int32_t count) {
    for (int32_t n = 0; n < count; ++n) {
        const int32_t s = data[n];
        if (s > 0 && s < 200) {
            data[n] = static_cast<int16_t>(s / 102);
        } else if (s > -200 && s <= 0) {
            data[n] = static_cast<int16_t>(s / -98);
        }
    }
}

void completeSampleTables(SoundEngine& engine, const std::array<bool, kNumOscillatorTables>& loadedFromFile) {
    for (int32_t t = 1; t < kNumOscillatorTables; ++t) {
        SampleTable* table = engine.oscillatorTable(t);
        if (table == nullptr || table->data == nullptr) continue;
        if (!loadedFromFile[t]) computeWaveform(t, table->data, table->length);
        rewriteSmallSamples(table->data, table->length);
    }
    if (SampleTable* table = engine.oscillatorTable(0); table != nullptr && table->data != nullptr) {
        computeDistTable(table->data, table->length);
    }
    for (int32_t t = 0; t < kNumOscillatorTables; ++t) {
        if (SampleTable* table = engine.oscillatorTable(t); table != nullptr) finishOscillatorTable(*table, t);
    }
}

void finishOscillatorTable(SampleTable& table, int32_t number) {
    const int32_t t = std::clamp(number, 0, kNumOscillatorTables - 1);
    // Leaves two samples after the loop end where the table is long enough; the inner max keeps
    // the upper bound from falling below 1.
    table.playLength = std::clamp(kTablePlayLengths[t], 1, std::max(table.length - 2, 1));
    table.refreshPlayback();
    deriveBandLimitedVariants(table, kTableHighestNoteOffsets[t]);
}

}  // namespace quelmar
