#include "engine/Voice.h"

#include "engine/Envelope.h"

namespace quelmar {

void Voice::release(int32_t delaySamples) {
    if (released) return;
    released = true;
    releaseDelay = delaySamples;
}

void Voice::releaseNow() {
    if (releaseStarted) return;
    released = true;
    releaseStarted = true;
    releaseDelay = 0;
    clock.releaseTime = clock.time;
    bool done = false;
    clock.ampReleaseLevel =
        program.ampEnvelope != nullptr ? program.ampEnvelope->level(clock.time, clock.releaseTime, false, 1.0f, done) : 0.0f;
    clock.formantReleaseLevel = program.formantEnvelope != nullptr
                                    ? program.formantEnvelope->level(clock.time, clock.releaseTime, false, 1.0f, done)
                                    : 0.0f;
}

}  // namespace quelmar
