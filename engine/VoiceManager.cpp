/*
 * Keeps voices in two packed arrays, both ordered oldest first. A voice joins the main one and may
 * move to the fading one when its slot is needed; the renderer marks it finished, and the next
 * sweep destroys it.
 */
#include "engine/VoiceManager.h"

#include <algorithm>

#include "engine/SoundEngine.h"

namespace quelmar {

bool VoiceManager::addInstrument(Instrument* instrument) {
    if (instrument == nullptr || instrumentCount >= kMaxManagerInstruments) return false;
    instrumentList[instrumentCount++] = instrument;
    return true;
}

bool VoiceManager::addVoice(Voice* voice) {
    if (voice == nullptr) return false;
    // Lowers voiceCount to kMaxVoices - 1, so the append below stays in bounds.
    if (voiceCount == kMaxVoices) takeOverVoice();
    voiceList[voiceCount++] = voice;
    return true;
}

bool VoiceManager::takeOverVoice() {
    if (voiceCount < kMaxVoices) return false;
    int32_t chosen = 0;  // the oldest voice, unless one has been released
    for (int32_t i = 0; i < voiceCount; ++i) {
        if (voiceList[i]->released) {
            chosen = i;
            break;
        }
    }
    Voice* voice = voiceList[chosen];
    // Closes the gap without changing the age order: with 128 voices and chosen 2, slots 3..127
    // move to 2..126 and slot 127 is nulled.
    std::copy(voiceList.begin() + chosen + 1, voiceList.begin() + voiceCount, voiceList.begin() + chosen);
    voiceList[--voiceCount] = nullptr;
    // Must precede any destroyVoice below, or the held list would keep a dangling pointer.
    if (engine.midi != nullptr) engine.midi->forgetHeldVoice(voice);

    if (!voice->started) {
        engine.destroyVoice(voice);  // it has not made a sound yet
        return true;
    }
    if (fadingCount == kMaxFadingVoices) {
        engine.destroyVoice(fadingVoices[0]);
        std::copy(fadingVoices.begin() + 1, fadingVoices.end(), fadingVoices.begin());
        fadingCount -= 1;
    }
    // The renderer lowers fadeGain only while this is set.
    voice->fadingOut = true;
    fadingVoices[fadingCount++] = voice;
    return true;
}

void VoiceManager::removeFinishedVoices() {
    MidiDispatcher* midi = engine.midi;
    // Compacts in place: kept never passes i, so no unread slot is overwritten.
    const auto sweep = [&](auto& list, int32_t& count) {
        int32_t kept = 0;
        for (int32_t i = 0; i < count; ++i) {
            Voice* voice = list[i];
            if (voice->finished) {
                if (midi != nullptr) midi->forgetHeldVoice(voice);
                engine.destroyVoice(voice);
            } else {
                list[kept++] = voice;
            }
        }
        std::fill(list.begin() + kept, list.begin() + count, nullptr);
        count = kept;
    };
    sweep(voiceList, voiceCount);
    sweep(fadingVoices, fadingCount);
}

}  // namespace quelmar
