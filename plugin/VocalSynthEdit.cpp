// The editor side of VocalSynthEdit: creating the window object and the private offscreen
// rendering request. Construction and setParameter are with VocalSynth in VocalSynth.cpp.
#include <new>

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
    if (index != kQuelmarSnapshotRequest || value != static_cast<intptr_t>(sizeof(QuelmarEditorSnapshot)) || !ptr ||
        !editor)
        return 0;
    auto* window = dynamic_cast<VocalSynthEditor*>(editor);
    if (!window) return 0;
    auto* request = static_cast<QuelmarEditorSnapshot*>(ptr);
    return window->renderSnapshot(request->pixels, request->width, request->height) ? 1 : 0;
}

}  // namespace quelmar
