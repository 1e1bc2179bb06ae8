// The line rewrite. The input is the line, then after the first LF the
// layout list, one name per line. White space is recognised here by decoding
// UTF-8 strictly and looking the code point up, not by matching the byte
// sequences as the program does, so the two ways check each other.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "toggle_line.h"

namespace {

// Length of the well-formed UTF-8 sequence at `pos` and its code point; a
// malformed byte is one character of length 1 that is no code point.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& codePoint) {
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

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = std::string_view::npos;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = 0;
        const std::size_t length = decode(text, pos, c);
        if (isWhiteSpace(c)) {
            if (start != std::string_view::npos) {
                result.push_back(text.substr(start, pos - start));
                start = std::string_view::npos;
            }
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        pos += length;
    }
    if (start != std::string_view::npos) {
        result.push_back(text.substr(start));
    }
    return result;
}

std::string_view trim(std::string_view text) {
    const std::vector<std::string_view> parts = fields(text);
    if (parts.empty()) {
        return {};
    }
    const auto begin = static_cast<std::size_t>(parts.front().data() - text.data());
    const auto end =
        static_cast<std::size_t>(parts.back().data() + parts.back().size() - text.data());
    return text.substr(begin, end - begin);
}

constexpr std::string_view key = "kb_layout";

// A name that, written into a line, reads back as that one name.
bool staysOneField(std::string_view name) {
    return fields(name).size() == 1 && name.find('#') == std::string_view::npos &&
           name.find(key) == std::string_view::npos && name.front() != '=';
}

std::string_view lastField(std::string_view line) {
    const std::vector<std::string_view> parts = fields(line.substr(0, line.find('#')));
    return parts.empty() ? std::string_view() : parts.back();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineFeed = input.find('\n');
    const std::string_view line = input.substr(0, lineFeed);
    std::vector<std::string> layouts;
    if (lineFeed != std::string_view::npos) {
        std::string_view rest = input.substr(lineFeed + 1);
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            const std::string_view name = trim(rest.substr(0, end));
            if (!name.empty()) {
                layouts.emplace_back(name);
            }
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }

    const std::string out = toggleLine(line, layouts);
    FUZZ_CHECK(out.find('\n') == std::string::npos);

    const std::size_t hash = line.find('#');
    const std::string_view code = line.substr(0, hash);
    const std::vector<std::string_view> codeFields = fields(code);
    const bool leftAlone =
        layouts.empty() || code.find(key) == std::string_view::npos || codeFields.size() < 2 ||
        codeFields.back().find(key) != std::string_view::npos || codeFields.back().front() == '=';
    if (leftAlone) {
        FUZZ_CHECK(out == line);
        return 0;
    }

    // Indentation: one space for every leading space or tab.
    std::size_t indentLength = 0;
    while (indentLength < line.size() &&
           (line[indentLength] == ' ' || line[indentLength] == '\t')) {
        ++indentLength;
    }
    std::string expectedStart(indentLength, ' ');
    // The fields but the last, joined by one space.
    for (std::size_t i = 0; i + 1 < codeFields.size(); ++i) {
        expectedStart.append(codeFields[i]).push_back(' ');
    }
    FUZZ_CHECK(out.starts_with(expectedStart));
    // The comment text, with one space added only where it has none.
    std::string expectedEnd;
    if (hash != std::string_view::npos) {
        const std::string_view comment = line.substr(hash + 1);
        const bool spaced = !comment.empty() && (comment[0] == ' ' || comment[0] == '\t');
        expectedEnd.append(spaced ? " #" : " # ").append(comment);
    }
    FUZZ_CHECK(out.ends_with(expectedEnd));
    FUZZ_CHECK(out.size() >= expectedStart.size() + expectedEnd.size());
    // In between, the name after the current one, or the first name.
    const std::string_view name(out.data() + expectedStart.size(),
                                out.size() - expectedStart.size() - expectedEnd.size());
    const auto found = std::find(layouts.begin(), layouts.end(), codeFields.back());
    const std::string& next =
        found == layouts.end()
            ? layouts.front()
            : layouts[static_cast<std::size_t>(found - layouts.begin() + 1) % layouts.size()];
    FUZZ_CHECK(name == next);

    // With distinct names that each read back as one field, going round the
    // list once brings the line back to the name it had, in the same shape.
    const std::set<std::string> distinct(layouts.begin(), layouts.end());
    if (distinct.size() == layouts.size() && layouts.size() <= 64 &&
        std::all_of(layouts.begin(), layouts.end(), staysOneField)) {
        std::string round = out;
        for (std::size_t i = 0; i < layouts.size(); ++i) {
            round = toggleLine(round, layouts);
        }
        FUZZ_CHECK(round == out);
        if (found != layouts.end()) {
            std::string back = std::string(line);
            for (std::size_t i = 0; i < layouts.size(); ++i) {
                back = toggleLine(back, layouts);
            }
            FUZZ_CHECK(lastField(back) == codeFields.back());
        }
    }
    return 0;
}
