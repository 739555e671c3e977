#pragma once
// The MIDI side of the engine: turns the host's MIDI events into new voices, releases, pedal,
// bend, mod wheel, all-notes-off and program changes. This file holds its state and the held
// list's bookkeeping; the event handling builds on it. Audio thread only (the host's event call
// comes right before a render call on the same thread).
#include <array>
#include <cstdint>

#include "engine/EngineObjects.h"

namespace quelmar {

class VoiceManager;

// What the dispatcher needs from the plug-in that owns it; linked at the end of construction.
class MidiDispatcherOwner {
public:
    virtual ~MidiDispatcherOwner() = default;
    // A MIDI program change to program 0..63.
    virtual void programChangeFromMidi(int32_t program) = 0;
};

class MidiDispatcher {
public:
    // Created only through SoundEngine::createMidiDispatcher.
    MidiDispatcher(SoundEngine& engine, VoiceManager& voices) : engine(engine), voices(voices) {}
    MidiDispatcher(const MidiDispatcher&) = delete;
    MidiDispatcher& operator=(const MidiDispatcher&) = delete;

    // Appends a voice whose note-off arrived while the pedal was down. A voice already held is
    // not entered twice. Returns false, and enters nothing, only when the list is full; the
    // caller then releases the voice at once (as if the pedal were up), so no voice is ever
    // left sounding untracked. Removal keeps the list to live voices, so with at most
    // kMaxVoices unreleased voices it cannot fill.
    bool holdVoice(Voice* voice);

    // Removes every entry that refers to `voice`, keeping the others in order. Called when a
    // voice leaves the voice list (finished, or taken over for a new note).
    void forgetHeldVoice(const Voice* voice);

    SoundEngine& engine;
    VoiceManager& voices;
    MidiDispatcherOwner* owner = nullptr;  // the plug-in, for program changes

    float bend = 0.0f;       // last pitch bend, -1..+1, copied into each new voice
    bool pedalDown = false;  // sustain pedal
    std::array<Voice*, kMaxHeldVoices> heldVoices{};  // entries may be null
    int32_t heldCount = 0;
};

}  // namespace quelmar
