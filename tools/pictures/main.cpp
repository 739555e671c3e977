// quelmar-pictures: draws the editor's pictures (ids 213-235) and writes them as PNG files.
//
//   quelmar-pictures --font Regular.ttf --bold-font Bold.ttf --out DIR
//
// writes DIR/<id>.png for every picture of the control layout, each at exactly the size and
// frame layout the editor expects. The build runs it and embeds the files in the plug-in
// (resources/CMakeLists.txt), so a change here shows after the next build.
//
// preview.png beside this file is the whole window with its 54 controls as the headless
// snapshot test draws it (<build>/snapshots/gui-layout.png); copy it here after changing the
// drawings, so that the look can be reviewed without building.

#include "tools/pictures/Drawings.h"

#include "gui/Png.h"
#include "resources/ControlLayout.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    std::string regularPath;
    std::string boldPath;
    std::string outDir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--font") regularPath = argv[i + 1];
        else if (option == "--bold-font") boldPath = argv[i + 1];
        else if (option == "--out") outDir = argv[i + 1];
    }
    if (regularPath.empty() || boldPath.empty() || outDir.empty()) {
        std::fprintf(stderr, "usage: quelmar-pictures --font Regular.ttf --bold-font Bold.ttf --out DIR\n");
        return 2;
    }
    const std::vector<std::uint8_t> regular = readFile(regularPath);
    const std::vector<std::uint8_t> bold = readFile(boldPath);
    const quelmar::pictures::Fonts fonts(regular, bold);
    if (!fonts.label.isValid() || !fonts.title.isValid()) {
        std::fprintf(stderr, "quelmar-pictures: cannot read the fonts %s and %s\n", regularPath.c_str(),
                     boldPath.c_str());
        return 1;
    }
    for (const quelmar::resources::PictureEntry& entry : quelmar::resources::kPictures) {
        const quelmar::gui::PixelBuffer picture = quelmar::pictures::drawPicture(entry.id, fonts);
        const std::string path = outDir + "/" + std::to_string(entry.id) + ".png";
        if (picture.width() != entry.width || picture.height() != entry.height ||
            !quelmar::gui::writePng(picture, path)) {
            std::fprintf(stderr, "quelmar-pictures: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
