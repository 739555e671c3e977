#include "engine/Voice.h"

namespace quelmar {

void Voice::release(int32_t delaySamples) {
    if (released) return;
    released = true;
    releaseDelay = delaySamples;
}

}  // namespace quelmar
