// quelmar-demo-song OUT.mid: writes the demo song (tools/demo/DemoScore.cpp) as a Standard MIDI
// File.
#include <cstdio>

#include "tools/demo/DemoScore.h"
#include "tools/demo/SmfWriter.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.mid\n", argv[0]);
        return 2;
    }
    if (!quelmar::demo::writeFile(argv[1], quelmar::demo::smfFile(quelmar::demo::demoScore()))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
