#pragma once
// Measurements on rendered audio: the frequency of a spectral peak, transfer functions from
// noise, the power spectrum of a periodic table, and the level of the high band where clicks show.
#include <complex>
#include <cstddef>
#include <vector>

namespace quelmar::test {

// In-place radix-2 FFT; x.size() must be a power of two.
void fft(std::vector<std::complex<double>>& x);

// Magnitude of the Hann-windowed DTFT of x at frequencyHz.
double windowedMagnitude(const std::vector<float>& x, double sampleRate, double frequencyHz);

// The frequency of the strongest spectral peak of x within +-searchFraction of guessHz, found to
// a small fraction of a cent: the largest FFT bin in range, then a golden-section search of the
// Hann-windowed DTFT around it. x.size() must be a power of two.
double measurePeakHz(const std::vector<float>& x, double sampleRate, double guessHz,
                     double searchFraction = 0.03);

// 1200 * log2(a / b).
double cents(double a, double b);

// Frequency response estimate H = Sxy / Sxx of a system driven by x giving y (Welch, Hann
// segments of segmentLength, half overlap). Returns the complex response per bin 0..N/2.
std::vector<std::complex<double>> transferFunction(const std::vector<float>& x, const std::vector<float>& y,
                                                   size_t segmentLength);

// The level of x's band above 5 kHz (a fourth-order Butterworth high-pass), as the RMS of 10-ms
// windows, one window per millisecond: element k starts at sample k * sampleRate / 1000. A
// click is a burst there; 10 ms hold two cycles of any note above 200 Hz, so a waveform's own
// edges count as steady.
std::vector<double> highBandLevels(const std::vector<double>& x, double sampleRate);

}  // namespace quelmar::test
