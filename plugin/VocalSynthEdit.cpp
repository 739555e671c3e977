// The editor side of VocalSynthEdit: creating the window object and the private offscreen
// rendering and status requests. Construction and setParameter are with VocalSynth in VocalSynth.cpp.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "editor/VocalSynthEditor.h"
#include "plugin/QuelmarExtensions.h"
#include "plugin/VocalSynth.h"

namespace quelmar {

void VocalSynthEdit::createEditor() {
    try {
        setEditor(new VocalSynthEditor(*this));
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
    }
}

intptr_t VocalSynthEdit::vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt) {
    (void)opt;
    if (index == kQuelmarStatusRequest) {
        if (value < 2 || !ptr) return 0;
        std::string line;
        try {
            line = defaultBankMessage(defaultBankStatus());
        } catch (...) {  // out of memory: nothing may cross into the host
        }
        const std::size_t length = std::min(line.size(), static_cast<std::size_t>(value) - 1);
        std::memcpy(ptr, line.data(), length);
        static_cast<char*>(ptr)[length] = '\0';
        return defaultBankStatus().loaded ? kQuelmarDefaultBankLoaded : kQuelmarDefaultBankMissing;
    }
    if (index != kQuelmarSnapshotRequest || value != static_cast<intptr_t>(sizeof(QuelmarEditorSnapshot)) || !ptr ||
        !editor)
        return 0;
    auto* window = dynamic_cast<VocalSynthEditor*>(editor);
    if (!window) return 0;
    auto* request = static_cast<QuelmarEditorSnapshot*>(ptr);
    return window->renderSnapshot(request->pixels, request->width, request->height) ? 1 : 0;
}

}  // namespace quelmar
