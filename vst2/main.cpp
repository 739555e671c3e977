// The plug-in binary's only exported symbols: the entry point under both names hosts look for,
// VSTPluginMain first, then main. Both are the same function. On Linux the version script
// (exports.map) keeps everything else hidden; on Windows Quelmar.def names both exports,
// main as an alias of VSTPluginMain.
#include "vst2/PluginEntry.h"

#ifdef _WIN32
#define QUELMAR_EXPORT
#else
#define QUELMAR_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

QUELMAR_EXPORT quelmar::AEffect* QUELMAR_VST_CALL VSTPluginMain(quelmar::audioMasterCallback audioMaster) {
    return quelmar::pluginMain(audioMaster);
}

#ifndef _WIN32
// The legacy name, an alias of VSTPluginMain (a C++ function may not be called main).
__attribute__((visibility("default"), alias("VSTPluginMain"))) quelmar::AEffect* quelmarLegacyMain(
    quelmar::audioMasterCallback audioMaster) __asm__("main");
#endif

}  // extern "C"
