#pragma once
// The list of sounding voices, in creation order, and what happens when it is full.
//
// Full list: a note that arrives while 128 voices are in the list takes over a voice instead of
// being refused. The oldest released voice is chosen (the oldest voice of all when none is
// released); it leaves the list (and the held list) at once and fades out linearly over
// kTakeoverFadeSeconds in a separate list of at most kMaxFadingVoices, so no click is heard and
// the new note sounds. A chosen voice that has not sounded yet is simply destroyed. Should the
// fading list be full too (16 takeovers within a few milliseconds), its oldest voice is dropped
// at once. No list is ever written beyond its capacity and every sounding voice stays in one of
// the two lists until it is removed.
//
// Audio thread only.
#include <array>
#include <cstdint>

#include "engine/EngineObjects.h"

namespace quelmar {

class MidiDispatcher;

inline constexpr float kTakeoverFadeSeconds = 0.005f;

class VoiceManager {
public:
    // Created only through SoundEngine::createVoiceManager.
    explicit VoiceManager(SoundEngine& engine) : engine(engine) {}
    VoiceManager(const VoiceManager&) = delete;
    VoiceManager& operator=(const VoiceManager&) = delete;

    // Appends an instrument; false when it already holds one.
    bool addInstrument(Instrument* instrument);

    // Appends a voice made by SoundEngine::createVoice. With 128 voices in the list one is taken
    // over first (see above), so the new voice always gets in. False only for null.
    bool addVoice(Voice* voice);

    // At the start of every render step: destroys every finished voice of both lists (clearing
    // its held-list entries) and keeps the others in their order.
    void removeFinishedVoices();

    // Makes room in a full list by taking over a voice (see above). Returns whether it did
    // (false when the list was not full).
    bool takeOverVoice();

    std::array<Instrument*, kMaxManagerInstruments> instrumentList{};
    int32_t instrumentCount = 0;
    std::array<Voice*, kMaxVoices> voiceList{};
    int32_t voiceCount = 0;
    // Voices taken over for new notes, fading out; rendered after voiceList.
    std::array<Voice*, kMaxFadingVoices> fadingVoices{};
    int32_t fadingCount = 0;

    SoundEngine& engine;
};

}  // namespace quelmar
