// quelmar-waveforms OUTPUT: writes the sample-table file (our band-limited Puls, Saw and Sqre
// waveforms for the five key ranges) that ships in the plug-in bundle as Quelmar.dlx.
#include <cstdio>

#include "patches/SampleTableFile.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.dlx\n", argv[0]);
        return 2;
    }
    if (!quelmar::writeSampleTableFile(argv[1])) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
