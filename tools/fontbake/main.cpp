// quelmar-fontbake: bakes one font at one pixel size into the bytes Font::fromBakedData reads.
//
//   quelmar-fontbake --font Font.ttf --size PIXELS [--hinting full|light] --out FILE
//
// The build bakes the editor's fonts this way and embeds them in the plug-in
// (resources/CMakeLists.txt), so every build - also one without FreeType - draws the text with
// exactly the glyphs FreeType renders here.

#include "gui/Font.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::string fontPath;
    std::string outPath;
    std::string hinting = "full";
    int size = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--font") fontPath = argv[i + 1];
        else if (option == "--size") size = std::atoi(argv[i + 1]);
        else if (option == "--hinting") hinting = argv[i + 1];
        else if (option == "--out") outPath = argv[i + 1];
    }
    if (fontPath.empty() || outPath.empty() || size < 1 || (hinting != "full" && hinting != "light")) {
        std::fprintf(stderr, "usage: quelmar-fontbake --font Font.ttf --size PIXELS [--hinting full|light] --out FILE\n");
        return 2;
    }
    std::ifstream in(fontPath, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const quelmar::gui::Font font(file, size,
                                  hinting == "light" ? quelmar::gui::Font::Hinting::Light
                                                     : quelmar::gui::Font::Hinting::Full);
    const std::vector<std::uint8_t> baked = font.toBakedData();
    if (baked.empty()) {
        std::fprintf(stderr, "quelmar-fontbake: cannot read %s as a font\n", fontPath.c_str());
        return 1;
    }
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(baked.data()), std::streamsize(baked.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "quelmar-fontbake: cannot write %s\n", outPath.c_str());
        return 1;
    }
    return 0;
}
