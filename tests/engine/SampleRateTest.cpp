// The same patch at every sample rate, with 44.1 kHz as the reference: the formant filter's
// centres and the mod-wheel vibrato follow the same course in time at 22.05 to 192 kHz. And the
// wheel's position is the channel's: a note started with the wheel up has the vibrato of a held
// note whose wheel moved up. Both are read from the voice once per 10-ms sub-block, where the
// engine settles them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/SoundEngine.h"
#include "tests/engine/EngineSynth.h"

namespace quelmar::test {
namespace {

// What one voice settled in each sub-block, and when (the sub-block's start, in seconds).
struct Course {
    std::vector<double> seconds;
    std::vector<std::array<double, 3>> centresHz;  // of the three band-passes
    std::vector<double> semitones;                   // oscillator 1's pitch, with the vibrato
};

// A note with the wheel up through a formant sweep, one sub-block at a time for `seconds`. The
// wheel goes up before the note, or wheelLater seconds after it.
Course play(float sampleRate, double seconds, double wheelLater = 0.0) {
    EngineSynth synth(sampleRate);
    synth.set(57, 0.0f);                       // formant type 1: Bass A to Bass E
    synth.set(58, 0.9f);                       // formant amount
    synth.set(14, 0.6f);                       // q
    synth.set(index::kFormantAttack, 0.6f);    // a sweep over about two seconds
    synth.set(index::kFormantSustain, 0.4f);
    synth.set(index::kFormantDecay, 0.35f);
    if (wheelLater == 0.0) synth.send({test::controllerEvent(1, 127)});
    synth.send({test::noteOnEvent(57, 100)});
    const int32_t subBlock = synth.loop().subBlockLength();
    const auto subBlocks = static_cast<int>(seconds * 100.0);
    const auto wheelAt = static_cast<int>(wheelLater * 100.0);
    const double ratio = 44100.0 / static_cast<double>(static_cast<int32_t>(sampleRate));  // table rate / host rate
    Course course;
    for (int i = 0; i < subBlocks; ++i) {
        if (wheelLater > 0.0 && i == wheelAt) synth.send({test::controllerEvent(1, 127)});
        synth.play(subBlock, subBlock);
        const Voice& v = *synth.engine().voices->voiceList[0];
        std::array<double, 3> centres{};
        for (int k = 0; k < 3; ++k) centres[k] = v.formants.settings.frequencyHz[k];
        course.seconds.push_back(static_cast<double>(i) * subBlock / sampleRate);
        course.centresHz.push_back(centres);
        course.semitones.push_back(12.0 * std::log2(v.osc.rate[0] / ratio));
    }
    return course;
}

struct Vibrato {
    double hertz;
    double depthSemitones;  // peak to peak
};

// Rate from the rising crossings of the mean, depth from the extremes, from `from` sub-blocks on.
Vibrato vibratoOf(const std::vector<double>& s, std::size_t from = 30) {
    const std::vector<double> settled(s.begin() + static_cast<std::ptrdiff_t>(from), s.end());
    double mean = 0.0;
    for (double x : settled) mean += x;
    mean /= static_cast<double>(settled.size());
    std::vector<double> rising;
    for (std::size_t i = 1; i < settled.size(); ++i)
        if (settled[i - 1] < mean && settled[i] >= mean)
            rising.push_back(static_cast<double>(i - 1) + (mean - settled[i - 1]) / (settled[i] - settled[i - 1]));
    if (rising.size() < 3) return {0.0, 0.0};
    const double periodSubBlocks = (rising.back() - rising.front()) / static_cast<double>(rising.size() - 1);
    const auto [low, high] = std::minmax_element(settled.begin(), settled.end());
    return {100.0 / periodSubBlocks, *high - *low};
}

TEST(SampleRate, FormantsAndVibratoFollowTheSameCourseAtEveryRate) {
    constexpr double kSeconds = 2.0;
    const Course reference = play(44'100.0f, kSeconds);
    const Vibrato referenceVibrato = vibratoOf(reference.semitones);
    ASSERT_GT(referenceVibrato.depthSemitones, 0.3) << "the wheel is heard";
    double sweep = 0.0;  // how far the second formant moves: the morph is heard
    for (const auto& c : reference.centresHz) sweep = std::max(sweep, std::fabs(c[1] - reference.centresHz[0][1]));
    ASSERT_GT(sweep, 100.0);

    for (float rate : {22'050.0f, 48'000.0f, 88'200.0f, 96'000.0f, 192'000.0f}) {
        const Course course = play(rate, kSeconds);
        // Compared at the same time: at 22.05 kHz a sub-block is 220 samples, 9.977 ms.
        double worst = 0.0;
        for (std::size_t i = 0; i < course.centresHz.size(); ++i) {
            const double at = course.seconds[i] * 100.0;
            const auto j = std::min(static_cast<std::size_t>(at), reference.centresHz.size() - 2);
            const double w = at - static_cast<double>(j);
            for (int k = 0; k < 3; ++k) {
                const double expected = (1.0 - w) * reference.centresHz[j][k] + w * reference.centresHz[j + 1][k];
                worst = std::max(worst, std::fabs(course.centresHz[i][k] / expected - 1.0));
            }
        }
        EXPECT_LT(worst, 0.01) << rate << " Hz: formant centres, largest relative difference";

        const Vibrato vibrato = vibratoOf(course.semitones);
        EXPECT_NEAR(vibrato.hertz / referenceVibrato.hertz, 1.0, 0.01) << rate << " Hz: vibrato rate " << vibrato.hertz;
        EXPECT_NEAR(vibrato.depthSemitones / referenceVibrato.depthSemitones, 1.0, 0.01)
            << rate << " Hz: vibrato depth " << vibrato.depthSemitones;
    }
}

TEST(ModWheel, ANoteStartedWithTheWheelUpHasTheVibratoOfANoteWhoseWheelMovedUp) {
    const Vibrato startedUp = vibratoOf(play(44'100.0f, 2.0).semitones, 80);
    const Vibrato movedUp = vibratoOf(play(44'100.0f, 2.0, 0.5).semitones, 80);
    ASSERT_GT(movedUp.depthSemitones, 0.3);
    EXPECT_NEAR(startedUp.depthSemitones / movedUp.depthSemitones, 1.0, 0.02) << startedUp.depthSemitones;
    EXPECT_NEAR(startedUp.hertz / movedUp.hertz, 1.0, 0.02) << startedUp.hertz;
}

}  // namespace
}  // namespace quelmar::test
