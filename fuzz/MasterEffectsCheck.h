#pragma once
// What the master effects must do under any script of parameter changes, sample rates, tempo
// answers, sub-blocks and input signals, every float value allowed (NaN, infinities,
// denormals, huge): write only the samples they were given, always finite, and keep every
// applied value in its range. Used by the fuzzer and by the unit test that replays the seed
// corpus and saved crashers.
//
// Script: a sequence of one-byte operations, each followed by its arguments.
//   op % 10: 0 ensemble, 1 volume, 2 delay time, 3 delay mix, 4 delay feedback, 5 delay sync
//            (bit 4: right side; bits 5-6 how the value is given: raw float, byte / 255, or a
//            hostile constant), 6 sample rate, 7 beginSubBlock (bit 4: with a tempo answer),
//            8 process (bits 4-6: the input signal), 9 one ordinary 441-sample sub-block.
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/MasterEffects.h"
#include "fuzz/FuzzBytes.h"

namespace quelmar::fuzz {

namespace detail {

inline constexpr int kScriptBlock = 1024;     // samples per output buffer
inline constexpr int kScriptSteps = 200;      // operations per input at most
inline constexpr float kOutsideMark = 12345.0f;

inline float hostileConstant(uint8_t which) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float table[] = {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, -1.0f, 2.0f,
                           1e30f, -0.0f, std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::max(), 0.999999f, 1.0f, 0.0f};
    return table[which % std::size(table)];
}

inline float scriptValue(FuzzBytes& in, int mode) {
    switch (mode & 3) {
        case 0: return in.f32();
        case 1: return in.u8() / 255.0f;
        default: return hostileConstant(in.u8());
    }
}

inline double scriptSampleRate(FuzzBytes& in) {
    const uint8_t which = in.u8();
    const double table[] = {44100.0, 48000.0, 96000.0, 384000.0, 100.0, 22050.0, 0.0, -48000.0,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), 1e300, 1e-300};
    return which < 128 ? table[which % std::size(table)] : in.f64();
}

inline std::optional<double> scriptTempo(FuzzBytes& in) {
    const uint8_t which = in.u8();
    if (which < 64) return 20.0 + which * 4.0;
    if (which < 128) return static_cast<double>(hostileConstant(which));
    return in.f64();
}

// Fills [offset, offset + len) of both sides with one of eight input signals.
inline void fillSignal(FuzzBytes& in, int kind, float* left, float* right, int offset, int len) {
    uint32_t noise = in.u32() | 1u;
    const float amplitude = (kind & 1) ? in.f32() : in.u8() / 64.0f;
    for (int i = offset; i < offset + len; ++i) {
        float x = 0.0f;
        switch (kind) {
            case 0: case 1: x = 0.0f; break;                                      // silence
            case 2: case 3: x = amplitude * std::sin(0.05f * static_cast<float>(i)); break;
            case 4: case 5:                                                     // white noise
                noise = noise * 1664525u + 1013904223u;
                x = amplitude * (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f);
                break;
            default: x = in.f32(); break;                                       // raw floats
        }
        left[i] = x;
        right[i] = (kind & 2) ? -x : x;
    }
}

// x - x is 0 for every finite x and NaN otherwise; one comparison for the whole stretch.
inline bool allFinite(const float* samples, int count) {
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) sum += samples[i] - samples[i];
    return sum == 0.0f;
}

inline bool untouched(const float* samples, int count) {
    static const std::vector<float> marks(kScriptBlock, kOutsideMark);
    return count <= 0 || std::memcmp(samples, marks.data(), sizeof(float) * count) == 0;
}

inline std::string processFault(MasterEffects& fx, const std::vector<float>& left,
                                const std::vector<float>& right, int offset, int len) {
    for (const std::vector<float>* side : {&left, &right}) {
        const float* x = side->data();
        if (!allFinite(x + offset, len)) return "an output sample not finite";
        if (!untouched(x, offset) || !untouched(x + offset + len, kScriptBlock - offset - len))
            return "a sample outside the sub-block was written";
    }
    for (const auto side : {MasterEffects::Side::Left, MasterEffects::Side::Right}) {
        const int32_t length = fx.delayLength(side);
        if (length < -1 || length > kDelayRingSize)
            return "delay length " + std::to_string(length);
    }
    if (!(fx.mainGain() >= 0.0f && fx.mainGain() <= 16.0f))
        return "main gain " + std::to_string(fx.mainGain());
    return {};
}

}  // namespace detail

// Empty when all is well, otherwise what went wrong.
inline std::string checkMasterEffects(std::span<const uint8_t> data) {
    using namespace detail;
    using Side = MasterEffects::Side;
    FuzzBytes in(data);
    auto fx = std::make_unique<MasterEffects>();
    AntiDenormal denormal;
    std::vector<float> left(kScriptBlock), right(kScriptBlock);
    double sampleRate = 44100.0;
    int64_t tick = 0;

    for (int step = 0; step < kScriptSteps && !in.empty(); ++step) {
        const uint8_t op = in.u8();
        const Side side = (op & 0x10) ? Side::Right : Side::Left;
        const int mode = op >> 5;
        int offset = 0;
        int len = 0;
        switch (op % 10) {
            case 0: fx->setEnsemble(scriptValue(in, mode)); continue;
            case 1: fx->setVolume(scriptValue(in, mode)); continue;
            case 2: fx->setDelayTime(side, scriptValue(in, mode)); continue;
            case 3: fx->setDelayMix(side, scriptValue(in, mode)); continue;
            case 4: fx->setDelayFeedback(side, scriptValue(in, mode)); continue;
            case 5: fx->setDelaySync(side, scriptValue(in, mode)); continue;
            case 6: sampleRate = scriptSampleRate(in); continue;
            case 7: {
                const auto tempo = (op & 0x10) ? scriptTempo(in) : std::nullopt;
                (void)fx->wantsTempo();
                fx->beginSubBlock(sampleRate, tempo);
                continue;
            }
            case 8:
                len = in.u16() % (kScriptBlock + 1);
                offset = in.u16() % (kScriptBlock - len + 1);
                break;
            default: {  // the render loop's ordinary sub-block, with the global pitch LFO
                len = 441;
                const float rate = scriptValue(in, 1);
                if (!std::isfinite(globalPitchMod(tick++, rate, rate)))
                    return "global pitch modulation not finite";
                const auto tempo = fx->wantsTempo() ? std::optional<double>(120.0) : std::nullopt;
                fx->beginSubBlock(sampleRate, tempo);
                break;
            }
        }
        std::fill(left.begin(), left.end(), kOutsideMark);
        std::fill(right.begin(), right.end(), kOutsideMark);
        fillSignal(in, (op >> 4) & 7, left.data(), right.data(), offset, len);
        fx->process(left.data(), right.data(), offset, len, denormal);
        if (auto fault = processFault(*fx, left, right, offset, len); !fault.empty())
            return "step " + std::to_string(step) + ": " + fault;
    }
    return {};
}

}  // namespace quelmar::fuzz
