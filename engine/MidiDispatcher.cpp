#include "engine/MidiDispatcher.h"

#include <algorithm>
#include <cstdint>

#include "engine/SoundEngine.h"

namespace quelmar {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;

constexpr int32_t kSustainPedal = 64;
constexpr int32_t kModWheel = 1;
constexpr int32_t kAllNotesOff = 123;
constexpr int32_t kFirstUnhandledController = 32;  // the handler sees controllers below this
}  // namespace

// --- Performance keys

void PerformanceKeys::reset() {
    splitKey = kStartSplitKey;
    target.store(1.0f, kRelaxed);
    position.store(1.0f, kRelaxed);
    stage1 = 1.0f;
    stage2 = 1.0f;
}

void PerformanceKeys::resetTarget() {
    target.store(1.0f, kRelaxed);
    position.store(1.0f, kRelaxed);
}

void PerformanceKeys::play(int32_t key) {
    // However far below the split the key lies, the split moves down to the octave just played,
    // so the target always stays within 1/12 .. 1.
    while (key <= splitKey - 12) splitKey -= 12;
    target.store(static_cast<float>(key - (splitKey - 12)) / 12.0f, kRelaxed);
}

float PerformanceKeys::smooth(float a) {
    a = a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;
    const float t = target.load(kRelaxed);
    stage1 = a * stage1 + (1.0f - a) * t;
    stage2 = a * stage2 + (1.0f - a) * stage1;
    position.store(stage2, kRelaxed);
    return stage2;
}

// --- Events

int32_t MidiDispatcher::processEvents(const MidiEvent* events, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const MidiEvent& e = events[i];
        const int32_t data1 = e.data1 & 0x7F;
        const int32_t data2 = e.data2 & 0x7F;
        switch (e.status & 0xF0) {
        case 0x80:
        case 0x90: {
            const int32_t velocity = (e.status & 0xF0) == 0x80 ? 0 : data2;
            if (velocity > 0) {
                noteOn(data1, velocity, e.deltaFrames);
            } else if (pedalDown) {
                holdForPedal(data1, e.deltaFrames);
            } else {
                noteOff(data1, e.deltaFrames);
            }
            break;
        }
        case 0xE0:
            setBend((static_cast<float>(data1 + 128 * data2) - 8191.5f) / 8191.5f);
            break;
        case 0xB0:
            // Three independent tests on the controller number.
            if (data1 == kSustainPedal) {
                if (data2 == 0) {
                    pedalDown = false;
                    pedalUp(e.deltaFrames);
                } else {
                    pedalDown = true;
                }
            }
            if (data1 < kFirstUnhandledController) controllerChange(data1, static_cast<float>(data2) / 127.0f);
            if (data1 == kAllNotesOff) allNotesOff(e.deltaFrames);
            break;
        case 0xC0:
            programChange(data1);
            break;
        default:
            break;
        }
    }
    return 1;
}

void MidiDispatcher::noteOn(int32_t key, int32_t velocity, int32_t deltaFrames) {
    if (key <= performance.splitKey) {
        performance.play(key);
        return;
    }
    if (voices.instrumentCount == 0) return;
    Voice* voice = engine.createVoice(velocity, key, deltaFrames, voices.instrumentList[0]);
    if (voice == nullptr) return;
    voice->bend = bend;
    voices.addVoice(voice);
}

namespace {
// A release at offset delay of the block, counted from the voice's start (which may itself lie
// ahead); never negative. Offsets are the host's and may be anything an int32_t holds.
int32_t releaseDelayOf(const Voice& voice, int32_t delay) {
    return static_cast<int32_t>(std::max<int64_t>(int64_t{delay} - voice.startDelay, 0));
}
}  // namespace

void MidiDispatcher::releaseVoice(Voice* voice, int32_t delay) {
    if (voice == nullptr || voice->released) return;
    voice->release(releaseDelayOf(*voice, delay));
}

void MidiDispatcher::noteOff(int32_t key, int32_t deltaFrames) {
    for (int32_t i = 0; i < voices.voiceCount; ++i) {
        Voice* voice = voices.voiceList[i];
        if (voice->key == key && !voice->released) releaseVoice(voice, deltaFrames);
    }
}

void MidiDispatcher::holdForPedal(int32_t key, int32_t deltaFrames) {
    for (int32_t i = 0; i < voices.voiceCount; ++i) {
        Voice* voice = voices.voiceList[i];
        if (voice->key != key || voice->released || isHeld(voice)) continue;
        if (!holdVoice(voice)) releaseVoice(voice, deltaFrames);
        return;
    }
}

void MidiDispatcher::pedalUp(int32_t deltaFrames) {
    for (int32_t i = 0; i < heldCount; ++i) releaseVoice(heldVoices[i], deltaFrames);
    std::fill(heldVoices.begin(), heldVoices.begin() + heldCount, nullptr);
    heldCount = 0;
}

void MidiDispatcher::allNotesOff(int32_t deltaFrames) {
    for (int32_t i = 0; i < voices.voiceCount; ++i) {
        Voice* voice = voices.voiceList[i];
        // A note due to start after this message (sent before it, at a later offset) starts
        // here instead and is released at once, silent; and a note-off still waiting for its
        // offset is brought forward to this one. A host's offsets far beyond the block would
        // otherwise keep a voice waiting, or sounding, for hours, deaf to all-notes-off.
        if (voice->startDelay > deltaFrames) voice->startDelay = std::max(deltaFrames, 0);
        if (voice->released && !voice->releaseStarted)
            voice->releaseDelay = std::min(voice->releaseDelay, releaseDelayOf(*voice, deltaFrames));
        else
            releaseVoice(voice, deltaFrames);
    }
}

void MidiDispatcher::setBend(float value) {
    bend = value;
    for (int32_t i = 0; i < voices.voiceCount; ++i) voices.voiceList[i]->bend = value;
}

void MidiDispatcher::setModWheel(float value) {
    for (int32_t i = 0; i < voices.voiceCount; ++i) voices.voiceList[i]->modWheel = value;
}

void MidiDispatcher::controllerChange(int32_t controller, float value) {
    if (controller == kModWheel) setModWheel(value);
}

void MidiDispatcher::programChange(int32_t number) {
    if (number >= 64 && number < 128) number -= 64;
    if (number < 0 || number > 63 || owner == nullptr) return;
    owner->programChangeFromMidi(number);
}

// --- Held list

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

bool MidiDispatcher::isHeld(const Voice* voice) const {
    const auto begin = heldVoices.begin();
    return std::find(begin, begin + heldCount, voice) != begin + heldCount;
}

void MidiDispatcher::forgetHeldVoice(const Voice* voice) {
    const auto begin = heldVoices.begin();
    const auto kept = std::remove(begin, begin + heldCount, voice);
    std::fill(kept, begin + heldCount, nullptr);
    heldCount = static_cast<int32_t>(kept - begin);
}

}  // namespace quelmar
