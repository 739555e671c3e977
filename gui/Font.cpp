// The platform-free side of Font: measuring text, and baking the glyphs into bytes and back.

#include "gui/Font.h"

#include <cstring>

namespace quelmar::gui {

namespace {

// Baked form, all integers little-endian:
//   "QFNT" 1                                      magic and version
//   i32 pixelSize ascent descent capHeight
//   256 x { i32 left top width height advance64; width * height coverage bytes }
//   u32 pairCount; pairCount x { u8 left; u8 right; i16 kerning64 }   (non-zero pairs only)
constexpr char kMagic[4] = {'Q', 'F', 'N', 'T'};
// Written right after the magic bytes by toBakedData; fromBakedData refuses data carrying another
// number.
constexpr std::uint8_t kVersion = 1;
// Upper bound for a glyph's width and height when reading, so one mask takes at most 1024 x 1024
// bytes.
constexpr int kMaxGlyphSide = 1024;

void putU8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
void putI32(std::vector<std::uint8_t>& out, std::int32_t v) {
    // Going through unsigned gives negative numbers their two's complement bytes: -2 is written as
    // FE FF FF FF.
    const auto u = static_cast<std::uint32_t>(v);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(std::uint8_t(u >> shift));
}

// Reads the baked bytes front to back; any read past the end fails the reader for good.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
    bool ok() const { return ok_; }
    bool atEnd() const { return position_ == data_.size(); }
    std::span<const std::uint8_t> take(std::size_t count) {
        // Comparing with the bytes left, not with position_ + count, keeps a huge count from
        // overflowing the sum. The position never passes the size, so the subtraction can't wrap.
        if (!ok_ || data_.size() - position_ < count) {
            ok_ = false;
            return {};
        }
        const auto part = data_.subspan(position_, count);
        position_ += count;
        return part;
    }
    std::uint8_t u8() {
        const auto b = take(1);
        // A failed read yields 0, just like a real zero byte; only ok() tells them apart. Callers
        // may therefore read several fields and check once afterwards.
        return b.empty() ? 0 : b[0];
    }
    std::uint32_t u32() {
        const auto b = take(4);
        if (b.empty()) return 0;
        return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::int16_t i16() {
        const auto b = take(2);
        if (b.empty()) return 0;
        // The two bytes are joined as an int, cut to 16 bits and then taken as signed: FE FF
        // becomes 0xFFFE, which is -2.
        return static_cast<std::int16_t>(std::uint16_t(b[0] | b[1] << 8));
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

}  // namespace

std::vector<std::uint8_t> Font::toBakedData() const {
    if (!valid_) return {};
    std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
    putU8(out, kVersion);
    for (int v : {pixelSize_, ascent_, descent_, capHeight_}) putI32(out, v);
    for (const Glyph& g : glyphs_) {
        for (int v : {g.left, g.top, g.width, g.height, g.advance64}) putI32(out, v);
        out.insert(out.end(), g.coverage.begin(), g.coverage.end());
    }
    // Collected separately because the pair count has to precede the pairs in the output.
    std::vector<std::uint8_t> pairs;
    std::uint32_t pairCount = 0;
    for (std::size_t i = 0; i < kerning_.size(); ++i) {
        if (kerning_[i] == 0) continue;
        ++pairCount;
        // The index is left x 256 + right, so its high byte is the left character: 16706 is 65 x
        // 256 + 66, the pair 'A', 'B'.
        putU8(pairs, std::uint8_t(i >> 8));
        putU8(pairs, std::uint8_t(i & 0xff));
        const auto k = static_cast<std::uint16_t>(kerning_[i]);
        putU8(pairs, std::uint8_t(k & 0xff));
        putU8(pairs, std::uint8_t(k >> 8));
    }
    putI32(out, static_cast<std::int32_t>(pairCount));
    out.insert(out.end(), pairs.begin(), pairs.end());
    return out;
}

// Fills a local Font and sets valid_ only after the last check, so every failure returns a fresh,
// invalid Font instead of a half-read one.
Font Font::fromBakedData(std::span<const std::uint8_t> data) {
    Font font;
    Reader in(data);
    const auto magic = in.take(sizeof kMagic);
    // ok() is tested first because a failed take returns an empty span, which memcmp must not
    // read. The version byte is consumed only if the magic matched.
    if (!in.ok() || std::memcmp(magic.data(), kMagic, sizeof kMagic) != 0 || in.u8() != kVersion) return Font();
    font.pixelSize_ = in.i32();
    font.ascent_ = in.i32();
    font.descent_ = in.i32();
    font.capHeight_ = in.i32();
    for (Glyph& g : font.glyphs_) {
        g.left = in.i32();
        g.top = in.i32();
        g.width = in.i32();
        g.height = in.i32();
        g.advance64 = in.i32();
        // Must come before the product below: a negative side would turn into an enormous size_t.
        // Zero sides are accepted and give an empty mask.
        if (!in.ok() || g.width < 0 || g.height < 0 || g.width > kMaxGlyphSide || g.height > kMaxGlyphSide)
            return Font();
        const auto coverage = in.take(std::size_t(g.width) * std::size_t(g.height));
        g.coverage.assign(coverage.begin(), coverage.end());
    }
    const std::uint32_t pairCount = in.u32();
    // There are only 65536 distinct pairs, so a larger count is refused before the loop runs.
    if (!in.ok() || pairCount > 256u * 256u) return Font();
    // Without pairs the table stays empty, which kerning64 answers with 0.
    if (pairCount > 0) font.kerning_.assign(256 * 256, 0);
    for (std::uint32_t i = 0; i < pairCount; ++i) {
        const std::size_t left = in.u8();
        const std::size_t right = in.u8();
        // Two bytes give at most 255 x 256 + 255 = 65535, the table's last index. If a pair occurs
        // twice, the later one wins.
        font.kerning_[left * 256 + right] = in.i16();
    }
    // Catches a read that failed inside the pair loop, and also refuses surplus bytes after the
    // last pair.
    if (!in.ok() || !in.atEnd() || font.pixelSize_ < 1) return Font();
    font.valid_ = true;
    return font;
}

int Font::kerning64(unsigned char left, unsigned char right) const {
    if (kerning_.empty()) return 0;
    return kerning_[std::size_t(left) * 256 + right];
}

std::vector<int> Font::caretPositions(std::string_view text) const {
    std::vector<int> positions;
    positions.reserve(text.size() + 1);
    // The pen stays in 1/64 pixel and only the stored positions are rounded, so rounding errors
    // don't add up. Two advances of 100 without kerning give 0, 2 and 3; adding rounded advances
    // would end at 4.
    int pen64 = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Applied before the position is stored, so kerning shifts the right-hand character of the
        // pair itself.
        if (i > 0) pen64 += kerning64(static_cast<unsigned char>(text[i - 1]), c);
        positions.push_back((pen64 + 32) >> 6);
        pen64 += glyphs_[c].advance64;
    }
    positions.push_back((pen64 + 32) >> 6);
    return positions;
}

// The list always ends with the end position, so back() has an element even for empty text, whose
// width is 0.
int Font::textWidth(std::string_view text) const { return caretPositions(text).back(); }

}  // namespace quelmar::gui
