#pragma once
// Quelmar's private extension of the VST 2.x binary interface: rendering the editor window
// offscreen, for quelmar-host's snapshot command and for tests; and what the plug-in found at
// construction, for quelmar-host's info command. Plain binary layout, like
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

// The status request: effVendorSpecific with
//   index = kQuelmarStatusRequest ('QlSt'),
//   value = the size of the buffer at ptr in bytes (at least 2),
//   ptr   = a char buffer,
//   opt   = 0.
// The plug-in writes one line about its default bank, NUL-terminated and cut to fit (its
// path when it was loaded; otherwise the folder looked in, the reason, and that the default
// programs play instead), and answers kQuelmarDefaultBankLoaded or kQuelmarDefaultBankMissing.
// Other plug-ins answer 0. Any thread but the audio thread.
inline constexpr int32_t kQuelmarStatusRequest = fourCharCode('Q', 'l', 'S', 't');
inline constexpr intptr_t kQuelmarDefaultBankLoaded = 1;
inline constexpr intptr_t kQuelmarDefaultBankMissing = 2;

struct QuelmarEditorSnapshot {
    int32_t width;
    int32_t height;
    uint32_t* pixels;
};

}  // namespace quelmar
