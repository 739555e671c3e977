#pragma once
// The editor window as data: its size and colours, the pictures with their sizes and frame
// counts, and the 54 controls in creation order with kind, rectangle, pictures, tag, default,
// font, colours and alignment. The picture generator paints the panel from this table and the
// editor builds its window by walking it. Plain data: no toolkit types.

#include <array>
#include <cstdint>

#include "engine/ParameterValues.h"

namespace quelmar::resources {

inline constexpr int kWindowWidth = 672;
inline constexpr int kWindowHeight = 410;

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kPanelBlue{76, 102, 151};
inline constexpr Rgb kTextGrey{200, 200, 200};
inline constexpr Rgb kStatusGrey{127, 127, 127};
inline constexpr Rgb kBlack{0, 0, 0};

// ---- Pictures ----------------------------------------------------------------------------

enum PictureId : int {
    kBackgroundPicture = 213,
    kSliderTrackPicture = 216,
    kSliderHandlePicture = 217,
    kLedPicture = 222,
    kKnobPicture = 226,
    kShapeSwitchPicture = 227,
    kPreviousProgramPicture = 230,
    kNextProgramPicture = 231,
    kLoadPatchPicture = 232,
    kSavePicture = 233,
    kLoadBankPicture = 235,
};

// A picture: `frames` frames of width x (height / frames) stacked vertically, first on top.
struct PictureEntry {
    int id = 0;
    int width = 0;
    int height = 0;
    int frames = 1;
    const char* shows = "";
    constexpr int frameHeight() const { return height / frames; }
};

inline constexpr std::array<PictureEntry, 11> kPictures{{
    {kBackgroundPicture, 672, 410, 1, "the whole panel"},
    {kSliderTrackPicture, 121, 11, 1, "horizontal slider track"},
    {kSliderHandlePicture, 11, 11, 1, "slider handle"},
    {kLedPicture, 16, 32, 2, "LED: off, on"},
    {kKnobPicture, 21, 1932, 92, "knob from minimum to maximum"},
    {kShapeSwitchPicture, 21, 104, 4, "oscillator shape: Dist, Puls, Saw, Sqre"},
    {kPreviousProgramPicture, 19, 38, 2, "left arrow: released, pressed"},
    {kNextProgramPicture, 19, 38, 2, "right arrow: released, pressed"},
    {kLoadPatchPicture, 26, 26, 2, "the digit 1 with an open folder: released, pressed"},
    {kSavePicture, 13, 26, 2, "a disk: released, pressed"},
    {kLoadBankPicture, 32, 26, 2, "the number 64 with an open folder: released, pressed"},
}};

// The picture with the id, or nullptr.
constexpr const PictureEntry* findPicture(int id) {
    for (const PictureEntry& p : kPictures) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

// ---- Controls ----------------------------------------------------------------------------

enum class ControlKind {
    Slider,        // horizontal slider: track picture across the rectangle, handle picture on it
    Knob,          // film-strip knob, 92 frames
    ValueDisplay,  // text of a converter for a value; no listener, never reacts to the mouse
    OnOffButton,   // two-frame LED
    ShapeSwitch,   // four-position horizontal switch
    KickButton,    // action button: reports 1 on press and 0 on release
    TextField,     // editable text
    StatusLine,    // text set by the editor only; ignores the mouse
};

// Which text function a value display uses.
enum class DisplayText {
    None,
    DelayTime,      // seconds, or a note division while its sync parameter is not 0
    Percent,        // whole percent
    FormantType,    // the formant type's name
    ProgramNumber,  // program number 1 to 64, from the program position
};

enum class TextAlign { Left, Center };

// Colours of a text control. Panel: text grey on panel blue, framed in panel blue, so that
// only the text shows on the painted field. Status: status grey on black, framed in black.
enum class TextStyle { None, Panel, Status };

inline constexpr Rgb fontColor(TextStyle s) { return s == TextStyle::Status ? kStatusGrey : kTextGrey; }
inline constexpr Rgb backColor(TextStyle s) { return s == TextStyle::Status ? kBlack : kPanelBlue; }
inline constexpr Rgb frameColor(TextStyle s) { return backColor(s); }

// The toolkit's font indices used by the editor and their em heights in pixels
// (Liberation Sans, metric-compatible with Arial).
inline constexpr int kFont11 = 4;
inline constexpr int kFont10 = 5;
inline constexpr int fontPixelSize(int font) { return font == kFont11 ? 11 : font == kFont10 ? 10 : 0; }

inline constexpr int kNoTag = -1;             // value displays: no listener, toolkit tag 0
inline constexpr int kNoParameter = -1;
inline constexpr int kProgramPosition = -2;  // `shows` of the program-number display

// The tags of the editor's own controls (above the host parameters). A parameter's control
// reports with its ParameterId as the tag.
inline constexpr int kStatusLineTag = kNumParameters;
inline constexpr int kPreviousProgramTag = 65;
inline constexpr int kNextProgramTag = 66;
inline constexpr int kLoadPatchTag = 67;
inline constexpr int kSavePatchTag = 68;
inline constexpr int kLoadBankTag = 69;
inline constexpr int kSaveBankTag = 70;
inline constexpr int kPatchNameTag = 72;
inline constexpr int kFileNameTag = 73;

// A rectangle in window pixels: left and top inclusive, right and bottom exclusive.
struct LayoutRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    constexpr int width() const { return right - left; }
    constexpr int height() const { return bottom - top; }
    constexpr int centerX2() const { return left + right; }  // twice the centre, exact
    constexpr int centerY2() const { return top + bottom; }
    friend constexpr bool operator==(const LayoutRect&, const LayoutRect&) = default;
};

struct ControlEntry {
    ControlKind kind = ControlKind::Knob;
    LayoutRect rect;
    int picture = 0;        // picture id (sliders: the track); 0 for text controls
    int handlePicture = 0;  // sliders: the handle picture
    int tag = kNoTag;       // the tag the control reports with
    int shows = kNoParameter;          // value displays: the parameter shown, or kProgramPosition
    int syncParameter = kNoParameter;  // delay-time displays: the tempo-sync parameter
    bool hasDefault = false;
    float defaultValue = 0.f;  // the value a control-click restores
    DisplayText text = DisplayText::None;
    int font = 0;  // kFont11, kFont10, or 0 for controls without text
    TextStyle style = TextStyle::None;
    TextAlign align = TextAlign::Center;
    int handleMinX = 0;  // sliders: the handle's left edge at value 0 and at value 1
    int handleMaxX = 0;
    bool freeClick = true;  // sliders: a click beside the handle centres it on the pointer
    const char* label = "";  // what the panel shows next to the control
};

namespace detail {

constexpr ControlEntry knob(LayoutRect r, int tag, float defaultValue, const char* label) {
    ControlEntry s;
    s.kind = ControlKind::Knob;
    s.rect = r;
    s.picture = kKnobPicture;
    s.tag = tag;
    s.hasDefault = true;
    s.defaultValue = defaultValue;
    s.label = label;
    return s;
}

constexpr ControlEntry slider(LayoutRect r, int tag, float defaultValue, const char* label, bool freeClick = true) {
    ControlEntry s;
    s.kind = ControlKind::Slider;
    s.rect = r;
    s.picture = kSliderTrackPicture;
    s.handlePicture = kSliderHandlePicture;
    s.tag = tag;
    s.hasDefault = true;
    s.defaultValue = defaultValue;
    s.handleMinX = r.left;
    s.handleMaxX = r.left + 121 - 11;
    s.freeClick = freeClick;
    s.label = label;
    return s;
}

constexpr ControlEntry display(LayoutRect r, int shows, DisplayText text, int font, const char* label,
                              int syncParameter = kNoParameter) {
    ControlEntry s;
    s.kind = ControlKind::ValueDisplay;
    s.rect = r;
    s.shows = shows;
    s.syncParameter = syncParameter;
    s.text = text;
    s.font = font;
    s.style = TextStyle::Panel;
    s.align = TextAlign::Center;
    s.label = label;
    return s;
}

constexpr ControlEntry onOff(LayoutRect r, int tag, const char* label) {
    ControlEntry s;
    s.kind = ControlKind::OnOffButton;
    s.rect = r;
    s.picture = kLedPicture;
    s.tag = tag;
    s.label = label;
    return s;
}

constexpr ControlEntry shapeSwitch(LayoutRect r, int tag, float defaultValue, const char* label) {
    ControlEntry s;
    s.kind = ControlKind::ShapeSwitch;
    s.rect = r;
    s.picture = kShapeSwitchPicture;
    s.tag = tag;
    s.hasDefault = true;
    s.defaultValue = defaultValue;
    s.label = label;
    return s;
}

constexpr ControlEntry kick(LayoutRect r, int picture, int tag, const char* label) {
    ControlEntry s;
    s.kind = ControlKind::KickButton;
    s.rect = r;
    s.picture = picture;
    s.tag = tag;
    s.label = label;
    return s;
}

constexpr ControlEntry textField(LayoutRect r, int tag, TextAlign align, const char* label) {
    ControlEntry s;
    s.kind = ControlKind::TextField;
    s.rect = r;
    s.tag = tag;
    s.font = kFont10;
    s.style = TextStyle::Panel;
    s.align = align;
    s.label = label;
    return s;
}

constexpr ControlEntry statusLine(LayoutRect r, int tag, const char* label) {
    ControlEntry s;
    s.kind = ControlKind::StatusLine;
    s.rect = r;
    s.tag = tag;
    s.font = kFont10;
    s.style = TextStyle::Status;
    s.align = TextAlign::Left;
    s.label = label;
    return s;
}

}  // namespace detail

// The 54 controls in creation order (the order in which the editor adds them to the window).
inline constexpr std::array<ControlEntry, 54> kControlLayout{{
    /*  1 */ detail::slider({69, 304, 190, 315}, kLeftDelayTime, 0.5f, "Left Delay: L Time"),
    /*  2 */ detail::slider({69, 335, 190, 346}, kLeftDelayFeedback, 0.5f, "L Feedback"),
    /*  3 */ detail::slider({69, 362, 190, 373}, kLeftDelayMix, 0.5f, "L Mix"),
    /*  4 */ detail::slider({275, 304, 396, 315}, kRightDelayTime, 0.5f, "Right Delay: R Time"),
    /*  5 */ detail::slider({275, 335, 396, 346}, kRightDelayFeedback, 0.5f, "R Feedback"),
    /*  6 */ detail::slider({275, 362, 396, 373}, kRightDelayMix, 0.5f, "R Mix"),
    /*  7 */ detail::knob({453, 152, 474, 173}, kFormantSustain, 0.5f, "Formant Filter: S"),
    /*  8 */ detail::knob({483, 152, 504, 173}, kFormantRelease, 0.5f, "Formant Filter: R"),
    /*  9 */ detail::display({192, 304, 217, 313}, kLeftDelayTime, DisplayText::DelayTime, kFont11, "(left delay time)", kLeftDelaySync),
    /* 10 */ detail::display({192, 326, 217, 335}, kLeftDelayFeedback, DisplayText::Percent, kFont11, "(left feedback)"),
    /* 11 */ detail::display({192, 348, 217, 357}, kLeftDelayMix, DisplayText::Percent, kFont11, "(left mix)"),
    /* 12 */ detail::display({398, 304, 423, 313}, kRightDelayTime, DisplayText::DelayTime, kFont11, "(right delay time)", kRightDelaySync),
    /* 13 */ detail::display({398, 326, 423, 335}, kRightDelayFeedback, DisplayText::Percent, kFont11, "(right feedback)"),
    /* 14 */ detail::display({398, 348, 423, 357}, kRightDelayMix, DisplayText::Percent, kFont11, "(right mix)"),
    /* 15 */ detail::onOff({219, 300, 235, 316}, kLeftDelaySync, "lock symbol (left delay tempo sync)"),
    /* 16 */ detail::onOff({426, 300, 442, 316}, kRightDelaySync, "lock symbol (right delay tempo sync)"),
    /* 17 */ detail::shapeSwitch({67, 147, 88, 173}, kOsc1Shape, 0.f, "Oscillators: Shape, oscillator 1"),
    /* 18 */ detail::knob({97, 152, 118, 173}, kOsc1Coarse, 0.5f, "Semi, oscillator 1"),
    /* 19 */ detail::knob({127, 152, 148, 173}, kOsc1Fine, 0.5f, "Fine, oscillator 1"),
    /* 20 */ detail::knob({157, 152, 178, 173}, kOsc1Volume, 0.5f, "Volume, oscillator 1"),
    /* 21 */ detail::shapeSwitch({67, 177, 88, 203}, kOsc2Shape, 0.f, "Shape, oscillator 2"),
    /* 22 */ detail::knob({97, 182, 118, 203}, kOsc2Coarse, 0.5f, "Semi, oscillator 2"),
    /* 23 */ detail::knob({127, 182, 148, 203}, kOsc2Fine, 0.5f, "Fine, oscillator 2"),
    /* 24 */ detail::knob({157, 182, 178, 203}, kOsc2Volume, 0.5f, "Volume, oscillator 2"),
    /* 25 */ detail::shapeSwitch({67, 207, 88, 233}, kOsc3Shape, 0.f, "Shape, oscillator 3"),
    /* 26 */ detail::knob({97, 212, 118, 233}, kOsc3Coarse, 0.5f, "Semi, oscillator 3"),
    /* 27 */ detail::knob({127, 212, 148, 233}, kOsc3Fine, 0.5f, "Fine, oscillator 3"),
    /* 28 */ detail::knob({157, 212, 178, 233}, kOsc3Volume, 0.5f, "Volume, oscillator 3"),
    /* 29 */ detail::knob({255, 212, 276, 233}, kPitchModRate, 0.5f, "Mod: Rate"),
    /* 30 */ detail::knob({285, 212, 306, 233}, kPitchModDepth, 0.5f, "Mod: Depth"),
    /* 31 */ detail::knob({564, 126, 585, 147}, kFormantQ, 0.5f, "Q: Amt"),
    /* 32 */ detail::knob({564, 287, 585, 308}, kEnsemble, 0.5f, "Ensemble: Amount"),
    /* 33 */ detail::knob({393, 152, 414, 173}, kFormantAttack, 1.0f, "Formant Filter: A"),
    /* 34 */ detail::knob({423, 152, 444, 173}, kFormantDecay, 0.0f, "Formant Filter: D"),
    /* 35 */ detail::knob({461, 183, 482, 204}, kGlide, 1.0f, "Glide"),
    /* 36 */ detail::onOff({382, 184, 398, 200}, kFormantInvert, "invert symbol (formant envelope invert)"),
    /* 37 */ detail::slider({407, 236, 528, 247}, kFormantType, 0.0f, "Formant Type", /*freeClick=*/false),
    /* 38 */ detail::knob({401, 183, 422, 204}, kFormantAmount, 0.5f, "Amt (formant envelope amount)"),
    /* 39 */ detail::knob({226, 152, 247, 173}, kAmpAttack, 0.0f, "Amp Envelope: A"),
    /* 40 */ detail::knob({256, 152, 277, 173}, kAmpDecay, 1.0f, "Amp Envelope: D"),
    /* 41 */ detail::knob({286, 152, 307, 173}, kAmpSustain, 1.0f, "Amp Envelope: S"),
    /* 42 */ detail::knob({316, 152, 337, 173}, kAmpRelease, 0.0f, "Amp Envelope: R"),
    /* 43 */ detail::display({394, 217, 535, 228}, kFormantType, DisplayText::FormantType, kFont10, "(formant type name)"),
    /* 44 */ detail::knob({571, 42, 592, 63}, kVolume, 0.5f, "Vol"),
    /* 45 */ detail::statusLine({55, 395, 516, 408}, kStatusLineTag, "(bottom strip)"),
    /* 46 */ detail::kick({242, 76, 261, 95}, kPreviousProgramPicture, kPreviousProgramTag, "left arrow: previous program"),
    /* 47 */ detail::kick({292, 76, 311, 95}, kNextProgramPicture, kNextProgramTag, "right arrow: next program"),
    /* 48 */ detail::kick({462, 354, 488, 367}, kLoadPatchPicture, kLoadPatchTag, "Load / Save: load patch"),
    /* 49 */ detail::kick({490, 354, 503, 367}, kSavePicture, kSavePatchTag, "Load / Save: save patch"),
    /* 50 */ detail::kick({550, 354, 582, 367}, kLoadBankPicture, kLoadBankTag, "Load / Save: load bank"),
    /* 51 */ detail::kick({584, 354, 597, 367}, kSavePicture, kSaveBankTag, "Load / Save: save bank"),
    /* 52 */ detail::textField({387, 76, 527, 87}, kFileNameTag, TextAlign::Left, "Filename"),
    /* 53 */ detail::display({271, 76, 284, 85}, kProgramPosition, DisplayText::ProgramNumber, kFont10,
                             "(program number, between the arrows)"),
    /* 54 */ detail::textField({153, 76, 231, 87}, kPatchNameTag, TextAlign::Center, "Patch"),
}};

// Row number (1-based, as in the list above) of the control with the tag, or 0.
constexpr int rowOfTag(int tag) {
    for (std::size_t i = 0; i < kControlLayout.size(); ++i) {
        if (kControlLayout[i].tag == tag) return int(i) + 1;
    }
    return 0;
}

// The control of a row (1-based).
constexpr const ControlEntry& row(int number) { return kControlLayout[std::size_t(number - 1)]; }

}  // namespace quelmar::resources
