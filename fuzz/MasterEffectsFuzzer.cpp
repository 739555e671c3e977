// libFuzzer target: scripts of parameter changes, sub-blocks and signals through the master
// effects (see MasterEffectsCheck.h).
#include "fuzz/FuzzMain.h"
#include "fuzz/MasterEffectsCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return quelmar::fuzz::reportFault("master effects",
                                      quelmar::fuzz::checkMasterEffects({data, size}));
}
