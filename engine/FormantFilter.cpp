/*
 * Turns control values into the coefficients and gains of a parallel three-band filter. A type
 * index picks a row of lines from a constant table, a morph position says how far along those
 * lines to go, and updateFilters evaluates them and passes each centre frequency to bandPass. The
 * coefficients come out undivided by a0, so they must go through NormalizedBandPass before the
 * per-sample step can use them.
 */
#include "engine/FormantFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quelmar {

// Frequencies in Hz and gains as lines in x: {base, slope}.
const std::array<FormantType, kNumFormantTypes> kFormantTypes{{
    //  name                            F1              F2                F3                 G1          G2              G3
    {" 1 Bass A to Bass E",         {{{600, -200}, {1040, 580}, {2250, 150}}},    {{{1, 0}, {0.45f, -0.2f}, {0.35f, 0}}}},
    {" 2 Bass A to Bass I",         {{{600, -350}, {1040, 710}, {2250, 350}}},    {{{1, 0}, {0.45f, -0.42f}, {0.35f, -0.19f}}}},
    {" 3 Bass A to Bass O",         {{{600, -250}, {1040, -440}, {2250, 150}}},   {{{1, 0}, {0.45f, -0.35f}, {0.35f, -0.325f}}}},
    {" 4 Bass A to Fictive",        {{{600, -275}, {1040, -620}, {2250, -870}}},  {{{1, 0}, {0.45f, -0.2f}, {0.35f, -0.32f}}}},
    {" 5 Bass E to Bass I",         {{{400, -150}, {1620, 130}, {2400, 200}}},    {{{1, 0}, {0.25f, -0.22f}, {0.35f, -0.19f}}}},
    {" 6 Bass E to Bass O",         {{{400, -50}, {1620, -1020}, {2400, 0}}},     {{{1, 0}, {0.25f, -0.15f}, {0.35f, -0.325f}}}},
    {" 7 Bass E to Alto U",         {{{400, -300}, {1620, -770}, {2400, 1600}}},  {{{1, 0}, {0.25f, 0}, {0.35f, -0.32f}}}},
    {" 8 Bass E to Fictive",        {{{400, 200}, {1620, -580}, {2400, -150}}},   {{{1, 0}, {0.25f, 0.2f}, {0.35f, 0}}}},
    {" 9 Bass I to Fictive",        {{{250, -50}, {1750, -1150}, {2600, -1500}}}, {{{1, 0}, {0.03f, 0.07f}, {0.16f, -0.06f}}}},
    {"10 Bass I to Alto U",         {{{250, 75}, {1750, -1050}, {2600, -70}}},    {{{1, 0}, {0.03f, 0.22f}, {0.16f, -0.13f}}}},
    {"11 Alto A to Countertenor E", {{{800, -360}, {1150, 650}, {2800, -100}}},   {{{1, 0}, {0.63f, -0.43f}, {0.01f, 0.12f}}}},
    {"12 Alto A to Countertenor O", {{{800, -370}, {1150, -330}, {2800, -100}}},  {{{1, 0}, {0.63f, -0.32f}, {0.01f, 0.04f}}}},
    {"13 Alto U to Fictive",        {{{325, -225}, {700, 0}, {2530, 670}}},       {{{1, 0}, {0.25f, -0.05f}, {0.03f, 0.09f}}}},
    {"14 Fantazy Formant 1",        {{{800, -750}, {1150, -1040}, {2900, -2630}}}, {{{1, 0}, {0.5f, -0.4f}, {0.025f, 0.075f}}}},
    {"15 Fantazy Formant 2",        {{{400, -280}, {1620, -1250}, {2400, -1960}}}, {{{1, 0}, {0.25f, -0.15f}, {0.35f, -0.2f}}}},
    {"16 Fantazy Formant 3",        {{{250, 550}, {1620, -1570}, {4400, -4290}}},  {{{0, 1}, {0.5f, -0.4f}, {0.4f, -0.35f}}}},
    {"17 Fantazy Formant 4",        {{{150, -100}, {1920, -1770}, {4100, -3850}}}, {{{1, 0}, {0.5f, 0}, {0.4f, 0}}}},
    {"18 Shifted Bass E",           {{{125, 875}, {810, 5670}, {2200, 15400}}},    {{{1, 0}, {0.5f, 0}, {0.4f, 0}}}},
    {"19 Shifted Alto A",           {{{800, 5600}, {1150, 8050}, {2800, 19600}}},  {{{1, 0}, {0.63f, 0}, {0.01f, 0}}}},
    {"20 Shifted Countertenor E",   {{{400, 3120}, {1800, 3600}, {2700, 18900}}},  {{{1, 0}, {0.2f, 0}, {0.13f, 0}}}},
}};

