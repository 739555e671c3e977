#pragma once
// The text controls: a value display with a converter function and an editable text field.

#include "gui/Control.h"
#include "gui/Font.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quelmar::gui {

// Writes the text for a value into a zero-filled buffer of ParamDisplay::kTextCapacity bytes,
// zero-terminated. Writing nothing leaves the text empty.
using StringConverter = std::function<void(float value, char* text)>;

// Shows a value as text: fills its rectangle with the back colour, frames it with the frame
// colour and writes the converter's text for the value in its font, font colour and alignment,
// clipped to the rectangle. Without a converter the value is shown with two decimals. A display
// does not react to the mouse unless a derived class makes it.
class ParamDisplay : public Control {
public:
    static constexpr std::size_t kTextCapacity = 256;

    explicit ParamDisplay(Rect rect, ControlListener* listener = nullptr, int tag = 0);

    // The converter is called whenever the display draws; setting it marks the display dirty.
    void setStringConverter(StringConverter converter);
    void setFont(std::shared_ptr<const Font> font);
    void setFontColor(Color c);
    void setBackColor(Color c);
    void setFrameColor(Color c);
    void setAlign(Align align);
    // Distance of left- or right-aligned text from the edge, in pixels (default 2).
    void setTextInset(int pixels);

    const std::shared_ptr<const Font>& font() const { return font_; }
    Color fontColor() const { return fontColor_; }
    Color backColor() const { return backColor_; }
    Color frameColor() const { return frameColor_; }
    Align align() const { return align_; }

    // The text the display shows now.
    virtual std::string displayText() const;

    void draw(Canvas& canvas) override;
    bool onMouseDown(const MouseEvent& event) override;

protected:
    void drawBox(Canvas& canvas, Color back, Color text, std::string_view content);
    int textInset() const { return inset_; }

private:
    StringConverter converter_;
    std::shared_ptr<const Font> font_;
    Color fontColor_{255, 255, 255};
    Color backColor_{0, 0, 0};
    Color frameColor_{0, 0, 0};
    Align align_ = Align::Center;
    int inset_ = 2;
};

// A text field drawn like a ParamDisplay with its own text instead of a value. A click starts
// editing in place (the field takes the keyboard focus of the frame): printable characters are
// inserted at the caret; backspace, delete, left, right, home and end work as usual. Enter (or
// tab, or losing the focus) ends editing: the field takes the edited text and reports to its
// listener, with its value unchanged. Escape ends editing and keeps the old text, without a
// report. A field whose mouse is disabled (Control::setMouseEnabled(false)) cannot be edited
// by the user; code still sets its text.
class TextEdit : public ParamDisplay {
public:
    TextEdit(Rect rect, ControlListener* listener, int tag, std::string text = {});

    // Sets the text; while the user edits, the edit goes on and this text is what Escape
    // restores.
    void setText(std::string_view text);
    const std::string& text() const { return text_; }
    // Longest text the user can type, in characters (default 255).
    void setMaxLength(std::size_t characters) { maxLength_ = characters; }

    bool isEditing() const { return editing_; }
    // The text being edited and the caret's position in it (characters before the caret).
    const std::string& editText() const { return edit_; }
    std::size_t caret() const { return caret_; }
    // Starts editing with the caret at the end, as a click would.
    void beginEditing();
    // Ends editing: with commit the field takes the edited text and reports; without, it
    // keeps its text and does not report.
    void endEditing(bool commit);
    // Colours of the field while it is being edited (default black on white).
    void setEditColors(Color back, Color text);

    std::string displayText() const override { return editing_ ? edit_ : text_; }
    void draw(Canvas& canvas) override;
    bool onMouseDown(const MouseEvent& event) override;
    bool onKeyDown(const KeyEvent& event) override;
    void onFocusLost() override;

private:
    std::size_t caretForX(int x) const;
    int textLeft(std::string_view content);

    std::string text_;
    std::string edit_;
    std::size_t caret_ = 0;
    std::size_t maxLength_ = 255;
    bool editing_ = false;
    int scroll_ = 0;
    Color editBack_{255, 255, 255};
    Color editText_{0, 0, 0};
};

}  // namespace quelmar::gui
