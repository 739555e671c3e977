#pragma once
// The editor's pictures and font as they are embedded in the plug-in, and their loading into
// toolkit objects. The layout that uses them is in resources/ControlLayout.h.

#include "gui/Bitmap.h"
#include "gui/Font.h"
#include "gui/Geometry.h"
#include "resources/ControlLayout.h"

#include <cstdint>
#include <memory>
#include <span>

namespace quelmar::resources {

// The PNG file of a picture id (213-235, see kPictures); empty for an unknown id.
std::span<const std::uint8_t> pictureFile(int id);

// The picture decoded, with the frame count of kPictures; nullptr for an unknown id. Each call
// decodes anew; callers keep and share the result. Any thread.
std::shared_ptr<const gui::Bitmap> loadPicture(int id);

// The embedded baked glyphs (Font::toBakedData) of Liberation Sans Regular (SIL Open Font
// License 1.1) for a toolkit font index: kFont11 (11 px) or kFont10 (10 px); empty for any
// other index.
std::span<const std::uint8_t> bakedFontData(int fontIndex);

// The editor font of a toolkit font index: kFont11 (11 px) or kFont10 (10 px); nullptr for any
// other index. Each call makes the font anew from its baked glyphs; callers keep the result.
std::shared_ptr<const gui::Font> loadFont(int fontIndex);

// The layout's plain data as toolkit values.
constexpr gui::Color toColor(Rgb c) { return {c.r, c.g, c.b, 255}; }
constexpr gui::Rect toRect(const LayoutRect& r) { return {r.left, r.top, r.right, r.bottom}; }
constexpr gui::Align toAlign(TextAlign a) { return a == TextAlign::Left ? gui::Align::Left : gui::Align::Center; }

}  // namespace quelmar::resources
