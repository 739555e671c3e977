// libFuzzer target: the Standard MIDI File reader over any bytes (see MidiFileCheck.h).
#include "fuzz/FuzzMain.h"
#include "fuzz/MidiFileCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return quelmar::fuzz::reportFault("midi file", quelmar::fuzz::checkMidiFile({data, size}));
}
