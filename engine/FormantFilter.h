#pragma once
// The formant filter: three band-pass filters in parallel, one per formant, whose centre
// frequencies and gains follow a straight line between two vowel-like settings of one of twenty
// formant types. A morph position x moves each voice along that line. Coefficients and gains are
// set once per 10-ms sub-block (control rate); filterSample runs per sample (audio rate).
#include <array>
#include <cstdint>

namespace quelmar {

inline constexpr int kNumFormantTypes = 20;
inline constexpr int kNumFormants = 3;

// value = base + slope * x.
struct FormantLine {
    float base;
    float slope;
    float at(float x) const { return base + slope * x; }
};

// One formant type: its name as the editor shows it, and the lines of the three centre
// frequencies (Hz) and the three gains.
struct FormantType {
    const char* name;
    std::array<FormantLine, kNumFormants> frequencyHz;
    std::array<FormantLine, kNumFormants> gain;
};

// The twenty types, index 0 (" 1 Bass A to Bass E") to 19 ("20 Shifted Countertenor E").
extern const std::array<FormantType, kNumFormantTypes> kFormantTypes;

// trunc(19.1 v) from the "fenv function" value, clamped to 0..19 (NaN counts as 0):
// 0 -> 0, 0.5 -> 9, 1 -> 19.
int32_t formantTypeIndex(float value);

// Filter width from the "q" value: Q = (1 - q) * 22 + 2, clamped to 2..24 (NaN gives 24).
float formantQ(float q);

// The morph position of one voice for one sub-block: m = amount * envelopeLevel, m = 1 - m when
// inverted, x = m * (40000 / sampleRate) rounded to a float, then times perfPosition. A
// non-finite result counts as 0 and |x| is limited to 1000 (far beyond any control setting),
// so a host's wild values cannot blow the gains up.
float formantMorph(float envelopeLevel, float amount, bool invert, float sampleRate,
                   float perfPosition);

// Centre frequencies and gains of one type at morph position x (the lines as they stand,
// gains without the factor 4). An out-of-range type is clamped to 0..19.
struct FormantSettings {
    std::array<float, kNumFormants> frequencyHz;
    std::array<float, kNumFormants> gain;
};
FormantSettings formantSettings(int32_t formantType, float x);

// The lowest and highest centre frequency a band-pass is built at: just inside
// (0, sampleRate / 2), where the band-pass is stable. Lines that leave this range (the
// "Shifted" types, low sample rates, a large x) are clamped to it.
float minCentreFrequency(float sampleRate);
float maxCentreFrequency(float sampleRate);

// One band-pass, as the cookbook formulas give it (b1 is always 0).
struct BandPassCoefficients {
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a0 = 1.0f, a1 = 0.0f, a2 = 0.0f;
};

// Constant-0-dB-peak band-pass at centreHz (clamped as above) with width Q.
BandPassCoefficients bandPass(float centreHz, float q, float sampleRate);

// The formant filter of one voice: coefficients and gains (set per sub-block) and the
// histories (run on while the voice lives). The three band-passes share the input history.
struct FormantFilter {
    std::array<BandPassCoefficients, kNumFormants> coefficients{};
    std::array<float, kNumFormants> formantGain{};  // 4 * G
    float x0 = 0.0f, x1 = 0.0f, x2 = 0.0f;
    std::array<float, kNumFormants> y0{}, y1{}, y2{};
};

// Once per sub-block: gains (x 4) and coefficient sets for type, morph position x, width Q.
void updateFilters(FormantFilter& filter, int32_t formantType, float x, float q, float sampleRate);

// The per-sample step with coefficients already divided by a0 (see NormalizedBandPass).
struct NormalizedBandPass {
    float b0, b2, a1, a2;  // b0/a0, b2/a0, a1/a0, a2/a0
    static NormalizedBandPass from(const BandPassCoefficients& c) {
        return {c.b0 / c.a0, c.b2 / c.a0, c.a1 / c.a0, c.a2 / c.a0};
    }
};

// One output sample: direct form I per formant with the anti-denormal value d added at every
// history move, outputs weighted by formantGain and summed.
inline float filterSample(FormantFilter& f, const std::array<NormalizedBandPass, kNumFormants>& c,
                          float in, float d) {
    f.x2 = d + f.x1;
    f.x1 = d + f.x0;
    f.x0 = d + in;
    float out = 0.0f;
    for (int k = 0; k < kNumFormants; ++k) {
        f.y2[k] = d + f.y1[k];
        f.y1[k] = d + f.y0[k];
        // b1 is 0, so the x1 term vanishes.
        f.y0[k] = c[k].b0 * in + d + c[k].b2 * f.x2 - c[k].a1 * f.y1[k] - c[k].a2 * f.y2[k];
        out += f.formantGain[k] * f.y0[k];
    }
    return out;
}

}  // namespace quelmar
