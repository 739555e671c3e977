#pragma once
// Quelmar's private extension of the VST 2.x binary interface: rendering the editor window
// offscreen, for quelmar-host's snapshot command and for tests. Plain binary layout, like
// Vst2Abi.h; a host that does not know it never sends it, and other plug-ins answer 0.
//
// The request: effVendorSpecific with
//   index = kQuelmarSnapshotRequest ('QlSn'),
//   value = sizeof(QuelmarEditorSnapshot),
//   ptr   = a QuelmarEditorSnapshot whose width and height are those of effEditGetRect and
//           whose pixels point to width x height writable 32-bit pixels,
//   opt   = 0.
// The plug-in draws its editor as it would show now (current parameter values, program name
// and number; the status line and file name of the open window, empty when it is closed) and
// answers 1, or answers 0 and writes nothing when the request does not fit. Pixels are
// 0xAARRGGBB (alpha 255), rows top to bottom without padding. Send it from the thread that
// drives the editor (the GUI thread), never while another thread idles an open editor.
#include <cstdint>

#include "vst2/Vst2Abi.h"

namespace quelmar {

inline constexpr int32_t kQuelmarSnapshotRequest = fourCharCode('Q', 'l', 'S', 'n');

struct QuelmarEditorSnapshot {
    int32_t width;
    int32_t height;
    uint32_t* pixels;
};

}  // namespace quelmar
