#pragma once
// A Standard MIDI File reader for offline rendering: formats 0 and 1, running status, the tempo
// map, SMPTE time divisions; system-exclusive and meta events other than tempo and end of track
// are skipped. Every length is checked against the data, so a malformed or truncated file gives
// an error, never a read outside the buffer.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quelmar {

// One channel message of the file, placed in time.
struct MidiFileEvent {
    uint64_t tick = 0;        // absolute position in the file's time division
    double seconds = 0.0;     // exact time through the tempo map
    int track = 0;            // the track (chunk) it came from, 0-based
    uint8_t status = 0;       // 0x80 .. 0xEF: the message type in the high nibble, channel low
    uint8_t data1 = 0;
    uint8_t data2 = 0;        // 0 for the one-byte messages (program change, channel pressure)
    uint8_t size = 0;         // 2 or 3 bytes
};

// A tempo in force from `tick` (and `seconds`) until the next change.
struct MidiTempoChange {
    uint64_t tick = 0;
    double seconds = 0.0;
    uint32_t microsecondsPerQuarter = 500000;
    double bpm() const { return 60'000'000.0 / microsecondsPerQuarter; }
};

struct MidiSong {
    int format = 0;              // 0 or 1
    int trackCount = 0;          // track chunks read
    int ticksPerQuarter = 0;     // > 0 for metrical time, 0 for SMPTE time
    double secondsPerTickSmpte = 0.0;  // > 0 for SMPTE time
    // Every channel message of every track, merged and ordered by time; events at the same
    // tick keep the order of their tracks, and within a track the order of the file.
    std::vector<MidiFileEvent> events;
    // Starts at tick 0 (120 bpm unless the file sets another tempo there); ordered by tick.
    std::vector<MidiTempoChange> tempoMap;
    // The end of the song: the latest end-of-track (or last event) over all tracks.
    double durationSeconds = 0.0;

    // The tempo in force at a time in seconds (for answering a plug-in's time query).
    double tempoAt(double seconds) const;
};

// Parses a file image. On failure returns nothing and, if `error` is given, says why.
std::optional<MidiSong> parseMidiFile(std::span<const uint8_t> bytes, std::string* error = nullptr);

// Reads and parses a file from disk (at most 64 MB).
std::optional<MidiSong> readMidiFile(const std::string& path, std::string* error = nullptr);

// The sample position of a time: round(seconds * sampleRate). Every block size then puts an
// event on the same sample, and the sample's block and offset follow by division.
int64_t samplePosition(double seconds, double sampleRate);

}  // namespace quelmar
