#pragma once
// The demo song: a short piece written for Quelmar's factory bank that shows what the instrument
// does - chords, a melody with pitch bend and mod-wheel vibrato, the sustain pedal, the
// performance keys sweeping the formants, and the delays (tempo-synced in the first part).
#include <vector>

#include "tools/demo/SmfWriter.h"

namespace quelmar::demo {

inline constexpr double kDemoTempo = 96.0;  // beats per minute

// The tracks of the song: tempo and metre, then the music (one MIDI channel, as Quelmar treats
// every channel alike).
std::vector<SmfTrack> demoScore();

}  // namespace quelmar::demo
