// White space as the Unicode White_Space property has it, decoded here
// strictly from UTF-8 on its own, so that the fuzz targets' models do not
// share the program's code that they check.
#ifndef KBCYCLE_FUZZ_WHITE_SPACE_MODEL_H_
#define KBCYCLE_FUZZ_WHITE_SPACE_MODEL_H_

#include <cstddef>
#include <string_view>

// The code point at text[pos] and its length in bytes; a byte that does not
// begin well-formed UTF-8 is one character, 0xFFFFFFFF.
inline std::size_t decode(std::string_view text, std::size_t pos, char32_t& codePoint) {
    const auto byte = [&](std::size_t i) {
        return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0U;
    };
    const auto continuation = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
        return byte(i) >= low && byte(i) <= high;
    };
    const unsigned b0 = byte(0);
    codePoint = 0xFFFFFFFF;
    if (b0 < 0x80) {
        codePoint = b0;
        return 1;
    }
    std::size_t length = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF && continuation(1)) {
        length = 2;
    } else if ((b0 == 0xE0 && continuation(1, 0xA0) && continuation(2)) ||
               (b0 >= 0xE1 && b0 <= 0xEC && continuation(1) && continuation(2)) ||
               (b0 == 0xED && continuation(1, 0x80, 0x9F) && continuation(2)) ||
               (b0 >= 0xEE && b0 <= 0xEF && continuation(1) && continuation(2))) {
        length = 3;
    } else if ((b0 == 0xF0 && continuation(1, 0x90) && continuation(2) && continuation(3)) ||
               (b0 >= 0xF1 && b0 <= 0xF3 && continuation(1) && continuation(2) &&
                continuation(3)) ||
               (b0 == 0xF4 && continuation(1, 0x80, 0x8F) && continuation(2) && continuation(3))) {
        length = 4;
    } else {
        return 1;
    }
    const unsigned leadBits = length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07;
    char32_t value = b0 & leadBits;
    for (std::size_t i = 1; i < length; ++i) {
        value = (value << 6) | (byte(i) & 0x3F);
    }
    codePoint = value;
    return length;
}

inline bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

#endif  // KBCYCLE_FUZZ_WHITE_SPACE_MODEL_H_
