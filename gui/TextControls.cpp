/*
 * Draws a value as text and lets the user edit a text in place. A display converts its value
 * afresh at each draw. An edit field keeps its committed text apart from a working copy:
 * beginEditing fills the copy, keys and clicks change it and the caret, and endEditing takes it
 * over or drops it. Drawing while editing updates the scroll offset, which later clicks use to
 * find the character under the pointer.
 */
#include "gui/TextControls.h"

#include "gui/Frame.h"

#include <array>
#include <cstdio>

namespace quelmar::gui {

// ---- ParamDisplay ------------------------------------------------------------------------

ParamDisplay::ParamDisplay(Rect rect, ControlListener* listener, int tag) : Control(rect, listener, tag) {}

void ParamDisplay::setStringConverter(StringConverter converter) {
    converter_ = std::move(converter);
    setDirty();
}

void ParamDisplay::setFont(std::shared_ptr<const Font> font) {
    font_ = std::move(font);
    setDirty();
}

void ParamDisplay::setFontColor(Color c) {
    fontColor_ = c;
    setDirty();
}

void ParamDisplay::setBackColor(Color c) {
    backColor_ = c;
    setDirty();
}

void ParamDisplay::setFrameColor(Color c) {
    frameColor_ = c;
    setDirty();
}

void ParamDisplay::setAlign(Align align) {
    align_ = align;
    setDirty();
}

void ParamDisplay::setTextInset(int pixels) {
    inset_ = pixels;
    setDirty();
}

std::string ParamDisplay::displayText() const {
    // Zero-filled before the call, so a converter that writes nothing gives an empty text.
    std::array<char, kTextCapacity> buffer{};
    if (converter_) {
        converter_(value(), buffer.data());
    } else {
        std::snprintf(buffer.data(), buffer.size(), "%.2f", double(value()));
    }
    // A converter that fills the whole buffer still gives a terminated text, cut to 255
    // characters.
    buffer.back() = '\0';
    return buffer.data();
}

// Paints back to front, so the frame and text lie over the background. Without a font just the box
// is drawn.
void ParamDisplay::drawBox(Canvas& canvas, Color back, Color text, std::string_view content) {
    canvas.fillRect(rect(), back);
    canvas.frameRect(rect(), frameColor_);
    if (font_) canvas.drawText(*font_, content, rect(), text, align_, inset_);
}

void ParamDisplay::draw(Canvas& canvas) { drawBox(canvas, backColor_, fontColor_, displayText()); }

bool ParamDisplay::onMouseDown(const MouseEvent&) { return false; }

// ---- TextEdit ----------------------------------------------------------------------------

TextEdit::TextEdit(Rect rect, ControlListener* listener, int tag, std::string text)
    : ParamDisplay(rect, listener, tag), text_(std::move(text)) {}

void TextEdit::setText(std::string_view text) {
    if (text == text_) return;
    text_ = text;
    // During editing the screen shows edit_, so nothing visible changed; endEditing marks the
    // field dirty later. A commit replaces the text set here.
    if (!editing_) setDirty();
}

void TextEdit::setEditColors(Color back, Color text) {
    editBack_ = back;
    editText_ = text;
    setDirty();
}

void TextEdit::beginEditing() {
    // A second call keeps the running edit, its caret and its scroll offset.
    if (editing_) return;
    editing_ = true;
    edit_ = text_;
    caret_ = edit_.size();
    scroll_ = 0;
    setDirty();
    if (frame()) frame()->setFocus(this);
}

void TextEdit::endEditing(bool commit) {
    if (!editing_) return;
    // Cleared before the focus is given up: should setFocus call onFocusLost, the nested
    // endEditing(true) returns at the guard above instead of committing an edit that Escape is
    // dropping.
    editing_ = false;
    // Focus that has already moved to another control is left alone.
    if (frame() && frame()->focus() == this) frame()->setFocus(nullptr);
    setDirty();
    if (commit) {
        text_ = edit_;
        // Comes last, so the listener finds editing finished and text() updated. It is called even
        // when the text is the same as before.
        reportValueChanged();
    }
}

void TextEdit::onFocusLost() { endEditing(true); }

// Gives the x of the text's left edge and, as a side effect, updates scroll_. content must be
// edit_ while editing, because caret_ indexes its caret positions.
int TextEdit::textLeft(std::string_view content) {
    if (!font()) return rect().left;
    const Rect box = rect();
    const int width = font()->textWidth(content);
    // The extra pixel leaves space for the caret after the last character: a box 100 wide with
    // inset 2 has room 95.
    const int room = box.width() - 2 * textInset() - 1;
    if (!editing_ || width <= room) {
        scroll_ = 0;
        return Canvas::textOrigin(*font(), content, box, align(), textInset()).x;
    }
    // Too long to show whole: left-aligned and scrolled so that the caret stays in view.
    const int caretX = font()->caretPositions(content)[caret_];
    // With room 95 and the caret at 150, scroll_ becomes 55; moving the caret to 0 then brings it
    // back to 0.
    if (caretX - scroll_ > room) scroll_ = caretX - room;
    if (caretX - scroll_ < 0) scroll_ = caretX;
    // After deletions the old offset may exceed the shorter text: a width of 120 allows at most
    // 25.
    scroll_ = std::clamp(scroll_, 0, std::max(0, width - room));
    return box.left + textInset() - scroll_;
}

void TextEdit::draw(Canvas& canvas) {
    if (!editing_) {
        drawBox(canvas, backColor(), fontColor(), text_);
        return;
    }
    const Rect box = rect();
    canvas.fillRect(box, editBack_);
    canvas.frameRect(box, frameColor());
    if (!font()) return;
    const int left = textLeft(edit_);
    // The x follows the scrolling, but the y is the one textOrigin gives, which scrolling does not
    // affect.
    const Point origin{left, Canvas::textOrigin(*font(), edit_, box, align(), textInset()).y};
    canvas.drawText(*font(), edit_, origin, editText_, box);
    const int caretX = left + font()->caretPositions(edit_)[caret_];
    canvas.fillRect({caretX, box.top + 1, caretX + 1, box.bottom - 1}, editText_);
}

std::size_t TextEdit::caretForX(int x) const {
    if (!font()) return edit_.size();
    // The text's left edge as last drawn (or as it would be drawn).
    const Rect box = rect();
    const int width = font()->textWidth(edit_);
    const int room = box.width() - 2 * textInset() - 1;
    // Must match the geometry of textLeft, or clicks land on the wrong character. scroll_ is read
    // but not changed here.
    const int left = width <= room ? Canvas::textOrigin(*font(), edit_, box, align(), textInset()).x
                                   : box.left + textInset() - scroll_;
    const std::vector<int> positions = font()->caretPositions(edit_);
    std::size_t best = 0;
    for (std::size_t i = 1; i < positions.size(); ++i) {
        // Picks the nearest caret position; a tie keeps the earlier one. With left 10 and
        // positions 0, 8, 16, x = 23 gives 2 and x = 22 gives 1.
        if (std::abs(left + positions[i] - x) < std::abs(left + positions[best] - x)) best = i;
    }
    return best;
}

bool TextEdit::onMouseDown(const MouseEvent& event) {
    if (event.button != MouseButton::Left) return false;
    // Must come before caretForX, which measures edit_. In a field already being edited it does
    // nothing, so the click just moves the caret.
    beginEditing();
    caret_ = caretForX(event.where.x);
    setDirty();
    return true;
}

// Keeps caret_ between 0 and edit_.size(). While editing, every key counts as handled, even one
// that changes nothing.
bool TextEdit::onKeyDown(const KeyEvent& event) {
    if (!editing_) return false;
    switch (event.key) {
    case Key::Character: {
        const auto c = static_cast<unsigned char>(event.character);
        // Accepts 32 to 126 and 160 to 255. The unsigned cast matters where char is signed, as
        // Latin-1 letters above 127 would be negative there.
        if (c >= 32 && c != 127 && (c < 128 || c >= 160) && edit_.size() < maxLength_) {
            edit_.insert(caret_, 1, event.character);
            ++caret_;
        }
        break;
    }
    case Key::Backspace:
        // The caret steps back first: at 2 in "abc" this erases index 1, leaving "ac" with the
        // caret at 1.
        if (caret_ > 0) edit_.erase(--caret_, 1);
        break;
    case Key::Delete:
        if (caret_ < edit_.size()) edit_.erase(caret_, 1);
        break;
    case Key::Left:
        if (caret_ > 0) --caret_;
        break;
    case Key::Right:
        if (caret_ < edit_.size()) ++caret_;
        break;
    case Key::Home:
        caret_ = 0;
        break;
    case Key::End:
        caret_ = edit_.size();
        break;
    case Key::Enter:
    case Key::Tab:
        endEditing(true);
        return true;
    case Key::Escape:
        endEditing(false);
        return true;
    case Key::Other:
        break;
    }
    setDirty();
    return true;
}

}  // namespace quelmar::gui
