#include "syntax/line_setting.h"

#include <array>

#include "next_layout.h"
#include "unicode_space.h"

namespace {

bool isQuote(char c) {
    return c == '"' || c == '\'';
}

// Reads the value from `region`, the setting's text after its name: the
// value ends before the first ";" or "}" outside its quotes, so that a block
// or several settings on one line keep what follows it. The value is one
// quoted string with a field inside, or plain text without quotes, which
// without "=" is one field, as anything more there is a command. A value
// that ends with "," or holds "{" is read, and refused.
bool readLayoutValue(std::string_view region, LineSetting& parts) {
    std::string_view value = trimSpace(region);
    if (value.empty()) {
        return false;
    }
    const char first = value.front();
    const auto start = static_cast<std::size_t>(value.data() - region.data());
    std::size_t cutFrom = start;
    if (isQuote(first)) {
        const std::size_t close = region.find(first, start + 1);
        cutFrom = close == std::string_view::npos ? region.size() : close + 1;
    }
    if (const std::size_t cut = region.find_first_of(";}", cutFrom);
        cut != std::string_view::npos) {
        value = trimSpace(region.substr(0, cut));
        if (value.empty()) {
            return false;
        }
        // The tail starts where the value ends, so the gap before the ";"
        // stays; white space at its end goes, as it does after a value.
        const std::string_view rest =
            region.substr(static_cast<std::size_t>(value.data() + value.size() - region.data()));
        const std::string_view kept = trimSpace(rest);
        parts.tail =
            rest.substr(0, static_cast<std::size_t>(kept.data() + kept.size() - rest.data()));
    }
    std::size_t pos = 0;
    nextField(value, pos);
    if (!isQuote(first) && !parts.hasEquals && !nextField(value, pos).empty()) {
        return false;
    }
    // No layout name holds a brace or ends with a comma: such a value is a
    // template, or Lua read as the line format, and switching it would ruin
    // the file.
    if (value.find('{') != std::string_view::npos) {
        parts.refusal = Refusal::template_;
        return true;
    }
    if (value.back() == ',') {
        parts.refusal = Refusal::trailingComma;
        return true;
    }
    if (isQuote(first)) {
        if (value.size() < 2 || value.back() != first ||
            value.substr(1, value.size() - 2).find(first) != std::string_view::npos) {
            return false;
        }
        parts.quote = first;
        value = value.substr(1, value.size() - 2);
    } else if (value.find_first_of("\"'") != std::string_view::npos) {
        return false;
    }
    pos = 0;
    const std::string_view firstField = nextField(value, pos);
    if (firstField.empty()) {
        return false;
    }
    const bool oneField = nextField(value, pos).empty();
    parts.value = oneField ? firstField : value;
    parts.isReference = oneField && firstField.front() == '$';
    return true;
}

void appendFields(std::string& out, std::string_view text) {
    std::size_t pos = 0;
    for (std::string_view field = nextField(text, pos); !field.empty();) {
        out.append(field);
        field = nextField(text, pos);
        if (!field.empty()) {
            out.push_back(' ');
        }
    }
}

// The bytes that a plain definition's name and value may hold.
constexpr std::array<bool, 256> plainBytes = [] {
    std::array<bool, 256> plain{};
    for (unsigned char c = 0x21; c < 0x7F; ++c) {
        plain[c] =
            std::string_view("\"#',;={}").find(static_cast<char>(c)) == std::string_view::npos;
    }
    return plain;
}();

bool isPlain(char c) {
    return plainBytes[static_cast<unsigned char>(c)];
}

// `at` moved past spaces and tabs.
const char* pastBlanks(const char* at, const char* end) {
    while (at != end && (*at == ' ' || *at == '\t')) {
        ++at;
    }
    return at;
}

// `at` moved past plain bytes.
const char* pastPlain(const char* at, const char* end) {
    while (at != end && isPlain(*at)) {
        ++at;
    }
    return at;
}

}  // namespace

