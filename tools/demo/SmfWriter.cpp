/*
 * Builds a format 1 Standard MIDI File in memory and stores it on disk. The event methods turn
 * beats and musical values into MIDI bytes and hand them to add, which keeps them unsorted with an
 * absolute tick, a rank and a serial number. Only chunk puts them in order and turns absolute
 * ticks into differences, working on a copy, so events may be added in any order and chunk may be
 * called again after more are added. smfFile joins the header and the chunks, and writeFile saves
 * the result.
 */
#include "tools/demo/SmfWriter.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace quelmar::demo {

namespace {

// The ranks decide what comes first within one tick. When a key is struck again at the tick where
// its last note ends, the release must precede the new note-on, or it would cut the new note
// short.
enum Order { kNoteOff = 0, kMeta = 1, kControl = 2, kBend = 3, kNoteOn = 4 };

// Writes seven bits per byte, highest group first, with the top bit set on all bytes but the last.
// The groups are gathered lowest first and sent in reverse: 480 gives 0x60 and 3, written as 83
// 60. Five groups are enough for 32 bits, and zero still gives one byte.
void putVlq(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
    out.push_back(groups[0]);
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint8_t status(int kind, int channel) { return static_cast<uint8_t>(kind | (channel & 0x0F)); }
uint8_t data(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 127)); }

}  // namespace

void SmfTrack::add(double beat, int order, std::vector<uint8_t> bytes) {
    // Rounding the absolute time, not the gap between events, keeps rounding errors from adding up
    // along the track. Beat 1.5 becomes tick 720.
    const auto tick = static_cast<int64_t>(std::llround(beat * kTicksPerQuarter));
    events_.push_back({std::max<int64_t>(tick, 0), order, static_cast<int64_t>(events_.size()), std::move(bytes)});
}

void SmfTrack::note(double beat, double lengthBeats, int key, int velocity, int channel) {
    add(beat, kNoteOn, {status(0x90, channel), data(key), data(velocity)});
    add(beat + lengthBeats, kNoteOff, {status(0x80, channel), data(key), 0});
}

void SmfTrack::controller(double beat, int number, int value, int channel) {
    add(beat, kControl, {status(0xB0, channel), data(number), data(value)});
}

void SmfTrack::pitchBend(double beat, double value, int channel) {
    // -1 gives 0 and +1 gives 16383; 0 gives 8191.5, which lround takes away from zero to 8192,
    // the MIDI centre. The low seven bits are sent first.
    const int bend = std::clamp(static_cast<int>(std::lround((value + 1.0) * 8191.5)), 0, 16383);
    add(beat, kBend, {status(0xE0, channel), static_cast<uint8_t>(bend & 0x7F), static_cast<uint8_t>(bend >> 7)});
}

void SmfTrack::programChange(double beat, int program, int channel) {
    add(beat, kControl, {status(0xC0, channel), data(program)});
}

void SmfTrack::tempo(double beat, double beatsPerMinute) {
    // Microseconds per quarter note in three bytes: 120 beats per minute gives 500000, or 07 A1
    // 20.
    const auto micros = static_cast<uint32_t>(std::lround(60'000'000.0 / beatsPerMinute));
    add(beat, kMeta, {0xFF, 0x51, 3, static_cast<uint8_t>(micros >> 16), static_cast<uint8_t>(micros >> 8),
                      static_cast<uint8_t>(micros)});
}

void SmfTrack::timeSignature(double beat, int numerator, int denominator) {
    int power = 0;
    while ((1 << power) < denominator) ++power;
    add(beat, kMeta, {0xFF, 0x58, 4, static_cast<uint8_t>(numerator), static_cast<uint8_t>(power), 24, 8});
}

void SmfTrack::trackName(double beat, const std::string& name) {
    std::vector<uint8_t> bytes{0xFF, 0x03};
    putVlq(bytes, static_cast<uint32_t>(name.size()));
    bytes.insert(bytes.end(), name.begin(), name.end());
    add(beat, kMeta, std::move(bytes));
}

std::vector<uint8_t> SmfTrack::chunk() const {
    std::vector<Event> events = events_;
    // std::sort is not stable, so the serial number is what keeps equal events in the order they
    // were added.
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        if (a.order != b.order) return a.order < b.order;
        return a.serial < b.serial;
    });
    std::vector<uint8_t> body;
    int64_t last = 0;
    for (const Event& e : events) {
        // The difference cannot be negative, since the events are sorted and add raises negative
        // ticks to 0.
        putVlq(body, static_cast<uint32_t>(e.tick - last));
        last = e.tick;
        body.insert(body.end(), e.bytes.begin(), e.bytes.end());
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});  // end of track

    std::vector<uint8_t> out{'M', 'T', 'r', 'k'};
    put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> smfFile(const std::vector<SmfTrack>& tracks) {
    std::vector<uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    out.push_back(static_cast<uint8_t>(tracks.size() >> 8));
    out.push_back(static_cast<uint8_t>(tracks.size()));
    out.push_back(static_cast<uint8_t>(kTicksPerQuarter >> 8));
    out.push_back(static_cast<uint8_t>(kTicksPerQuarter & 0xFF));
    for (const SmfTrack& track : tracks) {
        const auto chunk = track.chunk();
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The flush pushes buffered bytes out before the state is tested, so a late write error counts
    // as well as a failed open.
    return static_cast<bool>(file.flush());
}

}  // namespace quelmar::demo
