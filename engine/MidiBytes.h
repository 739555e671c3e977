#pragma once
// The MIDI bytes the engine reads: status kinds (the high nibble of the status byte; the channel
// in the low nibble is not looked at), the controller numbers it acts on, and the pitch-bend
// scale. Plain constants; no thread or range concerns.
#include <cstdint>

namespace quelmar::midi {

// Status byte: kind in the high nibble, channel in the low one.
inline constexpr uint8_t kKindMask = 0xF0;
inline constexpr uint8_t kDataMask = 0x7F;  // data bytes carry 7 bits

inline constexpr uint8_t kNoteOff = 0x80;
inline constexpr uint8_t kNoteOn = 0x90;  // velocity 0 means note-off
inline constexpr uint8_t kPolyPressure = 0xA0;
inline constexpr uint8_t kControlChange = 0xB0;
inline constexpr uint8_t kProgramChange = 0xC0;
inline constexpr uint8_t kChannelPressure = 0xD0;
inline constexpr uint8_t kPitchBend = 0xE0;  // data1 = low 7 bits, data2 = high 7 bits
inline constexpr uint8_t kSystem = 0xF0;

// Controller numbers (data1 of a control change).
inline constexpr int kModWheel = 1;
inline constexpr int kSustainPedal = 64;  // value 0 is up, any other value down
inline constexpr int kAllNotesOff = 123;
// Controllers below this one go to the controller handler, which acts on the mod wheel only.
inline constexpr int kFirstUnhandledController = 32;

// Pitch bend: (lsb + 128 msb - kBendScale) / kBendScale gives -1 .. +1; 8192 is 0.000061.
inline constexpr float kBendScale = 8191.5f;

}  // namespace quelmar::midi
