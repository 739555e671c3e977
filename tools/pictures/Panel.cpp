// The background picture: the whole panel with its title, sections, labels, scales and the
// fields of the text controls. Positions come from the control layout, so that every label
// sits where its control is.

#include "tools/pictures/Drawings.h"
#include "tools/pictures/Painter.h"

#include "gui/Controls.h"
#include "resources/ControlLayout.h"

#include <cmath>
#include <numbers>

namespace quelmar::pictures {

namespace {

using resources::ControlKind;
using resources::LayoutRect;
using resources::row;

const Rgba kPanel = rgb(resources::kPanelBlue.r, resources::kPanelBlue.g, resources::kPanelBlue.b);
const Rgba kLettering = rgb(resources::kTextGrey.r, resources::kTextGrey.g, resources::kTextGrey.b);
const Rgba kTitleLettering = rgb(232, 236, 244);
const Rgba kEngraveDark = rgb(40, 56, 92);
const Rgba kEngraveLight = rgb(126, 150, 194);
const Rgba kScale = rgb(186, 198, 222, 0.85f);

float centreX(const LayoutRect& r) { return float(r.left + r.right) * 0.5f; }
float centreY(const LayoutRect& r) { return float(r.top + r.bottom) * 0.5f; }

Shape outline(float l, float t, float r, float b, float radius) {
    return subtract(box(l, t, r, b, radius), box(l + 1.f, t + 1.f, r - 1.f, b - 1.f, std::max(radius - 1.f, 0.f)));
}

// A groove cut into the panel: a dark line with a light line just below and right of it.
// `gapFrom`..`gapTo` leaves the top edge open for a title.
void groove(Painter& p, float l, float t, float r, float b, float radius, float gapFrom = 0.f, float gapTo = 0.f) {
    Shape dark = outline(l, t, r, b, radius);
    Shape light = outline(l + 1.f, t + 1.f, r + 1.f, b + 1.f, radius);
    if (gapTo > gapFrom) {
        dark = subtract(std::move(dark), box(gapFrom, t - 2.f, gapTo, t + 3.f));
        light = subtract(std::move(light), box(gapFrom, t - 2.f, gapTo, t + 3.f));
    }
    p.fill(light, kEngraveLight);
    p.fill(dark, kEngraveDark);
}

// A section: a grooved frame with its title set into the top edge.
void section(Painter& p, const Fonts& fonts, int l, int t, int r, int b, std::string_view title) {
    const float textLeft = float(l) + 9.f;
    const float width = float(fonts.section.textWidth(title));
    groove(p, float(l), float(t), float(r), float(b), 4.f, textLeft - 4.f, textLeft + width + 4.f);
    p.textAt(fonts.section, title, textLeft, float(t) + 1.f, gui::Align::Left, kTitleLettering);
}

// The sunken frame around a text control's rectangle: the control fills the inside itself.
void field(Painter& p, const LayoutRect& r, Rgba inside) {
    const float l = float(r.left), t = float(r.top), rt = float(r.right), b = float(r.bottom);
    p.fill(box(l - 2.f, t - 2.f, rt + 2.f, b + 2.f, 1.5f), kEngraveLight);
    p.fill(box(l - 2.f, t - 2.f, rt + 1.f, b + 1.f, 1.5f), kEngraveDark);
    p.fill(box(l - 1.f, t - 1.f, rt + 1.f, b + 1.f, 0.5f), rgb(30, 42, 70));
    p.fill(box(l, t, rt, b), inside);
}

// The scale around a knob: a tick at every tenth of its travel.
void knobScale(Painter& p, const LayoutRect& r) {
    const float cx = centreX(r);
    const float cy = centreY(r);
    for (int k = 0; k <= 10; ++k) {
        const float angle =
            (gui::AnimKnob::kStartAngle + gui::AnimKnob::kSweep * float(k) / 10.f) * std::numbers::pi_v<float> / 180.f;
        const float dx = std::sin(angle);
        const float dy = -std::cos(angle);
        const bool end = k == 0 || k == 10 || k == 5;
        const float outer = end ? 13.6f : 12.9f;
        p.fill(segment(cx + dx * 11.6f, cy + dy * 11.6f, cx + dx * outer, cy + dy * outer, 0.5f), kScale);
    }
}

void labelAbove(Painter& p, const Fonts& fonts, int rowNumber, std::string_view text, float lift = 11.f) {
    const LayoutRect& r = row(rowNumber).rect;
    p.textAt(fonts.label, text, centreX(r), float(r.top) - lift, gui::Align::Center, kLettering);
}

void labelBelow(Painter& p, const Fonts& fonts, int rowNumber, std::string_view text, float drop = 6.5f) {
    const LayoutRect& r = row(rowNumber).rect;
    p.textAt(fonts.label, text, centreX(r), float(r.bottom) + drop, gui::Align::Center, kLettering);
}

void labelRight(Painter& p, const Fonts& fonts, int rowNumber, std::string_view text, float gap = 4.f) {
    const LayoutRect& r = row(rowNumber).rect;
    p.textAt(fonts.label, text, float(r.right) + gap, centreY(r), gui::Align::Left, kLettering);
}

void labelLeft(Painter& p, const Fonts& fonts, int rowNumber, std::string_view text, float gap = 4.f) {
    const LayoutRect& r = row(rowNumber).rect;
    p.textAt(fonts.label, text, float(r.left) - gap, centreY(r), gui::Align::Right, kLettering);
}

// A padlock, the sign of tempo sync, centred at (cx, cy).
void lockSymbol(Painter& p, float cx, float cy) {
    p.fill(subtract(ring(cx, cy - 2.2f, 2.4f, 0.75f), box(cx - 4.f, cy - 2.2f, cx + 4.f, cy + 3.f)), kLettering);
    p.fill(box(cx - 2.4f - 0.75f, cy - 2.4f, cx - 1.65f, cy - 0.5f), kLettering);
    p.fill(box(cx + 1.65f, cy - 2.4f, cx + 2.4f + 0.75f, cy - 0.5f), kLettering);
    p.fill(box(cx - 3.6f, cy - 0.8f, cx + 3.6f, cy + 4.2f, 0.8f), kLettering);
    p.fill(box(cx - 0.5f, cy + 0.6f, cx + 0.5f, cy + 2.6f, 0.4f), kPanel);
}

// Two opposed arrows, the sign of inversion, centred at (cx, cy).
void invertSymbol(Painter& p, float cx, float cy) {
    const float l = cx - 3.f;
    const float r = cx + 3.f;
    p.fill(segment(l, cy - 3.5f, l, cy + 2.f, 0.6f), kLettering);
    p.fill(polygon({{l, cy + 4.5f}, {l - 2.2f, cy + 1.2f}, {l + 2.2f, cy + 1.2f}}), kLettering);
    p.fill(segment(r, cy + 3.5f, r, cy - 2.f, 0.6f), kLettering);
    p.fill(polygon({{r, cy - 4.5f}, {r - 2.2f, cy - 1.2f}, {r + 2.2f, cy - 1.2f}}), kLettering);
}

// A slotted screw head at (cx, cy).
void screw(Painter& p, float cx, float cy, float slantDegrees) {
    p.fill(circle(cx, cy + 0.5f, 4.4f), rgb(20, 28, 46, 0.6f), 1.5f);
    p.fill(circle(cx, cy, 3.9f), linear(cx - 3.f, cy - 3.f, rgb(206, 212, 224), cx + 3.f, cy + 3.f, rgb(98, 106, 124)));
    const float a = slantDegrees * std::numbers::pi_v<float> / 180.f;
    const float dx = std::cos(a) * 2.9f;
    const float dy = std::sin(a) * 2.9f;
    p.fill(segment(cx - dx, cy - dy, cx + dx, cy + dy, 0.55f), rgb(52, 58, 72));
}

}  // namespace

gui::PixelBuffer drawBackground(const Fonts& fonts) {
    using resources::kWindowHeight;
    using resources::kWindowWidth;
    gui::PixelBuffer out(kWindowWidth, kWindowHeight, toColor(kPanel).argb());
    Painter p(out);
    const float w = float(kWindowWidth);
    const float h = float(kWindowHeight);

    // The panel's edge: a bevel, light on top and left, dark at the bottom and right.
    p.fill(box(0.f, 0.f, w, 1.f), rgb(150, 172, 212));
    p.fill(box(0.f, 0.f, 1.f, h), rgb(132, 154, 196));
    p.fill(box(w - 1.f, 0.f, w, h), rgb(30, 42, 70));

    // Title block.
    p.text(fonts.title, "Quelmar", 45, 48, rgb(18, 28, 52, 0.55f));
    p.text(fonts.title, "Quelmar", 44, 47, kTitleLettering);
    p.spacedText(fonts.subtitle, "FORMANT SYNTHESIZER", 46, 62, 2, rgb(176, 194, 226));

    // Sections.
    section(p, fonts, 44, 110, 196, 245, "Oscillators");
    section(p, fonts, 204, 110, 348, 182, "Amp Envelope");
    section(p, fonts, 204, 190, 348, 245, "Mod");
    // The formant filter and its Q share one frame, parted by a groove.
    section(p, fonts, 356, 110, 609, 266, "Formant Filter");
    {
        const float divider = 541.f;
        const float qCentre = centreX(row(31).rect);
        const float qWidth = float(fonts.section.textWidth("Q"));
        p.fill(box(qCentre - qWidth * 0.5f - 4.f, 108.f, qCentre + qWidth * 0.5f + 4.f, 113.f), kPanel);
        p.textAt(fonts.section, "Q", qCentre, 111.f, gui::Align::Center, kTitleLettering);
        p.fill(box(divider + 1.f, 111.f, divider + 2.f, 266.f), kEngraveLight);
        p.fill(box(divider, 110.f, divider + 1.f, 265.f), kEngraveDark);
    }
    // The main volume in a plate of its own.
    groove(p, 540.f, 28.f, 609.f, 76.f, 4.f);
    section(p, fonts, 540, 274, 609, 328, "Ensemble");
    section(p, fonts, 44, 274, 242, 384, "Left Delay");
    section(p, fonts, 250, 274, 449, 384, "Right Delay");
    section(p, fonts, 456, 336, 609, 384, "Load / Save");

    // Scales around every knob.
    for (const resources::ControlEntry& c : resources::kControlLayout) {
        if (c.kind == ControlKind::Knob) knobScale(p, c.rect);
    }

    // Oscillators: the column heads over the first row, the oscillator numbers before each row.
    labelAbove(p, fonts, 17, "Shape", 11.f - 5.f);
    labelAbove(p, fonts, 18, "Semi");
    labelAbove(p, fonts, 19, "Fine");
    labelAbove(p, fonts, 20, "Volume");
    labelLeft(p, fonts, 17, "1", 5.f);
    labelLeft(p, fonts, 21, "2", 5.f);
    labelLeft(p, fonts, 25, "3", 5.f);

    // Amp envelope and modulation.
    labelAbove(p, fonts, 39, "A");
    labelAbove(p, fonts, 40, "D");
    labelAbove(p, fonts, 41, "S");
    labelAbove(p, fonts, 42, "R");
    labelAbove(p, fonts, 29, "Rate");
    labelAbove(p, fonts, 30, "Depth");

    // Formant filter: its envelope, the envelope amount with the invert switch, glide, type.
    labelAbove(p, fonts, 33, "A");
    labelAbove(p, fonts, 34, "D");
    labelAbove(p, fonts, 7, "S");
    labelAbove(p, fonts, 8, "R");
    labelRight(p, fonts, 38, "Amt");
    labelRight(p, fonts, 35, "Glide");
    invertSymbol(p, float(row(36).rect.left) - 8.f, centreY(row(36).rect));
    labelBelow(p, fonts, 37, "Formant Type", 7.f);

    // Q, ensemble, volume.
    labelBelow(p, fonts, 31, "Amt");
    labelBelow(p, fonts, 32, "Amount");
    labelLeft(p, fonts, 44, "Vol", 6.f);

    // Delays: each slider's name above it, the tempo lock above its switch.
    p.textAt(fonts.label, "L Time", float(row(1).rect.left), float(row(1).rect.top) - 7.f, gui::Align::Left, kLettering);
    p.textAt(fonts.label, "L Feedback", float(row(2).rect.left), centreY(row(10).rect), gui::Align::Left, kLettering);
    p.textAt(fonts.label, "L Mix", float(row(3).rect.left), centreY(row(11).rect), gui::Align::Left, kLettering);
    p.textAt(fonts.label, "R Time", float(row(4).rect.left), float(row(4).rect.top) - 7.f, gui::Align::Left, kLettering);
    p.textAt(fonts.label, "R Feedback", float(row(5).rect.left), centreY(row(13).rect), gui::Align::Left, kLettering);
    p.textAt(fonts.label, "R Mix", float(row(6).rect.left), centreY(row(14).rect), gui::Align::Left, kLettering);
    lockSymbol(p, centreX(row(15).rect), float(row(15).rect.top) - 7.f);
    lockSymbol(p, centreX(row(16).rect), float(row(16).rect.top) - 7.f);

    // Program row: patch name, program stepping, file name.
    labelLeft(p, fonts, 54, "Patch", 6.f);
    labelLeft(p, fonts, 52, "Filename", 6.f);
    p.textAt(fonts.label, "Program", (centreX(row(46).rect) + centreX(row(47).rect)) * 0.5f, 68.f, gui::Align::Center,
             kLettering);

    // Load / Save: what each pair of buttons works on.
    p.textAt(fonts.label, "Patch", (float(row(48).rect.left) + float(row(49).rect.right)) * 0.5f,
             float(row(48).rect.bottom) + 7.f, gui::Align::Center, kLettering);
    p.textAt(fonts.label, "Bank", (float(row(50).rect.left) + float(row(51).rect.right)) * 0.5f,
             float(row(50).rect.bottom) + 7.f, gui::Align::Center, kLettering);

    // The bottom strip that holds the status line.
    p.fill(box(0.f, 389.f, w, h), rgb(44, 60, 96));
    p.fill(box(0.f, 389.f, w, 390.f), rgb(28, 40, 66));
    p.fill(box(0.f, 390.f, w, 391.f), rgb(104, 128, 172));

    // Fields of the text controls, filled as the controls fill themselves.
    for (const resources::ControlEntry& c : resources::kControlLayout) {
        if (c.kind == ControlKind::ValueDisplay || c.kind == ControlKind::TextField || c.kind == ControlKind::StatusLine) {
            const resources::Rgb back = resources::backColor(c.style);
            field(p, c.rect, rgb(back.r, back.g, back.b));
        }
    }

    screw(p, 12.f, 12.f, 30.f);
    screw(p, w - 12.f, 12.f, -20.f);
    screw(p, 12.f, 399.5f, 75.f);
    screw(p, w - 12.f, 399.5f, 10.f);
    return out;
}

}  // namespace quelmar::pictures
