#include "engine/MidiDispatcher.h"

#include <algorithm>

namespace quelmar {

bool MidiDispatcher::holdVoice(Voice* voice) {
    if (voice == nullptr) return true;
    const auto begin = heldVoices.begin();
    const auto end = begin + heldCount;
    if (std::find(begin, end, voice) != end) return true;
    if (heldCount == kMaxHeldVoices) {
        // Empty entries left by an older convention are dropped before giving up.
        heldCount = static_cast<int32_t>(std::remove(begin, end, nullptr) - begin);
        std::fill(begin + heldCount, heldVoices.end(), nullptr);
        if (heldCount == kMaxHeldVoices) return false;
    }
    heldVoices[heldCount++] = voice;
    return true;
}

void MidiDispatcher::forgetHeldVoice(const Voice* voice) {
    const auto begin = heldVoices.begin();
    const auto kept = std::remove(begin, begin + heldCount, voice);
    std::fill(kept, begin + heldCount, nullptr);
    heldCount = static_cast<int32_t>(kept - begin);
}

}  // namespace quelmar
