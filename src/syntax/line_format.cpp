#include "syntax/line_format.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "line_reader.h"
#include "next_layout.h"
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

// The setting of a place of the line format: a layout setting, or the
// definition of a variable that a layout setting leads to.
SettingParts settingOf(std::string_view line) {
    if (std::optional<SettingParts> parts = parseLayoutSetting(line);
        parts && !parts->isReference) {
        return *parts;
    }
    // Only lines that parse as a definition are ever found.
    return parseSetting(line).value_or(SettingParts{});
}

// The line of `text` around text[at]: [begin, end), without its LF.
struct LineBounds {
    std::size_t begin = 0;
    std::size_t end = 0;
};

LineBounds lineAround(std::string_view text, std::size_t at) {
    const void* before = ::memrchr(text.data(), '\n', at);
    const std::size_t begin =
        before == nullptr
            ? 0
            : static_cast<std::size_t>(static_cast<const char*>(before) - text.data()) + 1;
    const std::size_t end = std::min(text.find('\n', at), text.size());
    return {begin, end};
}

NameSpan spanOf(LineBounds line, std::string_view name) {
    return {line.begin, line.end, name};
}

// What the text says of one variable: where it is defined with a layout
// value, and which variables it is defined as.
struct VariableUses {
    std::vector<NameSpan> definitions;
    std::vector<std::string_view> definedAs;
    bool followed = false;
};

// The definitions that the variables in `references` lead to, through
// chains of definitions; a loop ends where it comes back. Only lines whose
// first field begins with "$" can define one, so only those are parsed.
std::vector<NameSpan> definitionsFor(std::string_view text,
                                     const std::vector<std::string_view>& references) {
    std::unordered_map<std::string_view, VariableUses> variables;
    for (std::size_t at = text.find('$'); at != std::string_view::npos;) {
        const LineBounds bounds = lineAround(text, at);
        const std::string_view line = text.substr(bounds.begin, bounds.end - bounds.begin);
        std::size_t pos = 0;
        if (nextField(line, pos).starts_with('$')) {
            if (const std::optional<SettingParts> parts = parseSetting(line);
                parts && parts->hasEquals) {
                VariableUses& uses = variables[trimSpace(parts->name)];
                if (parts->isReference) {
                    uses.definedAs.push_back(parts->value);
                } else {
                    uses.definitions.push_back(spanOf(bounds, parts->value));
                }
            }
        }
        at = bounds.end < text.size() ? text.find('$', bounds.end) : std::string_view::npos;
    }
    std::vector<NameSpan> found;
    std::vector<std::string_view> toFollow(references.begin(), references.end());
    while (!toFollow.empty()) {
        const auto uses = variables.find(toFollow.back());
        toFollow.pop_back();
        if (uses == variables.end() || uses->second.followed) {
            continue;
        }
        uses->second.followed = true;
        found.insert(found.end(), uses->second.definitions.begin(), uses->second.definitions.end());
        toFollow.insert(toFollow.end(), uses->second.definedAs.begin(),
                        uses->second.definedAs.end());
    }
    return found;
}

std::string_view prepareLines(std::string_view text, std::string& storage) {
    if (text.find('\r') == std::string_view::npos && (text.empty() || text.back() == '\n')) {
        return text;
    }
    storage.reserve(text.size() + 1);
    for (std::size_t pos = 0; pos < text.size();) {
        storage.append(nextLine(text, pos)).push_back('\n');
    }
    return storage;
}

Result<std::vector<NameSpan>> findSettings(std::string_view text, std::string_view configFile,
                                           std::string_view /*example*/) {
    Result<std::vector<NameSpan>> result;
    std::vector<NameSpan>& spans = result.value;
    // Every layout setting holds the key, so only the lines around it are
    // parsed; the rest of the text is not looked at.
    std::vector<std::string_view> references;
    for (std::size_t at = text.find(settingKey); at != std::string_view::npos;) {
        const LineBounds bounds = lineAround(text, at);
        const std::string_view line = text.substr(bounds.begin, bounds.end - bounds.begin);
        if (const std::optional<SettingParts> parts = parseLayoutSetting(line)) {
            if (parts->isReference) {
                references.push_back(parts->value);
            } else {
                spans.push_back(spanOf(bounds, parts->value));
            }
        }
        at = bounds.end < text.size() ? text.find(settingKey, bounds.end) : std::string_view::npos;
    }
    if (references.empty()) {
        return result;
    }
    // A line such as "$kb_layout = us" is both a setting and a definition,
    // and is switched once.
    const std::vector<NameSpan> definitions = definitionsFor(text, references);
    spans.insert(spans.end(), definitions.begin(), definitions.end());
    orderSpans(spans);
    if (spans.empty()) {
        const std::string_view variable = references.front();
        std::string message = "variable ";
        message.append(variable).append(" leads to no layout in ").append(configFile);
        message.append(": define it in that file, as ").append(variable).append(" = us");
        return {{}, Error{std::move(message)}};
    }
    return result;
}

void writeSettingLine(std::string& out, std::string_view text, const NameSpan& span,
                      std::string_view name) {
    const std::string_view line = text.substr(span.begin, span.end - span.begin);
    out.append(writeSetting(settingOf(line), name, line.size()));
}

// The written line must read back as a layout setting, or as a definition
// of a variable. It keeps the name of the line it replaces, so a
// definition reads back as one of the same variable, and a layout setting,
// whose name holds the key, cannot pass for a definition that is not one.
std::string_view readSettingLine(std::string_view /*text*/, const NameSpan& /*span*/,
                                 std::string_view written) {
    if (const std::optional<SettingParts> readBack = parseLayoutSetting(written)) {
        return readBack->isReference ? std::string_view{} : readBack->value;
    }
    std::size_t pos = 0;
    if (!nextField(written, pos).starts_with('$')) {
        return {};
    }
    const std::optional<SettingParts> readBack = parseSetting(written);
    return readBack && readBack->hasEquals && !readBack->isReference ? readBack->value
                                                                     : std::string_view{};
}

constexpr Syntax lineFormat{prepareLines, findSettings, writeSettingLine, readSettingLine};

}  // namespace

bool isTargetLine(std::string_view line) {
    return parseLayoutSetting(line).has_value();
}

std::string toggleLine(std::string_view line, std::string_view layouts) {
    const std::optional<SettingParts> parts = parseLayoutSetting(line);
    if (!parts || parts->isReference || layouts.empty()) {
        return std::string(line);
    }
    return writeSetting(*parts, nextLayout(makeNextLayouts(layouts), parts->value), line.size());
}

const Syntax& lineFormatSyntax() {
    return lineFormat;
}
