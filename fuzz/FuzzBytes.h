#pragma once
// Reads a fuzzer's input as a stream of typed values. Past the end every read gives zero, so a
// short input is still a complete (if dull) script; nothing ever reads outside the span.
#include <cstdint>
#include <cstring>
#include <span>

namespace quelmar::fuzz {

class FuzzBytes {
public:
    explicit FuzzBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    std::size_t remaining() const { return bytes_.size() - position_; }
    bool empty() const { return remaining() == 0; }

    uint8_t u8() { return position_ < bytes_.size() ? bytes_[position_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }

    // Raw bit patterns: every float and double there is, NaNs, infinities and denormals included.
    float f32() {
        const uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    double f64() {
        const uint64_t bits = static_cast<uint64_t>(u32()) | static_cast<uint64_t>(u32()) << 32;
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // The next count bytes (fewer at the end of the input).
    std::span<const uint8_t> take(std::size_t count) {
        if (count > remaining()) count = remaining();
        const auto part = bytes_.subspan(position_, count);
        position_ += count;
        return part;
    }

private:
    std::span<const uint8_t> bytes_;
    std::size_t position_ = 0;
};

}  // namespace quelmar::fuzz
