/*
 * Plays the host for a plug-in made through pluginMain: it records the requests that come back and
 * passes calls on to the plug-in's record. The callback is a static function, so it finds its
 * FakeHost through a thread-local pointer during the entry call and through resvd1 afterwards.
 * Calls that go through the record need pluginMain to have returned one.
 */
#include "tests/support/FakeHost.h"

#include <cstddef>
#include <cstring>

#include "vst2/PluginEntry.h"

namespace quelmar::test {

namespace {
thread_local FakeHost* hostInEntry = nullptr;
constexpr std::size_t kBufferSize = 256;
}  // namespace

FakeHost::FakeHost(intptr_t versionReply) : versionReply_(versionReply) {
    hostInEntry = this;
    effect_ = pluginMain(&FakeHost::callback);
    hostInEntry = nullptr;
    if (effect_) effect_->resvd1 = reinterpret_cast<intptr_t>(this);
}

FakeHost::~FakeHost() {
    if (effect_) effect_->dispatcher(effect_, effClose, 0, 0, nullptr, 0.0f);
}

intptr_t FakeHost::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

const std::string& FakeHost::untouched() {
    static const std::string text(kBufferSize - 1, '#');
    return text;
}

std::string FakeHost::text(int32_t opcode, int32_t index, intptr_t value) {
    char buffer[kBufferSize];
    // 255 '#' and a terminator, so a request that writes nothing returns a text equal to
    // untouched().
    std::memset(buffer, '#', kBufferSize - 1);
    buffer[kBufferSize - 1] = '\0';
    dispatch(opcode, index, value, buffer);
    return buffer;
}

float FakeHost::getParameter(int32_t index) {
    return effect_->getParameter(effect_, index);
}

void FakeHost::setParameter(int32_t index, float value) {
    effect_->setParameter(effect_, index, value);
}

int FakeHost::count(int32_t opcode) const {
    int n = 0;
    for (const auto& request : requests_) n += request.opcode == opcode;
    return n;
}

intptr_t FakeHost::callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    (void)ptr;
    // hostInEntry comes first because a record passed during the entry call does not have its
    // resvd1 set yet.
    FakeHost* self = hostInEntry ? hostInEntry : effect ? reinterpret_cast<FakeHost*>(effect->resvd1) : nullptr;
    if (!self) return 0;
    self->requests_.push_back({opcode, index, value, opt, effect != nullptr});
    switch (opcode) {
    case audioMasterVersion:
        return self->versionReply_;
    case audioMasterGetSampleRate:
        return 96000;  // never used by the plug-in: it keeps the rate set through the dispatcher
    default:
        return 0;
    }
}

MidiEventList::MidiEventList(const std::vector<std::array<int, 4>>& messages)
    : events_(messages.size()), storage_(2 + messages.size(), 0) {
    VstEvents* events = list();
    events->numEvents = static_cast<int32_t>(messages.size());
    // The slots are reached by byte offset into storage_, which is sized by the number of
    // messages.
    auto** slots = reinterpret_cast<VstEvent**>(reinterpret_cast<char*>(events) + offsetof(VstEvents, events));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        events_[i].type = kVstMidiType;
        events_[i].byteSize = sizeof(VstMidiEvent);
        events_[i].deltaFrames = messages[i][0];
        // A message {0, 0x90, 60, 100} gives deltaFrames 0 and the bytes 0x90, 60, 100.
        for (int b = 0; b < 3; ++b) events_[i].midiData[b] = static_cast<char>(messages[i][1 + b]);
        // events_ got its full size in the initializer, so these addresses stay valid while the
        // loop fills it.
        slots[i] = reinterpret_cast<VstEvent*>(&events_[i]);
    }
}

void sendMidi(AEffect* effect, const std::vector<std::array<int, 3>>& messages) {
    std::vector<std::array<int, 4>> atOffsetZero;
    for (const auto& m : messages) atOffsetZero.push_back({0, m[0], m[1], m[2]});
    // Lives until this function returns, so the plug-in can use the pointers only during the
    // dispatcher call.
    const MidiEventList events(atOffsetZero);
    effect->dispatcher(effect, effProcessEvents, 0, 0, events.list(), 0.0f);
}

}  // namespace quelmar::test