std::optional<LineSetting> parseLineSetting(std::string_view line) {
    const std::size_t hash = line.find('#');
    const std::string_view setting = line.substr(0, hash);
    LineSetting parts;
    std::string_view region;
    if (const std::size_t equals = setting.find('='); equals != std::string_view::npos) {
        parts.hasEquals = true;
        parts.name = setting.substr(0, equals);
        region = setting.substr(equals + 1);
        parts.namesKey = parts.name.find(settingKey) != std::string_view::npos;
    } else {
        // The name ends with the first field that holds the key.
        std::size_t pos = 0;
        for (;;) {
            const std::string_view field = nextField(setting, pos);
            if (field.empty()) {
                return std::nullopt;
            }
            if (field.find(settingKey) != std::string_view::npos) {
                break;
            }
        }
        parts.name = setting.substr(0, pos);
        region = setting.substr(pos);
        parts.namesKey = true;
    }
    if (!readLayoutValue(region, parts)) {
        return std::nullopt;
    }
    if (hash != std::string_view::npos) {
        parts.hasComment = true;
        parts.comment = line.substr(hash + 1);
    }
    while (parts.indentLength < line.size() &&
           (line[parts.indentLength] == ' ' || line[parts.indentLength] == '\t')) {
        ++parts.indentLength;
    }
    return parts;
}

std::optional<PlainDefinition> parsePlainDefinition(std::string_view text) {
    const char* const end = text.data() + text.size();
    const char* const variable = pastBlanks(text.data(), end);
    if (variable == end || *variable != '$') {
        return std::nullopt;
    }
    const char* const variableEnd = pastPlain(variable, end);
    const char* const equals = pastBlanks(variableEnd, end);
    if (equals == end || *equals != '=') {
        return std::nullopt;
    }
    const char* const value = pastBlanks(equals + 1, end);
    const char* const valueEnd = pastPlain(value, end);
    const char* const lineEnd = pastBlanks(valueEnd, end);
    if (value == valueEnd || (lineEnd != end && *lineEnd != '\n')) {
        return std::nullopt;
    }
    return PlainDefinition{{variable, static_cast<std::size_t>(variableEnd - variable)},
                           {value, static_cast<std::size_t>(valueEnd - value)},
                           static_cast<std::size_t>(lineEnd - text.data())};
}

std::optional<LineSetting> parseLayoutSetting(std::string_view line) {
    // A line whose setting lacks the key is turned away before any parsing.
    if (line.substr(0, line.find('#')).find(settingKey) == std::string_view::npos) {
        return std::nullopt;
    }
    std::optional<LineSetting> parts = parseLineSetting(line);
    if (parts && !parts->namesKey) {
        return std::nullopt;
    }
    return parts;
}

void appendLineSetting(std::string& out, const LineSetting& parts, std::string_view name) {
    out.append(parts.indentLength, ' ');
    appendFields(out, parts.name);
    out.append(parts.hasEquals ? " = " : " ");
    if (parts.quote != 0) {
        out.push_back(parts.quote);
    }
    out.append(name);
    if (parts.quote != 0) {
        out.push_back(parts.quote);
    }
    out.append(parts.tail);
    if (parts.hasComment) {
        // A comment that already begins with a space or tab keeps its own gap,
        // so running again does not widen it.
        const std::string_view comment = parts.comment;
        const bool spaced = !comment.empty() && (comment[0] == ' ' || comment[0] == '\t');
        out.append(spaced ? " #" : " # ");
        out.append(comment);
    }
}

bool isTargetLine(std::string_view line) {
    const std::optional<LineSetting> parts = parseLayoutSetting(line);
    return parts && parts->refusal == Refusal::none;
}

std::string toggleLine(std::string_view line, std::string_view layouts) {
    const std::optional<LineSetting> parts = parseLayoutSetting(line);
    if (!parts || parts->refusal != Refusal::none || parts->isReference || layouts.empty()) {
        return std::string(line);
    }
    const std::string_view name = nextLayout(makeNextLayouts(layouts), parts->value);
    // The indentation and the name's fields never grow, the old value holds
    // at least one byte (and any quotes the new one gets), the tail is the
    // line's own, and " = " and " # " add at most two bytes each to the "="
    // and "#" they stand for.
    std::string out;
    out.reserve(line.size() + name.size() + 4);
    appendLineSetting(out, *parts, name);
    return out;
}
