#include "toggle_line.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "line_reader.h"
#include "page_prefault.h"
#include "unicode_space.h"

namespace {

// The text that a setting's name holds when the setting is the layout.
constexpr std::string_view settingKey = "kb_layout";

// A setting whose value is a layout value, cut into the parts that a toggle
// keeps or replaces.
struct SettingParts {
    std::size_t indentLength = 0;  // leading spaces and tabs
    std::string_view name;         // written back as its fields
    bool hasEquals = false;
    bool namesKey = false;     // the name holds the key, so it is a layout setting
    char quote = 0;            // the quote around the value, or 0 for plain text
    std::string_view value;    // the current name's fields, inside the quotes
    bool isReference = false;  // the value is one field that begins with "$"
    bool hasComment = false;
    std::string_view comment;  // the text after the first "#"
};

// Whether `parts.value` is a layout value: one quoted string with a field
// inside, or plain text without quotes, which without "=" is one field, as
// anything more there is a command. Sets the quote and the current name.
bool readLayoutValue(SettingParts& parts) {
    std::string_view value = trimSpace(parts.value);
    if (value.empty()) {
        return false;
    }
    const char first = value.front();
    if (first == '"' || first == '\'') {
        if (value.size() < 2 || value.back() != first ||
            value.substr(1, value.size() - 2).find(first) != std::string_view::npos) {
            return false;
        }
        parts.quote = first;
        value = value.substr(1, value.size() - 2);
    } else if (value.find_first_of("\"'") != std::string_view::npos) {
        return false;
    }
    std::size_t pos = 0;
    const std::string_view firstField = nextField(value, pos);
    if (firstField.empty()) {
        return false;
    }
    const bool oneField = nextField(value, pos).empty();
    if (!parts.hasEquals && parts.quote == 0 && !oneField) {
        return false;
    }
    parts.value = oneField ? firstField : value;
    parts.isReference = oneField && firstField.front() == '$';
    return true;
}

// The one parse of a line, so that telling a layout setting, toggling it
// and reading the toggled line back can never disagree. Empty for every line
// whose setting has no layout value; a line without "=" needs the key.
std::optional<SettingParts> parseSetting(std::string_view line) {
    const std::size_t hash = line.find('#');
    const std::string_view setting = line.substr(0, hash);
    SettingParts parts;
    if (const std::size_t equals = setting.find('='); equals != std::string_view::npos) {
        parts.hasEquals = true;
        parts.name = setting.substr(0, equals);
        parts.value = setting.substr(equals + 1);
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
        parts.value = setting.substr(pos);
        parts.namesKey = true;
    }
    if (!readLayoutValue(parts)) {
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

// The parse of a layout setting; a line whose setting lacks the key is
// turned away before any parsing.
std::optional<SettingParts> parseLayoutSetting(std::string_view line) {
    if (line.substr(0, line.find('#')).find(settingKey) == std::string_view::npos) {
        return std::nullopt;
    }
    std::optional<SettingParts> parts = parseSetting(line);
    if (parts && !parts->namesKey) {
        return std::nullopt;
    }
    return parts;
}

// Whether `parts` defines `variable` (such as "$kbl") with a name to switch.
bool isDefinitionOf(const SettingParts& parts, std::string_view variable) {
    return parts.hasEquals && !parts.isReference && trimSpace(parts.name) == variable;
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

// The line of `parts` with `nextName` as its value, inside the same quotes.
std::string writeSetting(const SettingParts& parts, std::string_view nextName,
                         std::size_t lineLength) {
    // The indentation and the name's fields never grow, the old value holds
    // at least one byte (and any quotes the new one gets), and " = " and
    // " # " add at most two bytes each to the "=" and "#" they stand for.
    std::string builder;
    builder.reserve(lineLength + nextName.size() + 4);
    builder.append(parts.indentLength, ' ');
    appendFields(builder, parts.name);
    builder.append(parts.hasEquals ? " = " : " ");
    if (parts.quote != 0) {
        builder.push_back(parts.quote);
    }
    builder.append(nextName);
    if (parts.quote != 0) {
        builder.push_back(parts.quote);
    }
    if (parts.hasComment) {
        // A comment that already begins with a space or tab keeps its own gap,
        // so running again does not widen it.
        const std::string_view comment = parts.comment;
        const bool spaced = !comment.empty() && (comment[0] == ' ' || comment[0] == '\t');
        builder.append(spaced ? " #" : " # ");
        builder.append(comment);
    }
    return builder;
}

// Toggles the line of `parts`: a layout setting, or with `variable` set, a
// definition of that variable. Fails when the next run would not read the
// new line back as the same kind of setting holding the name just written,
// since the cycle would then stop there, or the line would be ruined.
Result<std::string> switchSetting(std::string_view line, const SettingParts& parts,
                                  std::string_view variable, std::string_view layouts,
                                  std::string_view configFile) {
    const std::string_view nextName = nextLayout(parts.value, layouts);
    Result<std::string> result{writeSetting(parts, nextName, line.size()), std::nullopt};
    const std::optional<SettingParts> readBack =
        variable.empty() ? parseLayoutSetting(result.value) : parseSetting(result.value);
    if (!readBack || readBack->isReference || !sameFields(readBack->value, nextName) ||
        (!variable.empty() && !isDefinitionOf(*readBack, variable))) {
        std::string message = "layout name \"";
        message.append(nextName).append("\" cannot stand in ").append(configFile);
        message.append(": the next run would not read it back");
        return {{}, Error{std::move(message)}};
    }
    if (result.value.size() > maxLineLength) {
        return {{}, lineTooLongError()};
    }
    return result;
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

// A line to switch: a layout setting, or a definition of `variable`.
struct LineToSwitch {
    SettingParts parts;
    std::string_view variable;  // empty for a layout setting
};

// Whether `line` is switched when `variables` are the ones in use. The
// variable of a layout setting that holds one is added to `references`.
std::optional<LineToSwitch> lineToSwitch(std::string_view line,
                                         std::span<const std::string_view> variables,
                                         std::vector<std::string_view>& references) {
    if (std::optional<SettingParts> parts = parseLayoutSetting(line)) {
        if (!parts->isReference) {
            return LineToSwitch{*parts, {}};
        }
        references.push_back(parts->value);
    }
    // A definition's name, and so the line, begins with the "$".
    std::size_t pos = 0;
    if (variables.empty() || !nextField(line, pos).starts_with('$')) {
        return std::nullopt;
    }
    const std::optional<SettingParts> parts = parseSetting(line);
    if (!parts) {
        return std::nullopt;
    }
    for (const std::string_view variable : variables) {
        if (isDefinitionOf(*parts, variable)) {
            return LineToSwitch{*parts, variable};
        }
    }
    return std::nullopt;
}

// One pass over the text. Layout settings are toggled, except those whose
// value is a variable: their variables are added to `references`. The
// definitions of `variables` are toggled too; only lines with a "$" can be
// one, so with no variables those are not looked at.
Result<std::string> toggleText(std::string_view configText, std::string_view layouts,
                               std::string_view configFile,
                               std::span<const std::string_view> variables,
                               std::vector<std::string_view>& references) {
    // Every line ends in LF, and a toggled line is rarely longer than it
    // was, so this is almost always the one allocation.
    Result<std::string> result;
    std::string& newContent = result.value;
    newContent.reserve(configText.size() + 64);
    prefaultPages(newContent.data(), newContent.capacity());

    // A line with no CR, no key and no definition comes out byte for byte as
    // it went in, so the runs of such lines between two lines that need a
    // look are copied whole. The searches move forward only, so each byte is
    // searched once per kind. (With the reader's line check: 85.4 to 70.4 ms
    // for 1,000,000 lines, BENCHMARKS.md.)
    constexpr std::size_t none = std::string_view::npos;
    std::size_t nextCr = configText.find('\r');
    std::size_t nextTarget = configText.find(settingKey);
    std::size_t nextDollar = variables.empty() ? none : configText.find('$');
    for (std::size_t pos = 0; pos < configText.size();) {
        if (nextCr < pos) {
            nextCr = configText.find('\r', pos);
        }
        if (nextTarget < pos) {
            nextTarget = configText.find(settingKey, pos);
        }
        if (nextDollar < pos) {
            nextDollar = configText.find('$', pos);
        }
        const std::size_t special =
            lineStartOf(configText, pos, std::min({nextCr, nextTarget, nextDollar}));
        newContent.append(configText.substr(pos, special - pos));
        pos = special;
        if (pos == configText.size()) {
            if (configText.back() != '\n') {
                newContent.push_back('\n');
            }
            break;
        }
        const std::string_view line = nextLine(configText, pos);
        const std::optional<LineToSwitch> toSwitch =
            layouts.empty() ? std::nullopt : lineToSwitch(line, variables, references);
        if (toSwitch) {
            Result<std::string> toggled =
                switchSetting(line, toSwitch->parts, toSwitch->variable, layouts, configFile);
            if (toggled.error) {
                return toggled;
            }
            newContent.append(toggled.value);
        } else {
            newContent.append(line);
        }
        newContent.push_back('\n');
    }
    return result;
}

}  // namespace

bool isTargetLine(std::string_view line) {
    return parseLayoutSetting(line).has_value();
}

std::string toggleLine(std::string_view line, std::string_view layouts) {
    const std::optional<SettingParts> parts = parseLayoutSetting(line);
    if (!parts || parts->isReference || layouts.empty()) {
        return std::string(line);
    }
    return writeSetting(*parts, nextLayout(parts->value, layouts), line.size());
}

Result<std::string> toggleLines(std::string_view configText, std::string_view layouts,
                                std::string_view configFile) {
    std::vector<std::string_view> references;
    Result<std::string> result = toggleText(configText, layouts, configFile, {}, references);
    if (result.error || references.empty()) {
        return result;
    }
    // The variables are known only once the whole text has been read, and
    // their definitions usually come before the settings that use them.
    std::vector<std::string_view> seenAgain;
    return toggleText(configText, layouts, configFile, references, seenAgain);
}
