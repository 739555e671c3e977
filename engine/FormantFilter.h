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
// inverted, x = m * (40000 / 44100) rounded to a float, then times perfPosition. The factor is
// the same at every sample rate, so a patch reaches as far along its vowel line at 96 kHz as at
// 44.1 kHz. A non-finite result counts as 0 and |x| is limited to 1000 (far beyond any control
// setting), so a host's wild values cannot blow the gains up.
float formantMorph(float envelopeLevel, float amount, bool invert, float perfPosition);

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

// The filter of one voice while it runs through a stretch of samples: the state is loaded into
// registers - the three band-passes side by side in the lanes of one vector - and stored back
// afterwards.
class FormantFilterRun {
public:
    using Lanes = float __attribute__((vector_size(16)));  // formants 1..3 and an idle lane

    FormantFilterRun(const FormantFilter& f, const std::array<NormalizedBandPass, kNumFormants>& c)
        : x0_(f.x0), x1_(f.x1), x2_(f.x2),
          b0_{c[0].b0, c[1].b0, c[2].b0, 0.0f},
          a1_{c[0].a1, c[1].a1, c[2].a1, 0.0f}, a2_{c[0].a2, c[1].a2, c[2].a2, 0.0f},
          gain_{f.formantGain[0], f.formantGain[1], f.formantGain[2], 0.0f},
          y0_{f.y0[0], f.y0[1], f.y0[2], 0.0f}, y1_{f.y1[0], f.y1[1], f.y1[2], 0.0f},
          y2_{f.y2[0], f.y2[1], f.y2[2], 0.0f} {}

    // One output sample: direct form I per formant with the anti-denormal value d added at
    // every history move, outputs weighted by formantGain and summed in formant order.
    float sample(float in, float d) {
        x2_ = d + x1_;
        x1_ = d + x0_;
        x0_ = d + in;
        const Lanes dd = {d, d, d, d};
        y2_ = dd + y1_;
        y1_ = dd + y0_;
        // b1 is 0, so the x1 term vanishes, and b2 = -b0: b0 * in + b2 * x2 = b0 * (in - x2).
        // The y1 term comes last: it is the only one that waits for the previous output.
        y0_ = (b0_ * (in - x2_) + dd - a2_ * y2_) - a1_ * y1_;
        const Lanes weighted = gain_ * y0_;
        return weighted[0] + weighted[1] + weighted[2];
    }

    void store(FormantFilter& f) const {
        f.x0 = x0_;
        f.x1 = x1_;
        f.x2 = x2_;
        for (int k = 0; k < kNumFormants; ++k) {
            f.y0[k] = y0_[k];
            f.y1[k] = y1_[k];
            f.y2[k] = y2_[k];
        }
    }

private:
    float x0_, x1_, x2_;
    Lanes b0_, a1_, a2_, gain_;
    Lanes y0_, y1_, y2_;
};

// One output sample of the filter (FormantFilterRun for a single sample).
inline float filterSample(FormantFilter& f, const std::array<NormalizedBandPass, kNumFormants>& c, float in,
                          float d) {
    FormantFilterRun run(f, c);
    const float out = run.sample(in, d);
    run.store(f);
    return out;
}

}  // namespace quelmar
