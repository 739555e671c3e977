// The ensemble's groups of eight samples, built for AVX2 (engine/CMakeLists.txt); called only
// where the voices run their AVX2 path, so only on processors that have it.
#include "engine/EnsembleKernel.h"

#if QUELMAR_ENSEMBLE_AVX2
namespace quelmar {

void Ensemble::runWide(bool floatPositions, float* left, float* right, int len, const float* wet, const float* d) {
    if (floatPositions) run<FloatPositions, true, 8>(left, right, len, wet, d);
    else run<SplitPositions, true, 8>(left, right, len, wet, d);
}

}  // namespace quelmar
#endif
