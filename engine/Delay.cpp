#include "engine/Delay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quelmar {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// 0..1 with NaN as 0 (both comparisons fail for NaN).
float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// "On when not 0"; NaN counts as off.
bool syncOn(float value) { return value > 0.0f || value < 0.0f; }

// Halvings of four beats for a time value: eight equal steps of the control.
int divisionShift(float time) {
    const float t = clamp01(time);
    if (t >= 0.875f) return 0;
    if (t >= 0.75f) return 1;
    if (t >= 0.625f) return 2;
    if (t >= 0.5f) return 3;
    if (t >= 0.375f) return 4;
    if (t >= 0.25f) return 5;
    if (t >= 0.125f) return 6;
    return 7;
}

// How many samples after its input an echo comes for a length n: n - 1, and 1 for lengths 0
// to 2 (the sample written one step earlier).
int32_t echoDistance(int32_t n) { return n > 2 ? n - 1 : 1; }

// A ring position from 0 .. 2 * kDelayRingSize - 1.
int32_t wrapIndex(int32_t index) { return index >= kDelayRingSize ? index - kDelayRingSize : index; }

// y = m * echo + (1 - m) * x into x, d + x + feedback * y into feed, for n samples whose
// reads and writes do not overlap.
void echoes(const float* __restrict echo, float* __restrict feed, float* __restrict x,
            const float* __restrict m, const float* __restrict d, int n, float feedback) {
    for (int i = 0; i < n; ++i) {
        const float y = m[i] * echo[i] + (1.0f - m[i]) * x[i];
        feed[i] = d[i] + x[i] + y * feedback;
        x[i] = y;
    }
}

// echoes() for a wet share of 0, where y = 0 * echo + 1 * x is x (echoes are finite): no read.
void dryEchoes(float* __restrict feed, const float* __restrict x, const float* __restrict d, int n, float feedback) {
    for (int i = 0; i < n; ++i) feed[i] = d[i] + x[i] + x[i] * feedback;
}

}  // namespace

int32_t delayLengthFor(float time) {
    return static_cast<int32_t>(static_cast<float>(kDelayCapacity) * clamp01(time));
}

std::optional<int32_t> fourBeatLength(double tempoBpm) {
    if (!(tempoBpm > 0.0) || !std::isfinite(tempoBpm)) return std::nullopt;
    const double samples = std::trunc(kReferenceSampleRate * 240.0 / tempoBpm);
    if (!(samples < 9.0e18)) return std::nullopt;  // no 64-bit length: the tempo is ~0
    auto whole = static_cast<int64_t>(samples);
    while (whole >= kDelayCapacity) whole /= 2;
    return static_cast<int32_t>(whole);
}

int32_t delayLengthAt(int32_t referenceLength, double sampleRate) {
    const int32_t reference = std::clamp(referenceLength, 0, kDelayCapacity);
    const double scaled = std::round(echoDistance(reference) * (sampleRate / kReferenceSampleRate));
    const auto distance = static_cast<int32_t>(std::clamp(scaled, 1.0, double{kDelayRingSize - 1}));
    // An echo one sample after its input keeps the length it was given (0, 1 or 2).
    return distance == 1 ? std::min(reference, 2) : distance + 1;
}

std::optional<int32_t> syncedDelayLength(double sampleRate, double tempoBpm, float time) {
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate)) return std::nullopt;
    const auto whole = fourBeatLength(tempoBpm);
    if (!whole) return std::nullopt;
    return delayLengthAt(*whole >> divisionShift(time), sampleRate);
}

FeedbackDelay::FeedbackDelay() : ring_(std::make_unique<float[]>(kDelayRingSize)) {}

void FeedbackDelay::setTime(float time) { timeValue_.store(time, kRelaxed); }
void FeedbackDelay::setMix(float mix) { mixValue_.store(mix, kRelaxed); }
void FeedbackDelay::setFeedback(float fb) { feedbackValue_.store(fb, kRelaxed); }
void FeedbackDelay::setSync(float sync) { syncValue_.store(sync, kRelaxed); }

bool FeedbackDelay::synced() const { return syncOn(syncValue_.load(kRelaxed)); }

