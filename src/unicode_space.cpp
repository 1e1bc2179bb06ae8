#include "unicode_space.h"

namespace {

unsigned char byteAt(std::string_view text, std::size_t pos) {
    return pos < text.size() ? static_cast<unsigned char>(text[pos]) : 0;
}

// Every white-space code point is a fixed, well-formed byte sequence that
// begins with a lead byte, so matching those bytes at a position is the same as
// strict decoding: no sequence can match inside another character.
// The byte length of the white-space character that starts at `pos`, or 0
// when the character there is not white space.
std::size_t spaceLengthAt(std::string_view text, std::size_t pos) {
    const unsigned char b0 = byteAt(text, pos);
    const unsigned char b1 = byteAt(text, pos + 1);
    const unsigned char b2 = byteAt(text, pos + 2);
    switch (b0) {
        case 0x09:  // TAB, LF, VT, FF, CR
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
            return 1;
        case 0xC2:  // U+0085, U+00A0
            return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;
        case 0xE1:  // U+1680
            return b1 == 0x9A && b2 == 0x80 ? 3 : 0;
        case 0xE2:
            if (b1 == 0x80) {  // U+2000..U+200A, U+2028, U+2029, U+202F
                return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
            }
            return b1 == 0x81 && b2 == 0x9F ? 3 : 0;  // U+205F
        case 0xE3:                                    // U+3000
            return b1 == 0x80 && b2 == 0x80 ? 3 : 0;
        default:
            return 0;
    }
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
    std::size_t begin = 0;
    while (std::size_t length = spaceLengthAt(text, begin)) {
        begin += length;
    }
    // Scanning forward keeps the decoding in step with the characters; a
    // backward scan could misread the tail of a multi-byte character.
    std::size_t end = begin;
    std::size_t pos = begin;
    while (pos < text.size()) {
        if (std::size_t length = spaceLengthAt(text, pos)) {
            pos += length;
        } else {
            ++pos;
            end = pos;
        }
    }
    return text.substr(begin, end - begin);
}

std::string_view nextField(std::string_view text, std::size_t& pos) {
    while (std::size_t length = spaceLengthAt(text, pos)) {
        pos += length;
    }
    const std::size_t begin = pos;
    while (pos < text.size() && spaceLengthAt(text, pos) == 0) {
        ++pos;
    }
    return text.substr(begin, pos - begin);
}
