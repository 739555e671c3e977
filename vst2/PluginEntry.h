#pragma once
// What the exported entry point does, callable from tests without the shared object.
#include "vst2/Vst2Abi.h"

namespace quelmar {

// Builds one instance for the host and returns its record, or null: when the host does not
// answer the version request (a host older than VST 2), when the instance cannot be allocated
// and when its editor cannot be created. Never throws.
AEffect* pluginMain(audioMasterCallback audioMaster);

}  // namespace quelmar
