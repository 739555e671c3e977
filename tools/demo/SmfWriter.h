#pragma once
// A small Standard MIDI File writer: format 1, a tempo track and any number of music tracks,
// events placed in beats and written with running time in ticks.
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar::demo {

inline constexpr int kTicksPerQuarter = 480;

class SmfTrack {
public:
    // Times are in beats (quarter notes) from the start of the song.
    void note(double beat, double lengthBeats, int key, int velocity, int channel = 0);
    void controller(double beat, int number, int value, int channel = 0);
    // value -1 .. +1 (the full bend range), written as the 14-bit number 0 .. 16383.
    void pitchBend(double beat, double value, int channel = 0);
    void programChange(double beat, int program, int channel = 0);
    void tempo(double beat, double beatsPerMinute);
    void timeSignature(double beat, int numerator, int denominator);
    void trackName(double beat, const std::string& name);

    // The track chunk: events ordered by time; at one time note-offs come first, then program
    // changes and controllers, then bends, then note-ons, each kind in the order it was added.
    std::vector<uint8_t> chunk() const;

private:
    struct Event {
        int64_t tick;
        int order;      // the kind's rank at one time (see chunk)
        int64_t serial; // the order of adding
        std::vector<uint8_t> bytes;  // status and data, or FF type length data for a meta event
    };
    void add(double beat, int order, std::vector<uint8_t> bytes);
    std::vector<Event> events_;
};

// The whole file: header and track chunks.
std::vector<uint8_t> smfFile(const std::vector<SmfTrack>& tracks);

// Writes bytes to path; false when it cannot.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace quelmar::demo
