#pragma once
// Two channels of rendered audio with the checks every playing test makes on them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace quelmar::test {

struct Stereo {
    std::vector<float> left, right;
    float peak() const {
        float p = 0.0f;
        for (std::size_t i = 0; i < left.size(); ++i) p = std::max({p, std::fabs(left[i]), std::fabs(right[i])});
        return p;
    }
    bool finite() const {
        for (std::size_t i = 0; i < left.size(); ++i)
            if (!std::isfinite(left[i]) || !std::isfinite(right[i])) return false;
        return true;
    }
};

}  // namespace quelmar::test
