/*
 * Maps picture ids and font indices to byte arrays linked into the plug-in, and builds toolkit
 * bitmaps and fonts from them. The lookups return spans over that static data without copying it,
 * and an empty span means an unknown key. The loaders combine those bytes with the layout header's
 * frame counts and font sizes.
 */
#include "resources/Pictures.h"

#include "resources/ControlLayout.h"

namespace quelmar::resources {

// Defined in the generated EmbeddedFiles.cpp.
namespace embedded {
// Each use declares an array and its length, such as picture213 and picture213Size. The extern is
// needed because a const at namespace scope would otherwise be local to this file.
#define QUELMAR_EMBEDDED(name)        \
    extern const unsigned char name[]; \
    extern const std::size_t name##Size;
QUELMAR_EMBEDDED(picture213)
QUELMAR_EMBEDDED(picture216)
QUELMAR_EMBEDDED(picture217)
QUELMAR_EMBEDDED(picture222)
QUELMAR_EMBEDDED(picture226)
QUELMAR_EMBEDDED(picture227)
QUELMAR_EMBEDDED(picture230)
QUELMAR_EMBEDDED(picture231)
QUELMAR_EMBEDDED(picture232)
QUELMAR_EMBEDDED(picture233)
QUELMAR_EMBEDDED(picture235)
QUELMAR_EMBEDDED(sansFont11)
QUELMAR_EMBEDDED(sansFont10)
#undef QUELMAR_EMBEDDED
}  // namespace embedded

std::span<const std::uint8_t> pictureFile(int id) {
    using namespace embedded;
    // Keep these ids in step with kPictures: loadPicture() checks only that table before it
    // decodes what this switch returns.
    switch (id) {
    case 213: return {picture213, picture213Size};
    case 216: return {picture216, picture216Size};
    case 217: return {picture217, picture217Size};
    case 222: return {picture222, picture222Size};
    case 226: return {picture226, picture226Size};
    case 227: return {picture227, picture227Size};
    case 230: return {picture230, picture230Size};
    case 231: return {picture231, picture231Size};
    case 232: return {picture232, picture232Size};
    case 233: return {picture233, picture233Size};
    case 235: return {picture235, picture235Size};
    default: return {};
    }
}

std::shared_ptr<const gui::Bitmap> loadPicture(int id) {
    const PictureEntry* entry = findPicture(id);
    if (!entry) return nullptr;
    // The frame count comes from the table: the knob's 1932 pixel strip with 92 frames gives
    // frames 21 pixels high.
    return gui::Bitmap::fromPng(pictureFile(id), entry->frames);
}

std::span<const std::uint8_t> bakedFontData(int fontIndex) {
    using namespace embedded;
    switch (fontIndex) {
    case kFont11: return {sansFont11, sansFont11Size};
    case kFont10: return {sansFont10, sansFont10Size};
    default: return {};
    }
}

std::shared_ptr<const gui::Font> loadFont(int fontIndex) {
    const std::span<const std::uint8_t> data = bakedFontData(fontIndex);
    if (data.empty()) return nullptr;
    auto font = std::make_shared<const gui::Font>(gui::Font::fromBakedData(data));
    // The build bakes the sizes of fontPixelSize; anything else is a broken build.
    if (!font->isValid() || font->pixelSize() != fontPixelSize(fontIndex)) return nullptr;
    return font;
}

}  // namespace quelmar::resources
