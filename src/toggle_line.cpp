#include "toggle_line.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "line_reader.h"
#include "page_prefault.h"
#include "unicode_space.h"

namespace {

// The text that a setting's name holds when the setting is the layout.
constexpr std::string_view settingKey = "kb_layout";

// A layout setting cut into the parts that a toggle keeps or replaces.
struct SettingParts {
    std::size_t indentLength = 0;  // leading spaces and tabs
    std::string_view name;         // written back as its fields
    bool hasEquals = false;
    std::string_view value;  // replaced by the next name
    bool hasComment = false;
    std::string_view comment;  // the text after the first "#"
};

// The one parse of a line, so that telling a layout setting and toggling it
// can never disagree. Empty for every line that is not a layout setting.
std::optional<SettingParts> parseSetting(std::string_view line) {
    const std::size_t hash = line.find('#');
    const std::string_view setting = line.substr(0, hash);
    if (setting.find(settingKey) == std::string_view::npos) {
        return std::nullopt;
    }
    SettingParts parts;
    if (const std::size_t equals = setting.find('='); equals != std::string_view::npos) {
        parts.hasEquals = true;
        parts.name = setting.substr(0, equals);
        parts.value = setting.substr(equals + 1);
        if (trimSpace(parts.value).empty()) {
            return std::nullopt;
        }
    } else {
        // The key is in the setting, so it holds at least one field.
        std::string_view lastField;
        for (std::size_t pos = 0;;) {
            const std::string_view field = nextField(setting, pos);
            if (field.empty()) {
                break;
            }
            lastField = field;
        }
        parts.name = setting.substr(0, static_cast<std::size_t>(lastField.data() - setting.data()));
        parts.value = lastField;
    }
    // A name that holds the key holds a field.
    if (parts.name.find(settingKey) == std::string_view::npos) {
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

// Whether `a` and `b` hold the same fields, so that a run of white space
// matches any other run and the ends do not count.
bool sameFields(std::string_view a, std::string_view b) {
    for (std::size_t posA = 0, posB = 0;;) {
        const std::string_view fieldA = nextField(a, posA);
        const std::string_view fieldB = nextField(b, posB);
        if (fieldA != fieldB) {
            return false;
        }
        if (fieldA.empty()) {
            return true;
        }
    }
}

// The name of `layouts` that starts at `pos`; moves `pos` past its LF.
std::string_view nameAt(std::string_view layouts, std::size_t& pos) {
    const std::size_t begin = pos;
    const std::size_t end = std::min(layouts.find('\n', begin), layouts.size());
    pos = std::min(end + 1, layouts.size());
    return layouts.substr(begin, end - begin);
}

// The name after the first entry of `layouts` that equals `value`, so that a
// repeated name continues from its first entry; the first name when none does.
std::string_view nextLayout(std::string_view value, std::string_view layouts) {
    for (std::size_t pos = 0; pos < layouts.size();) {
        if (sameFields(nameAt(layouts, pos), value)) {
            // After the last name, the list starts again.
            std::size_t next = pos < layouts.size() ? pos : 0;
            return nameAt(layouts, next);
        }
    }
    std::size_t first = 0;
    return nameAt(layouts, first);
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

// The start of the line that holds text[at], or `at` when it is the end.
std::size_t lineStartOf(std::string_view text, std::size_t from, std::size_t at) {
    if (at >= text.size()) {
        return text.size();
    }
    const void* lineFeed = ::memrchr(text.data() + from, '\n', at - from);
    return lineFeed == nullptr
               ? from
               : static_cast<std::size_t>(static_cast<const char*>(lineFeed) - text.data()) + 1;
}

}  // namespace

bool isTargetLine(std::string_view line) {
    return parseSetting(line).has_value();
}

std::string toggleLine(std::string_view line, std::string_view layouts) {
    const std::optional<SettingParts> parts = parseSetting(line);
    if (!parts || layouts.empty()) {
        return std::string(line);
    }
    const std::string_view nextName = nextLayout(parts->value, layouts);

    // The indentation and the name's fields never grow, the old value holds
    // at least one byte, and " = " and " # " add at most two bytes each to
    // the "=" and "#" they stand for.
    std::string builder;
    builder.reserve(line.size() + nextName.size() + 4);
    builder.append(parts->indentLength, ' ');
    appendFields(builder, parts->name);
    builder.append(parts->hasEquals ? " = " : " ");
    builder.append(nextName);
    if (parts->hasComment) {
        // A comment that already begins with a space or tab keeps its own gap,
        // so running again does not widen it.
        const std::string_view comment = parts->comment;
        const bool spaced = !comment.empty() && (comment[0] == ' ' || comment[0] == '\t');
        builder.append(spaced ? " #" : " # ");
        builder.append(comment);
    }
    return builder;
}

Result<std::string> toggleLines(std::string_view configText, std::string_view layouts) {
    // Every line ends in LF, and a toggled line is rarely longer than it
    // was, so this is almost always the one allocation.
    Result<std::string> result;
    std::string& newContent = result.value;
    newContent.reserve(configText.size() + 64);
    prefaultPages(newContent.data(), newContent.capacity());

    // A line with no CR and no target comes out byte for byte as it went in,
    // so the runs of such lines between two lines that need a look are
    // copied whole. Both searches move forward only, so each byte is
    // searched once. (With the reader's line check: 85.4 to 70.4 ms for
    // 1,000,000 lines, BENCHMARKS.md.)
    std::size_t nextCr = configText.find('\r');
    std::size_t nextTarget = configText.find(settingKey);
    for (std::size_t pos = 0; pos < configText.size();) {
        if (nextCr < pos) {
            nextCr = configText.find('\r', pos);
        }
        if (nextTarget < pos) {
            nextTarget = configText.find(settingKey, pos);
        }
        const std::size_t special = lineStartOf(configText, pos, std::min(nextCr, nextTarget));
        newContent.append(configText.substr(pos, special - pos));
        pos = special;
        if (pos == configText.size()) {
            if (configText.back() != '\n') {
                newContent.push_back('\n');
            }
            break;
        }
        const std::string_view line = nextLine(configText, pos);
        if (isTargetLine(line)) {
            const std::string toggled = toggleLine(line, layouts);
            if (toggled.size() > maxLineLength) {
                return {{}, lineTooLongError()};
            }
            newContent.append(toggled);
        } else {
            newContent.append(line);
        }
        newContent.push_back('\n');
    }
    return result;
}
