#include "vst2/PluginEntry.h"

#include <memory>
#include <new>

#include "vst2/VocalSynth.h"

namespace quelmar {

AEffect* pluginMain(audioMasterCallback audioMaster) {
    if (!audioMaster || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    try {
        auto synth = std::make_unique<VocalSynthEdit>(audioMaster);
        if (synth->outOfMemory()) return nullptr;
        return synth.release()->getAeffect();  // owned by the host until effClose
    } catch (...) {
        return nullptr;  // nothing may cross the C boundary
    }
}

}  // namespace quelmar
