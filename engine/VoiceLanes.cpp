#include "engine/VoiceLanes.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#define QUELMAR_X86_64 1
#include <emmintrin.h>
#endif

#include "engine/VoiceLanesKernel.h"

namespace quelmar {

namespace {

#if defined(QUELMAR_X86_64) && (defined(__GNUC__) || defined(__clang__))
bool processorHasAvx2() {
    __builtin_cpu_init();  // may run before the constructors that would otherwise do it
    return __builtin_cpu_supports("avx2") != 0;
}
#else
bool processorHasAvx2() { return false; }
#endif

VoicePath bestAvailable(VoicePath wanted) {
    for (int p = static_cast<int>(wanted); p > 0; --p) {
        if (voicePathAvailable(static_cast<VoicePath>(p))) return static_cast<VoicePath>(p);
    }
    return VoicePath::Scalar;
}

// At load time: the best path, or a lower one named in QUELMAR_VOICE_PATH.
VoicePath initialPath() {
    VoicePath wanted = VoicePath::Avx2;
    if (const char* name = std::getenv("QUELMAR_VOICE_PATH")) {
        for (VoicePath p : {VoicePath::Scalar, VoicePath::Sse2, VoicePath::Avx2}) {
            if (std::strcmp(name, voicePathName(p)) == 0) wanted = p;
        }
    }
    return bestAvailable(wanted);
}

const bool kHasAvx2 = processorHasAvx2();
std::atomic<VoicePath> currentPath{initialPath()};

}  // namespace

int32_t voicePathLanes(VoicePath path) {
    switch (path) {
    case VoicePath::Avx2: return 8;
    case VoicePath::Sse2: return 4;
    default: return 1;
    }
}

bool voicePathAvailable(VoicePath path) {
    switch (path) {
    case VoicePath::Scalar: return true;
#if defined(QUELMAR_X86_64)
    case VoicePath::Sse2: return true;
    case VoicePath::Avx2: return kHasAvx2 || processorHasAvx2();
#endif
    default: return false;
    }
}

const char* voicePathName(VoicePath path) {
    switch (path) {
    case VoicePath::Avx2: return "avx2";
    case VoicePath::Sse2: return "sse2";
    default: return "scalar";
    }
}

VoicePath voicePath() { return currentPath.load(std::memory_order_relaxed); }

VoicePath setVoicePath(VoicePath path) {
    const VoicePath chosen = bestAvailable(path);
    currentPath.store(chosen, std::memory_order_relaxed);
    return chosen;
}

void renderLanesScalar(VoiceLanes& lanes, const LaneRun& run) {
    for (int lane = 0; lane < run.lanes; ++lane) runLanes<ScalarOps>(lanes, run, lane);
}

void renderLanesSse2(VoiceLanes& lanes, const LaneRun& run) {
#if defined(QUELMAR_X86_64)
    // A voice alone (a lone note, or one starting inside a piece) runs one lane wide with its
    // oscillators four samples at a time: the same samples and the same sum (the empty lanes
    // would add exact zeros).
    if (run.lanes == 1) {
        runLanes<ScalarOps, Sse2Ops>(lanes, run, 0);
        return;
    }
    for (int lane = 0; lane < run.lanes; lane += 4) runLanes<Sse2Ops>(lanes, run, lane);
#else
    renderLanesScalar(lanes, run);
#endif
}

#if !defined(QUELMAR_X86_64)
void renderLanesAvx2(VoiceLanes& lanes, const LaneRun& run) { renderLanesScalar(lanes, run); }
#endif

void renderLanes(VoiceLanes& lanes, const LaneRun& run) {
    switch (voicePath()) {
    case VoicePath::Avx2: renderLanesAvx2(lanes, run); break;
    case VoicePath::Sse2: renderLanesSse2(lanes, run); break;
    default: renderLanesScalar(lanes, run); break;
    }
}

}  // namespace quelmar
