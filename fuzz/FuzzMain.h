#pragma once
// The body of every libFuzzer target: run one check over the input and abort with its message
// when it finds a fault, so libFuzzer saves the input as a crasher.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quelmar::fuzz {

inline int reportFault(const char* target, const std::string& fault) {
    if (!fault.empty()) {
        std::fprintf(stderr, "\n%s: %s\n", target, fault.c_str());
        std::abort();
    }
    return 0;
}

}  // namespace quelmar::fuzz