int32_t formantTypeIndex(float value) {
    // With 19.1 the last type covers a small range, from about 0.995 up, rather than the single
    // value 1.
    const float scaled = value * 19.1f;
    // Both bounds are tested before the cast, because converting NaN or an out-of-range float to
    // an integer is undefined.
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= static_cast<float>(kNumFormantTypes - 1)) return kNumFormantTypes - 1;
    return static_cast<int32_t>(scaled);
}

float formantQ(float q) {
    // The control runs backwards: q = 0 gives 24 (narrowest), 0.5 gives 13 and 1 gives 2 (widest).
    const float width = (1.0f - q) * 22.0f + 2.0f;
    if (!(width < 24.0f)) return 24.0f;  // also NaN
    return std::max(width, 2.0f);
}

float formantMorph(float envelopeLevel, float amount, bool invert, float perfPosition) {
    constexpr float kMorphScale = 40000.0f / 44100.0f;
    float m = amount * envelopeLevel;
    // Inversion comes before the scaling and perfPosition, so a perfPosition of 0 still gives x =
    // 0. For example, amount 0.5 at level 0.6 gives m = 0.3, inverted 0.7, and x is about 0.635 at
    // perfPosition 1.
    if (invert) m = 1.0f - m;
    float x = m * kMorphScale;
    x = x * perfPosition;
    // Tested before the clamp, which would let NaN through and turn an infinity into 1000.
    if (!std::isfinite(x)) return 0.0f;
    return std::clamp(x, -1000.0f, 1000.0f);
}

FormantSettings formantSettings(int32_t formantType, float x) {
    const FormantType& type = kFormantTypes[std::clamp(formantType, 0, kNumFormantTypes - 1)];
    FormantSettings s{};
    for (int k = 0; k < kNumFormants; ++k) {
        // Type 0 at x = 0.5 gives 500, 1330 and 2325 Hz. Nothing is limited here: bandPass bounds
        // the frequencies, while a gain may turn negative for large x.
        s.frequencyHz[k] = type.frequencyHz[k].at(x);
        s.gain[k] = type.gain[k].at(x);
    }
    return s;
}

// A thousandth of the band on either side: 22 Hz and 22,028 Hz at 44.1 kHz. Near the edges the
// cookbook poles approach the unit circle; this margin keeps them safely inside in float.
float minCentreFrequency(float sampleRate) { return 0.0005f * sampleRate; }
float maxCentreFrequency(float sampleRate) { return 0.4995f * sampleRate; }

BandPassCoefficients bandPass(float centreHz, float q, float sampleRate) {
    const float lo = minCentreFrequency(sampleRate);
    const float hi = maxCentreFrequency(sampleRate);
    float f = centreHz;
    if (!(f > lo)) f = lo;  // also NaN
    // At 44.1 kHz, type 18 at x = 1 asks for 22,400 Hz in its third formant and gets about 22,028.
    if (f > hi) f = hi;
    const double w0 = 2.0 * std::numbers::pi * f / sampleRate;
    // The clamped f keeps w0 strictly between 0 and pi, so for a positive q alpha is positive and
    // a0 exceeds 1, which makes the later division by a0 well defined.
    const double alpha = std::sin(w0) / (2.0 * q);
    BandPassCoefficients c;
    c.b0 = static_cast<float>(alpha);
    c.b1 = 0.0f;
    // FormantFilterRun relies on b1 = 0 and b2 = -b0 and never loads b2, so changing this
    // numerator means changing its sample step too.
    c.b2 = static_cast<float>(-alpha);
    c.a0 = static_cast<float>(1.0 + alpha);
    c.a1 = static_cast<float>(-2.0 * std::cos(w0));
    c.a2 = static_cast<float>(1.0 - alpha);
    return c;
}

void updateFilters(FormantFilter& filter, int32_t formantType, float x, float q, float sampleRate) {
    const FormantSettings s = formantSettings(formantType, x);
    for (int k = 0; k < kNumFormants; ++k) {
        // Only gains and coefficients are replaced; the histories stay, so the filter rings on
        // across sub-blocks.
        filter.formantGain[k] = 4.0f * s.gain[k];
        filter.coefficients[k] = bandPass(s.frequencyHz[k], q, sampleRate);
    }
}

}  // namespace quelmar