void FeedbackDelay::update(double sampleRate, std::optional<int32_t> fourBeats) {
    mix_ = clamp01(mixValue_.load(kRelaxed));
    feedbackScaled_ = clamp01(feedbackValue_.load(kRelaxed)) * 0.75f;

    const float time = timeValue_.load(kRelaxed);
    const int32_t freeLength = delayLengthFor(time);
    const int32_t reference = synced() && fourBeats ? *fourBeats >> divisionShift(time) : freeLength;
    const int32_t n = delayLengthAt(reference, sampleRate);

    const bool firstUpdate = length_ < 0;
    const bool timeChanged = freeLength != freeLength_;
    freeLength_ = freeLength;
    if (n == length_) return;

    // The ring always holds the last kDelayRingSize samples fed into it, and the read index
    // trails the write index by the echo time: a length change only moves the read index to
    // where the input of (n - 1) samples ago lies, so the echoes run on at their new time.
    float* ring = ring_.get();
    const int32_t distance = echoDistance(n);
    if (!firstUpdate) {
        // What the old read position would have played next, to fade out while the new one
        // fades in. Beyond the old echo time nothing is written yet: the last echo time's worth
        // repeats, as the echoes of a short delay would. A fade still running is taken into it.
        const int32_t oldDistance = echoDistance(length_);
        for (int32_t i = 0; i < kDelayFadeSamples; ++i) {
            float value = i < oldDistance ? ring[wrapIndex(readIndex_ + i)] : fadeScratch_[i - oldDistance];
            if (fadePosition_ + i < kDelayFadeSamples) {
                const float a = static_cast<float>(fadePosition_ + i) / kDelayFadeSamples;
                value = a * value + (1.0f - a) * fadeTail_[fadePosition_ + i];
            }
            fadeScratch_[i] = value;
        }
        fadeTail_ = fadeScratch_;
        fadePosition_ = 0;
        // A new time value starts silent (old echoes stop): the stretch the read index will go
        // through before it reaches what is written from now on is cleared.
        if (timeChanged) {
            const int32_t from = wrapIndex(writeIndex_ - distance + kDelayRingSize);
            const int32_t first = std::min(distance, kDelayRingSize - from);
            std::fill(ring + from, ring + from + first, 0.0f);
            std::fill(ring, ring + (distance - first), 0.0f);
        }
    }
    length_ = n;
    readIndex_ = wrapIndex(writeIndex_ - distance + kDelayRingSize);
}

void FeedbackDelay::process(float* io, int len, const float* mix, const float* d) {
    float* ring = ring_.get();
    const float feedback = feedbackScaled_;
    constexpr float kFadeStep = 1.0f / kDelayFadeSamples;
    int32_t write = writeIndex_;
    int32_t read = readIndex_;
    int pos = 0;
    while (pos < len) {
        // A stretch in which neither index wraps (and a crossfade, if one runs, does not end).
        int n = std::min({len - pos, kDelayRingSize - write, kDelayRingSize - read});
        const float* echo = ring + read;
        float* feed = ring + write;
        float* x = io + pos;
        const float* m = mix + pos;
        const float* dd = d + pos;
        if (fadePosition_ < kDelayFadeSamples) {
            n = std::min(n, kDelayFadeSamples - fadePosition_);
            const float* tail = fadeTail_.data() + fadePosition_;
            const auto fade0 = static_cast<float>(fadePosition_);
            for (int i = 0; i < n; ++i) {
                const float a = (fade0 + static_cast<float>(i)) * kFadeStep;
                const float e = a * echo[i] + (1.0f - a) * tail[i];
                const float y = m[i] * e + (1.0f - m[i]) * x[i];
                feed[i] = dd[i] + x[i] + y * feedback;
                x[i] = y;
            }
            fadePosition_ += n;
        } else if (allZero(m, n)) {
            // No echo is heard: the output is the input and the ring takes what it feeds back,
            // whatever the echo time (a short one would otherwise go a few samples at a time).
            dryEchoes(feed, x, dd, n, feedback);
        } else {
            // An echo read here may be one written earlier in this same stretch (echoes shorter
            // than it): then it goes in steps no longer than the distance between the indices,
            // within which reads and writes never meet.
            n = std::min(n, std::abs(write - read));
            echoes(echo, feed, x, m, dd, n, feedback);
        }
        pos += n;
        write += n;
        read += n;
        if (write == kDelayRingSize) write = 0;
        if (read == kDelayRingSize) read = 0;
    }
    writeIndex_ = write;
    readIndex_ = read;
}

void FeedbackDelay::clear() {
    std::fill(ring_.get(), ring_.get() + kDelayRingSize, 0.0f);
    fadePosition_ = kDelayFadeSamples;
}

}  // namespace quelmar
