// The film strips of the controls: knob, slider, LED, shape switch and the action buttons.

#include "tools/pictures/Drawings.h"
#include "tools/pictures/Painter.h"

#include "gui/Controls.h"
#include "resources/ControlLayout.h"

#include <cmath>
#include <numbers>
#include <string>

namespace quelmar::pictures {

using resources::findPicture;

namespace {


// Makes a zero-filled buffer of the size in the picture table. For a strip that size must cover
// all frames stacked from top to bottom, because the drawing functions step down by a fixed frame
// height. The id must be in the table, since the entry is used unchecked.
gui::PixelBuffer blank(int id) {
    const resources::PictureEntry* entry = findPicture(id);
    return gui::PixelBuffer(entry->width, entry->height, 0);
}

// A raised plate for the push buttons; pressed it looks pushed in (light from below).
void plate(Painter& p, float width, float height, float radius, bool pressed) {
    const Rgba top = pressed ? rgb(30, 36, 50) : rgb(98, 110, 136);
    const Rgba bottom = pressed ? rgb(62, 72, 94) : rgb(40, 46, 62);
    // The full-size dark box goes first; the face on top is 0.8 smaller on each side, which leaves
    // a thin dark rim.
    p.fill(box(0.f, 0.f, width, height, radius), rgb(16, 20, 30, 0.85f));
    p.fill(box(0.8f, 0.8f, width - 0.8f, height - 0.8f, radius - 0.6f), linear(0.f, 0.f, top, 0.f, height, bottom));
    if (!pressed) {
        // A thin highlight along the top edge.
        p.fill(intersect(box(1.2f, 1.0f, width - 1.2f, 2.0f, 0.5f), box(0.8f, 0.8f, width - 0.8f, height, radius)),
               rgb(255, 255, 255, 0.18f));
    }
}

// An open folder in the box (x, y) - (x + 13, y + 9).
void folder(Painter& p, float x, float y) {
    p.fill(polygon({{x, y}, {x + 4.f, y}, {x + 5.2f, y + 1.4f}, {x + 11.f, y + 1.4f}, {x + 11.f, y + 9.f}, {x, y + 9.f}}),
           rgb(196, 150, 56));
    p.fill(polygon({{x, y + 9.f}, {x + 2.2f, y + 3.6f}, {x + 13.f, y + 3.6f}, {x + 11.f, y + 9.f}}),
           linear(0.f, y + 3.6f, rgb(252, 214, 112), 0.f, y + 9.f, rgb(232, 182, 72)));
}

}  // namespace

// Draws one 21 by 21 frame per knob position, from the lowest value at the top of the strip to the
// highest at the bottom. The number of frames comes from the picture table and must be at least
// two, because the value is i / (frames - 1).
gui::PixelBuffer drawKnob() {
    gui::PixelBuffer out = blank(resources::kKnobPicture);
    const int frames = findPicture(resources::kKnobPicture)->frames;
    constexpr float c = 10.5f;
    for (int i = 0; i < frames; ++i) {
        const int top = i * 21;
        // The drawing below uses coordinates within the frame, so the centre is 10.5 in each one;
        // only top moves down the strip.
        Painter p(out, 0, top, gui::Rect::fromSize(0, top, 21, 21));
        // Soft shadow, a dark knurled skirt and a domed cap lit from above.
        p.fill(circle(c, c + 0.7f, 10.0f), rgb(0, 0, 0, 0.45f), 1.8f);
        p.fill(circle(c, c, 9.6f), linear(0.f, 1.f, rgb(78, 84, 98), 0.f, 20.f, rgb(18, 20, 26)));
        // The white of this ring fades to nothing at y = 14, so only the upper part of the rim
        // looks lit. The ring on the cap works the same way.
        p.fill(ring(c, c, 9.1f, 0.45f), linear(0.f, 1.f, rgb(255, 255, 255, 0.22f), 0.f, 14.f, rgb(255, 255, 255, 0.f)));
        p.fill(circle(c, c, 7.0f), linear(0.f, 3.5f, rgb(88, 94, 108), 0.f, 17.5f, rgb(36, 40, 50)));
        p.fill(ring(c, c, 6.75f, 0.4f), linear(0.f, 3.5f, rgb(255, 255, 255, 0.30f), 0.f, 12.f, rgb(255, 255, 255, 0.f)));
        // The pointer: a bright line from near the centre to the rim, at the angle of the value.
        const float value = float(i) / float(frames - 1);
        // The angles are the control's own constants, in degrees, so the picture turns exactly as
        // far as the knob does. With sin for x and -cos for y, 0 points up and the angle grows
        // clockwise: 90 degrees gives (1, 0), to the right.
        const float angle = (gui::AnimKnob::kStartAngle + gui::AnimKnob::kSweep * value) * std::numbers::pi_v<float> / 180.f;
        const float dx = std::sin(angle);
        const float dy = -std::cos(angle);
        // A wider, half-transparent dark line under the pointer keeps it readable against the
        // lighter parts of the cap.
        p.fill(segment(c + dx * 2.6f, c + dy * 2.6f, c + dx * 8.6f, c + dy * 8.6f, 1.25f), rgb(10, 12, 16, 0.5f), 1.3f);
        p.fill(segment(c + dx * 2.8f, c + dy * 2.8f, c + dx * 8.5f, c + dy * 8.5f, 0.95f), rgb(246, 248, 252));
    }
    return out;
}

gui::PixelBuffer drawSliderTrack() {
    gui::PixelBuffer out = blank(resources::kSliderTrackPicture);
    Painter p(out);
    // A slot milled into the panel: dark, with its lower lip catching the light.
    p.fill(box(2.f, 3.f, 119.f, 8.f, 2.5f), rgb(150, 172, 212, 0.55f));
    // The slot lies half a pixel above the light box drawn before it, so a thin light line stays
    // visible along its lower edge.
    p.fill(box(2.f, 2.5f, 119.f, 7.5f, 2.5f), rgb(16, 22, 36));
    p.fill(box(3.f, 3.5f, 118.f, 6.5f, 1.5f), linear(0.f, 3.5f, rgb(10, 14, 24), 0.f, 6.5f, rgb(34, 44, 66)));
    return out;
}

gui::PixelBuffer drawSliderHandle() {
    gui::PixelBuffer out = blank(resources::kSliderHandlePicture);
    Painter p(out);
    // Dark edge first, then the blue face inside it, a pale strip near the top and a short
    // vertical mark at x = 5.5, the middle of the 11-pixel handle. Each layer covers part of the
    // one before, so the order matters.
    p.fill(box(0.f, 0.f, 11.f, 11.f, 2.6f), rgb(22, 38, 70, 0.95f));
    p.fill(box(0.9f, 0.9f, 10.1f, 10.1f, 1.9f), linear(0.f, 1.f, rgb(206, 230, 255), 0.f, 10.f, rgb(120, 166, 222)));
    p.fill(box(1.5f, 1.2f, 9.5f, 2.4f, 0.6f), rgb(255, 255, 255, 0.45f));
    p.fill(segment(5.5f, 3.2f, 5.5f, 7.8f, 0.55f), rgb(48, 84, 140));
    return out;
}

gui::PixelBuffer drawLed() {
    gui::PixelBuffer out = blank(resources::kLedPicture);
    // Frame 0 is the LED switched off and frame 1 switched on.
    for (int frame = 0; frame < 2; ++frame) {
        const bool on = frame == 1;
        const int top = frame * 16;
        Painter p(out, 0, top, gui::Rect::fromSize(0, top, 16, 16));
        constexpr float c = 8.f;
        // The glow has to come before the bezel, which covers its middle; only the ring between
        // radius 6.6 and 7.9 remains to be seen.
        if (on) p.fill(circle(c, c, 7.9f), radial(c, c, 8.f, rgb(255, 140, 70, 0.55f), rgb(255, 90, 40, 0.f)));
        // A bezel sunk into the panel (dark above, lit below), then the lens.
        p.fill(circle(c, c, 6.6f), linear(0.f, 1.5f, rgb(14, 18, 28), 0.f, 14.5f, rgb(132, 152, 190)));
        p.fill(circle(c, c, 5.4f), rgb(12, 14, 20));
        if (on) {
            // The gradient's centre lies up and to the left of the lens, on the same side as the
            // reflection drawn last, so both suggest one light source.
            p.fill(circle(c, c, 4.7f), radial(c - 0.8f, c - 1.0f, 5.2f, rgb(255, 226, 170), rgb(240, 70, 28)));
        } else {
            p.fill(circle(c, c, 4.7f), radial(c - 0.8f, c - 1.0f, 5.2f, rgb(116, 52, 44), rgb(58, 22, 20)));
        }
        p.fill(circle(c - 1.6f, c - 1.9f, 1.5f), rgb(255, 255, 255, on ? 0.75f : 0.35f), 1.4f);
    }
    return out;
}

gui::PixelBuffer drawShapeSwitch(const Fonts& fonts) {
    gui::PixelBuffer out = blank(resources::kShapeSwitchPicture);
    // The order of the words is the order of the frames and of the marks below: frame 2 reads Saw
    // and lights the third mark.
    static constexpr const char* kWords[4] = {"Dist", "Puls", "Saw", "Sqre"};
    // The centres of the four click zones (pixels 0-5, 6-10, 11-15, 16-20).
    static constexpr float kZoneCentres[4] = {3.0f, 8.5f, 13.5f, 18.5f};
    for (int frame = 0; frame < 4; ++frame) {
        const int top = frame * 26;
        Painter p(out, 0, top, gui::Rect::fromSize(0, top, 21, 26));
        p.fill(box(0.f, 0.f, 21.f, 26.f, 3.f), rgb(14, 18, 28, 0.9f));
        p.fill(box(0.8f, 0.8f, 20.2f, 25.2f, 2.4f), linear(0.f, 0.f, rgb(58, 66, 86), 0.f, 26.f, rgb(30, 36, 50)));
        // The readout window with the shape's name.
        p.fill(box(2.f, 2.f, 19.f, 16.f, 1.5f), rgb(10, 16, 28));
        p.textAt(fonts.small, kWords[frame], 10.5f, 9.0f, gui::Align::Center, rgb(168, 222, 255));
        // Four marks, the chosen one lit, under the zones that select them.
        for (int k = 0; k < 4; ++k) {
            // Pixels 6 to 10 cover the coordinates 6 to 11, so the second mark is centred at 8.5.
            // If the click zones change, these centres must follow.
            const float x = kZoneCentres[k];
            const bool lit = k == frame;
            // The glow is wider than the mark (4.8 against 3.2) and drawn first, so it shows only
            // around it.
            if (lit) p.fill(box(x - 2.4f, 18.2f, x + 2.4f, 23.8f, 1.5f), rgb(110, 200, 255, 0.35f), 1.6f);
            p.fill(box(x - 1.6f, 19.5f, x + 1.6f, 22.5f, 0.8f), lit ? rgb(150, 220, 255) : rgb(70, 84, 110));
        }
    }
    return out;
}

// Draws both arrow buttons, frame 0 released and frame 1 pressed. Pressing reverses the shading,
// tints the arrow blue and moves it slightly down and right.
gui::PixelBuffer drawArrowButton(bool pointsRight) {
    gui::PixelBuffer out = blank(pointsRight ? resources::kNextProgramPicture : resources::kPreviousProgramPicture);
    for (int frame = 0; frame < 2; ++frame) {
        const bool pressed = frame == 1;
        const int top = frame * 19;
        Painter p(out, 0, top, gui::Rect::fromSize(0, top, 19, 19));
        constexpr float c = 9.5f;
        p.fill(circle(c, c + 0.4f, 9.3f), rgb(0, 0, 0, 0.4f), 1.5f);
        p.fill(circle(c, c, 8.8f), rgb(16, 20, 30, 0.9f));
        p.fill(circle(c, c, 8.0f), pressed ? linear(0.f, 2.f, rgb(30, 36, 50), 0.f, 17.f, rgb(66, 76, 98))
                                           : linear(0.f, 2.f, rgb(104, 116, 142), 0.f, 17.f, rgb(38, 44, 60)));
        const float shift = pressed ? 0.6f : 0.f;
        // The two arrows mirror each other about the centre at 9.5: 19 - 13.2 = 5.8 for the tip
        // and 19 - 7 = 12 for the back.
        const float tip = pointsRight ? 13.2f : 5.8f;
        const float back = pointsRight ? 7.0f : 12.0f;
        p.fill(polygon({{tip + shift, c + shift}, {back + shift, c - 4.2f + shift}, {back + shift, c + 4.2f + shift}}),
               pressed ? rgb(160, 212, 255) : rgb(232, 236, 244));
    }
    return out;
}

// The text also chooses the picture: "1" means the patch button, any other text the bank button.
// The buffer takes its size from the picture table while the plate and the text use width, so the
// two must agree.
gui::PixelBuffer drawLoadButton(const Fonts& fonts, std::string_view number, int width) {
    const int id = number == "1" ? resources::kLoadPatchPicture : resources::kLoadBankPicture;
    gui::PixelBuffer out = blank(id);
    for (int frame = 0; frame < 2; ++frame) {
        const bool pressed = frame == 1;
        const int top = frame * 13;
        Painter p(out, 0, top, gui::Rect::fromSize(0, top, width, 13));
        plate(p, float(width), 13.f, 2.5f, pressed);
        const float shift = pressed ? 1.f : 0.f;
        folder(p, 2.f + shift, 2.f + shift);
        // Centres the number in the space between the folder, which ends at x = 15, and the right
        // edge. A width of 26 gives 20.25 and a width of 32 gives 23.25.
        const float textCentre = (15.5f + float(width) - 1.f) * 0.5f;
        p.textAt(fonts.digits, number, textCentre + shift, 6.5f + shift, gui::Align::Center,
                 pressed ? rgb(170, 218, 255) : rgb(238, 240, 246));
    }
    return out;
}

gui::PixelBuffer drawSaveButton() {
    gui::PixelBuffer out = blank(resources::kSavePicture);
    for (int frame = 0; frame < 2; ++frame) {
        const bool pressed = frame == 1;
        const int top = frame * 13;
        Painter p(out, 0, top, gui::Rect::fromSize(0, top, 13, 13));
        plate(p, 13.f, 13.f, 2.5f, pressed);
        // Every part of the disk is moved by s, so the symbol shifts as one piece when pressed
        // while the plate stays where it is.
        const float s = pressed ? 0.5f : 0.f;
        // A disk: body with a cut corner, metal shutter above, paper label below.
        p.fill(polygon({{2.5f + s, 2.5f + s}, {9.2f + s, 2.5f + s}, {10.5f + s, 3.8f + s}, {10.5f + s, 10.5f + s},
                        {2.5f + s, 10.5f + s}}),
               pressed ? rgb(150, 200, 245) : rgb(206, 214, 230));
        p.fill(box(4.2f + s, 2.5f + s, 8.4f + s, 5.3f + s, 0.3f), rgb(52, 62, 84));
        p.fill(box(3.8f + s, 6.8f + s, 9.2f + s, 10.5f + s, 0.4f), rgb(250, 250, 252));
        p.fill(box(4.6f + s, 7.9f + s, 8.4f + s, 8.5f + s, 0.f), rgb(120, 130, 150, 0.8f));
    }
    return out;
}

// Maps a picture id to its drawing; an unknown id gives a default-constructed buffer, not an
// error. A new picture needs a case here as well as an entry in the table, and the widths 26 and
// 32 must match the table's.
gui::PixelBuffer drawPicture(int id, const Fonts& fonts) {
    switch (id) {
    case resources::kBackgroundPicture: return drawBackground(fonts);
    case resources::kSliderTrackPicture: return drawSliderTrack();
    case resources::kSliderHandlePicture: return drawSliderHandle();
    case resources::kLedPicture: return drawLed();
    case resources::kKnobPicture: return drawKnob();
    case resources::kShapeSwitchPicture: return drawShapeSwitch(fonts);
    case resources::kPreviousProgramPicture: return drawArrowButton(false);
    case resources::kNextProgramPicture: return drawArrowButton(true);
    case resources::kLoadPatchPicture: return drawLoadButton(fonts, "1", 26);
    case resources::kSavePicture: return drawSaveButton();
    case resources::kLoadBankPicture: return drawLoadButton(fonts, "64", 32);
    default: return {};
    }
}

// The sizes are in pixels and fitted to the drawings: the shape switch has a window 17 pixels wide
// for its words in small, so a larger size may no longer fit.
Fonts::Fonts(std::span<const std::uint8_t> regular, std::span<const std::uint8_t> bold)
    : label(regular, 10), small(regular, 9), section(bold, 11), digits(bold, 10),
      title(bold, 30, gui::Font::Hinting::Light), subtitle(regular, 9) {}

}  // namespace quelmar::pictures
