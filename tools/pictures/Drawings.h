#pragma once
// The editor's pictures, drawn from scratch: the panel and every control's film strip.

#include "gui/Font.h"
#include "gui/PixelBuffer.h"

#include <memory>
#include <span>
#include <string_view>

namespace quelmar::pictures {

// The fonts the pictures use, made from the regular and bold Liberation Sans files.
struct Fonts {
    Fonts(std::span<const std::uint8_t> regular, std::span<const std::uint8_t> bold);
    gui::Font label;       // control labels, 10 px
    gui::Font small;       // the words of the shape switch, 9 px
    gui::Font section;     // section titles, bold 11 px
    gui::Font digits;      // numbers on the load buttons, bold 10 px
    gui::Font title;       // the instrument's name, bold 30 px
    gui::Font subtitle;    // the line under the name, 9 px
};

// Each function draws one picture at exactly the size and frame layout of its id.
gui::PixelBuffer drawBackground(const Fonts& fonts);              // 213
gui::PixelBuffer drawSliderTrack();                              // 216
gui::PixelBuffer drawSliderHandle();                             // 217
gui::PixelBuffer drawLed();                                      // 222
gui::PixelBuffer drawKnob();                                     // 226
gui::PixelBuffer drawShapeSwitch(const Fonts& fonts);            // 227
gui::PixelBuffer drawArrowButton(bool pointsRight);              // 230, 231
gui::PixelBuffer drawLoadButton(const Fonts& fonts, std::string_view number, int width);  // 232, 235
gui::PixelBuffer drawSaveButton();                               // 233

// The picture with the id, drawn; an empty buffer for an unknown id.
gui::PixelBuffer drawPicture(int id, const Fonts& fonts);

}  // namespace quelmar::pictures
