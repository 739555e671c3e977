/*
 * Compares two fonts through their accessors and reports differences as test failures labelled
 * with the caller's text, one for each differing metric or glyph but a single count for the 65,536
 * kerning pairs.
 */
#pragma once
// Test helper: two fonts are the same when every metric, glyph mask and kerning pair is.

#include "gui/Font.h"

#include <gtest/gtest.h>

#include <string>

namespace quelmar::test {

inline void expectSameFont(const gui::Font& a, const gui::Font& b, const std::string& what) {
    // A mismatch here ends only this function, and the calling test goes on. Two invalid fonts
    // pass this line and are still compared in full, like two valid ones.
    ASSERT_EQ(a.isValid(), b.isValid()) << what;
    EXPECT_EQ(a.pixelSize(), b.pixelSize()) << what;
    EXPECT_EQ(a.ascent(), b.ascent()) << what;
    EXPECT_EQ(a.descent(), b.descent()) << what;
    EXPECT_EQ(a.capHeight(), b.capHeight()) << what;
    for (int c = 0; c < 256; ++c) {
        const gui::Font::Glyph& x = a.glyph(static_cast<unsigned char>(c));
        const gui::Font::Glyph& y = b.glyph(static_cast<unsigned char>(c));
        EXPECT_TRUE(x.left == y.left && x.top == y.top && x.width == y.width && x.height == y.height &&
                    x.advance64 == y.advance64 && x.coverage == y.coverage)
            << what << ": glyph " << c;
    }
    int differentPairs = 0;
    for (int l = 0; l < 256; ++l)
        for (int r = 0; r < 256; ++r)
            differentPairs += a.kerning64(static_cast<unsigned char>(l), static_cast<unsigned char>(r)) !=
                              b.kerning64(static_cast<unsigned char>(l), static_cast<unsigned char>(r));
    EXPECT_EQ(differentPairs, 0) << what << ": kerning";
}

}  // namespace quelmar::test
