// The shared object's only exported symbols: the entry point under both names hosts look for,
// VSTPluginMain first, then main. Both are the same function.
#include "plugin/PluginEntry.h"

extern "C" {

__attribute__((visibility("default"))) quelmar::AEffect* VSTPluginMain(quelmar::audioMasterCallback audioMaster) {
    return quelmar::pluginMain(audioMaster);
}

// The legacy name, an alias of VSTPluginMain (a C++ function may not be called main).
__attribute__((visibility("default"), alias("VSTPluginMain"))) quelmar::AEffect* quelmarLegacyMain(
    quelmar::audioMasterCallback audioMaster) __asm__("main");

}  // extern "C"
