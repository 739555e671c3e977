#include "tools/demo/DemoScore.h"

#include <initializer_list>

namespace quelmar::demo {

namespace {

// Factory programs the parts are written for.
constexpr int kEchoVoxLead = 30;        // synced delays: a quarter left, an eighth right
constexpr int kPerfKeysGlideSweep = 51; // formant line swept by the performance keys, slow glide
constexpr int kAahChoir = 0;

constexpr int kModWheel = 1;
constexpr int kSustainPedal = 64;

double bar(int n) { return 4.0 * n; }

void chord(SmfTrack& t, double beat, double length, std::initializer_list<int> keys, int velocity) {
    for (int key : keys) t.note(beat, length, key, velocity);
}

// A bend from `from` to `to` (each -1 .. +1) over `beats`, in small steps.
void bendRamp(SmfTrack& t, double beat, double beats, double from, double to) {
    constexpr int kSteps = 12;
    for (int i = 0; i <= kSteps; ++i) t.pitchBend(beat + beats * i / kSteps, from + (to - from) * i / kSteps);
}

// The mod wheel rising to `peak` over `beats` (vibrato on the sounding notes), then back to 0.
void vibratoSwell(SmfTrack& t, double beat, double beats, int peak, double releaseBeat) {
    constexpr int kSteps = 16;
    for (int i = 0; i <= kSteps; ++i) t.controller(beat + beats * i / kSteps, kModWheel, peak * i / kSteps);
    t.controller(releaseBeat, kModWheel, 0);
}

// A performance key (35 and below): sets where the formants sit; it makes no sound.
void perfKey(SmfTrack& t, double beat, int key) { t.note(beat, 0.25, key, 100); }

// Part one: a melody over chord stabs, with echoes that follow the tempo. Bend and mod wheel
// reach every sounding voice, so the bends fall where the chords have died away.
void partOne(SmfTrack& t) {
    t.programChange(bar(0), kEchoVoxLead);
    chord(t, bar(0), 1.9, {45, 52, 57, 60}, 60);  // Am
    chord(t, bar(1), 1.9, {41, 48, 53, 57}, 60);  // F
    chord(t, bar(2), 1.9, {48, 55, 60, 64}, 60);  // C
    chord(t, bar(3), 1.9, {43, 50, 55, 59}, 60);  // G

    const double m = bar(0);
    t.note(m + 0.0, 0.9, 76, 100);
    t.note(m + 1.0, 0.9, 74, 95);
    t.note(m + 2.0, 0.9, 72, 95);
    t.note(m + 3.0, 0.9, 74, 95);
    t.note(m + 4.0, 0.9, 76, 100);
    t.note(m + 5.0, 0.9, 74, 95);
    // A scoop into F: the bend starts a semitone low and rises as the note begins.
    t.pitchBend(m + 6.45, -1.0);
    t.note(m + 6.5, 1.4, 77, 105);
    bendRamp(t, m + 6.5, 0.5, -1.0, 0.0);
    // A long G with vibrato swelling in from the mod wheel.
    t.note(m + 8.0, 2.9, 79, 105);
    vibratoSwell(t, m + 8.5, 2.0, 110, m + 10.95);
    t.note(m + 11.0, 0.9, 76, 95);
    t.note(m + 12.0, 0.9, 74, 95);
    t.note(m + 13.0, 0.9, 72, 95);
    // B bent up to C while it sounds, and back to the middle after it ends.
    t.note(m + 14.0, 1.9, 71, 105);
    bendRamp(t, m + 14.9, 0.5, 0.0, 1.0);
    t.pitchBend(m + 15.95, 0.0);
}

// Part two: one held chord while the performance keys move the formants up and down.
void partTwo(SmfTrack& t) {
    const double b = bar(4);
    t.programChange(b, kPerfKeysGlideSweep);
    perfKey(t, b, 24);
    chord(t, b, 15.5, {38, 50, 57, 60, 64, 69}, 80);  // Dm9 over a low D
    const int sweep[] = {27, 30, 35, 33, 29, 24, 31, 35};
    for (int i = 0; i < 8; ++i) perfKey(t, b + 2.0 + 1.75 * i, sweep[i]);
}

// Part three: a choir with the sustain pedal holding short chords and the melody, vibrato
// swells, and a closing chord whose formants the performance keys move once more.
void partThree(SmfTrack& t) {
    const double b = bar(8);
    t.programChange(b, kAahChoir);
    const std::initializer_list<int> chords[] = {
        {45, 52, 57, 60},  // Am
        {41, 48, 53, 57},  // F
        {50, 53, 57, 62},  // Dm
        {40, 47, 52, 56},  // E
    };
    for (int i = 0; i < 4; ++i) {
        const double start = b + 4.0 * i;
        t.controller(start + 0.02, kSustainPedal, 127);
        chord(t, start + 0.05, 0.8, chords[i], 45);  // short: the pedal holds them
        t.controller(start + 3.97, kSustainPedal, 0);
    }

    t.note(b + 0.0, 0.9, 72, 58);
    t.note(b + 1.0, 0.9, 76, 58);
    t.note(b + 2.0, 1.9, 81, 64);
    vibratoSwell(t, b + 2.25, 1.5, 100, b + 3.95);
    t.note(b + 4.0, 0.9, 79, 58);
    t.note(b + 5.0, 0.9, 77, 58);
    t.note(b + 6.0, 0.9, 76, 58);
    t.note(b + 7.0, 0.9, 74, 58);
    t.note(b + 8.0, 1.9, 77, 64);
    t.note(b + 10.0, 0.9, 76, 58);
    t.note(b + 11.0, 0.9, 74, 58);
    t.note(b + 12.0, 3.9, 80, 64);
    vibratoSwell(t, b + 12.5, 2.5, 120, b + 15.95);

    // The closing A major, held, with the performance keys closing and reopening the vowel.
    const double end = bar(12);
    chord(t, end, 4.0, {45, 52, 57, 61, 64, 69}, 62);
    perfKey(t, end + 0.5, 27);
    perfKey(t, end + 2.0, 35);
}

}  // namespace

std::vector<SmfTrack> demoScore() {
    SmfTrack conductor;
    conductor.trackName(0.0, "Quelmar demo");
    conductor.tempo(0.0, kDemoTempo);
    conductor.timeSignature(0.0, 4, 4);

    SmfTrack music;
    music.trackName(0.0, "Quelmar");
    partOne(music);
    partTwo(music);
    partThree(music);
    return {conductor, music};
}

}  // namespace quelmar::demo
