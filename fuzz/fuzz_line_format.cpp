// Toggling a line, alone and as a file of one line (with a line that uses
// it, when it defines a variable). The input is the line, then after the
// first LF the layout list, one name per line. White space is recognised here by decoding
// UTF-8 strictly and looking the code point up, not by matching the byte
// sequences as the program does, so the two ways check each other.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "layout_edit.h"
#include "syntax/line_format.h"
#include "syntax/line_setting.h"
#include "white_space_model.h"

namespace {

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

std::string joined(const std::vector<std::string_view>& parts) {
    std::string text;
    for (const std::string_view part : parts) {
        if (!text.empty()) {
            text.push_back(' ');
        }
        text.append(part);
    }
    return text;
}

constexpr std::string_view key = "kb_layout";

// The most bytes a line may hold, as the reader bounds it.
constexpr std::size_t lineLimit = 65535;

// A setting with a layout value as a user reads it, worked out here from
// first principles: the line's parts and the current name.
struct Setting {
    std::size_t indentLength = 0;
    std::string name;  // its fields joined by one space
    bool hasEquals = false;
    bool namesKey = false;
    char quote = 0;
    bool reference = false;
    // A value that no layout name could be: it ends with a comma or holds a
    // brace. Such a line is never switched, and alone it fails the run.
    bool refused = false;
    std::string current;  // the value's fields joined by one space
    std::string tail;     // from the ";" or "}" that ends the value, to the comment
    std::string comment;  // " #" and the comment
};

// The value's text in `region` (what follows the name): it ends at the
// first ";" or "}" that is not inside the quote it may begin with. The rest
// goes to `tail`, without the white space at its end.
std::string_view cutValue(std::string_view region, std::string& tail) {
    const std::vector<std::string_view> parts = fields(region);
    if (parts.empty()) {
        return region;
    }
    std::size_t from = static_cast<std::size_t>(parts.front().data() - region.data());
    const char first = region[from];
    if (first == '"' || first == '\'') {
        from = region.find(first, from + 1);
        from = from == std::string_view::npos ? region.size() : from + 1;
    }
    std::size_t cut = from;
    while (cut < region.size() && region[cut] != ';' && region[cut] != '}') {
        ++cut;
    }
    if (cut == region.size()) {
        return region;
    }
    const std::string_view value = trim(region.substr(0, cut));
    const std::size_t valueEnd =
        value.empty() ? cut : static_cast<std::size_t>(value.data() + value.size() - region.data());
    const std::string_view rest = region.substr(valueEnd);
    const std::vector<std::string_view> restParts = fields(rest);
    tail = rest.substr(0, static_cast<std::size_t>(restParts.back().data() +
                                                   restParts.back().size() - rest.data()));
    return region.substr(0, cut);
}

// Any line whose setting has a layout value; `namesKey` tells a layout
// setting from a definition.
std::optional<Setting> parse(std::string_view line) {
    const std::size_t hash = line.find('#');
    const std::string_view setting = line.substr(0, hash);
    Setting parsed;
    std::string_view name;
    std::string_view value;
    if (const std::size_t equals = setting.find('='); equals != std::string_view::npos) {
        parsed.hasEquals = true;
        name = setting.substr(0, equals);
        value = setting.substr(equals + 1);
        parsed.namesKey = name.find(key) != std::string_view::npos;
    } else {
        const std::vector<std::string_view> parts = fields(setting);
        const auto keyField = std::find_if(parts.begin(), parts.end(), [](std::string_view field) {
            return field.find(key) != std::string_view::npos;
        });
        if (keyField == parts.end()) {
            return std::nullopt;
        }
        const auto nameEnd =
            static_cast<std::size_t>(keyField->data() + keyField->size() - setting.data());
        name = setting.substr(0, nameEnd);
        value = setting.substr(nameEnd);
        parsed.namesKey = true;
    }
    std::string_view inner = trim(cutValue(value, parsed.tail));
    if (inner.empty()) {
        return std::nullopt;
    }
    const bool quoted = inner.front() == '"' || inner.front() == '\'';
    if (!parsed.hasEquals && !quoted && fields(inner).size() > 1) {
        return std::nullopt;  // a command
    }
    parsed.refused = inner.back() == ',' || inner.find('{') != std::string_view::npos;
    if (quoted && !parsed.refused) {
        const char quote = inner.front();
        if (inner.size() < 2 || inner.back() != quote) {
            return std::nullopt;
        }
        inner = inner.substr(1, inner.size() - 2);
        if (inner.find(quote) != std::string_view::npos) {
            return std::nullopt;
        }
        parsed.quote = quote;
    } else if (!parsed.refused && (inner.find('"') != std::string_view::npos ||
                                   inner.find('\'') != std::string_view::npos)) {
        return std::nullopt;
    }
    const std::vector<std::string_view> valueFields = fields(inner);
    if (valueFields.empty()) {
        return std::nullopt;
    }
    parsed.reference = !parsed.refused && valueFields.size() == 1 && valueFields[0].front() == '$';
    while (parsed.indentLength < line.size() &&
           (line[parsed.indentLength] == ' ' || line[parsed.indentLength] == '\t')) {
        ++parsed.indentLength;
    }
    parsed.name = joined(fields(name));
    parsed.current = joined(valueFields);
    if (hash != std::string_view::npos) {
        const std::string_view comment = line.substr(hash + 1);
        const bool spaced = !comment.empty() && (comment[0] == ' ' || comment[0] == '\t');
        parsed.comment.append(spaced ? " #" : " # ").append(comment);
    }
    return parsed;
}

std::optional<Setting> parseTarget(std::string_view line) {
    std::optional<Setting> parsed = parse(line);
    return parsed && parsed->namesKey ? parsed : std::nullopt;
}

std::string normalized(std::string_view name) {
    return joined(fields(name));
}

// The entry after the first one equal to the current name; the first entry
// when none is.
std::size_t nextIndex(const Setting& setting, const std::vector<std::string>& layouts) {
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        if (normalized(layouts[i]) == setting.current) {
            return (i + 1) % layouts.size();
        }
    }
    return 0;
}

// What the line before the name must be once switched.
std::string prefixOf(const Setting& setting) {
    std::string out(setting.indentLength, ' ');
    out.append(setting.name).append(setting.hasEquals ? " = " : " ");
    if (setting.quote != 0) {
        out.push_back(setting.quote);
    }
    return out;
}

std::string suffixOf(const Setting& setting) {
    std::string out;
    if (setting.quote != 0) {
        out.push_back(setting.quote);
    }
    return out.append(setting.tail).append(setting.comment);
}

// What toggling must give: the name's fields, the separator, the next
// name in the same quotes, the comment.
std::string expectedLine(const Setting& setting, const std::string& next) {
    return prefixOf(setting) + next + suffixOf(setting);
}

// Whether `next`, written into this setting, reads back as a setting of the
// same kind holding that name.
bool readsBack(const Setting& setting, const std::string& next) {
    const std::optional<Setting> after = parse(expectedLine(setting, next));
    return after && !after->reference && !after->refused && after->namesKey == setting.namesKey &&
           after->name == setting.name && after->hasEquals == setting.hasEquals &&
           after->current == normalized(next) && after->tail == setting.tail;
}

// The names as the list reader gives them, each followed by LF.
std::string listText(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text.append(name).push_back('\n');
    }
    return text;
}

// The edit of `text` must give `expected`, or fail exactly when the
// switched line would not read back or would pass the line limit, or a
// variable leads nowhere.
void checkText(const std::string& text, const std::vector<std::string>& layouts,
               const std::string& expected, bool mustFail, std::string_view messageStart = {}) {
    const Result<std::string> toggled =
        editLayouts(text, listText(layouts), lineFormatSyntax(), "inputs.conf");
    FUZZ_CHECK(toggled.error.has_value() == mustFail);
    if (!mustFail) {
        FUZZ_CHECK(toggled.value == expected);
    } else {
        FUZZ_CHECK(toggled.error->text.starts_with(messageStart));
    }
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

    const std::string layoutText = listText(layouts);
    const std::string out = toggleLine(line, layoutText);
    const std::optional<Setting> before = parseTarget(line);
    FUZZ_CHECK(isTargetLine(line) == (before && !before->refused));

    // The run writes only a line that reads back as the name it wrote, and
    // fails otherwise. In a file, the line loses one CR at its end to the
    // line reader.
    std::string_view asRead = line;
    if (!asRead.empty() && asRead.back() == '\r') {
        asRead.remove_suffix(1);
    }
    const std::string text = std::string(line) + "\n";
    const std::optional<Setting> target = parseTarget(asRead);
    if (target && target->refused) {
        // Alone in its file, a refused value fails the run, naming its line.
        checkText(text, layouts, "", true, "inputs.conf:1: the layout value ");
    } else if (!target || (layouts.empty() && !target->reference)) {
        checkText(text, layouts, std::string(asRead) + "\n", false);
    } else if (target->reference) {
        // Alone in its file, a variable leads to no layout.
        checkText(text, layouts, "", true);
    } else {
        const std::string& next = layouts[nextIndex(*target, layouts)];
        const std::string switched = expectedLine(*target, next);
        checkText(text, layouts, switched + "\n",
                  !readsBack(*target, next) || switched.size() > lineLimit);
    }
    // A definition that a layout setting uses is switched as a setting is.
    const std::optional<Setting> definition = parse(asRead);
    const bool usable = !layouts.empty() && definition && definition->hasEquals &&
                        !definition->reference && definition->name.starts_with('$') &&
                        fields(definition->name).size() == 1 &&
                        definition->name.find_first_of("\"';}{#") == std::string::npos &&
                        !definition->name.ends_with(',');
    if (usable && definition->refused) {
        // A refused value is no definition: the use leads to no layout, and
        // the refused line is named.
        const std::string use = "kb_layout = " + definition->name + "\n";
        checkText(text + use, layouts, "", true, "inputs.conf:1: the layout value ");
    } else if (usable) {
        const std::string use = "kb_layout = " + definition->name + "\n";
        const std::string& next = layouts[nextIndex(*definition, layouts)];
        const std::string switched = expectedLine(*definition, next);
        checkText(text + use, layouts, switched + "\n" + use,
                  !readsBack(*definition, next) || switched.size() > lineLimit);
    }

    if (!before || before->refused || before->reference || layouts.empty()) {
        // A kept line is byte for byte the line.
        FUZZ_CHECK(out == line);
        return 0;
    }
    const std::string& next = layouts[nextIndex(*before, layouts)];
    FUZZ_CHECK(out == expectedLine(*before, next));
    FUZZ_CHECK(out.find('\n') == std::string::npos);

    if (readsBack(*before, next)) {
        const std::optional<Setting> after = parseTarget(out);
        FUZZ_CHECK(isTargetLine(out) && after);
        // A switched line keeps its name, and its value reads as the next name.
        FUZZ_CHECK(after->name == before->name && after->hasEquals == before->hasEquals &&
                   after->quote == before->quote && after->comment == before->comment &&
                   after->current == normalized(next));
        // With one name, switching again changes nothing.
        if (layouts.size() == 1) {
            FUZZ_CHECK(toggleLine(out, layoutText) == out);
        }
    }

    // Once switched, the line keeps its shape: further switches replace only
    // the name, so no line grows over a cycle of the list; and where no two
    // names are equal, a whole cycle brings it back byte for byte.
    const bool allReadBack =
        std::all_of(layouts.begin(), layouts.end(),
                    [&](const std::string& name) { return readsBack(*before, name); });
    if (layouts.size() <= 64 && allReadBack) {
        const std::string prefix = prefixOf(*before);
        const std::string suffix = suffixOf(*before);
        std::string cycled = out;
        for (std::size_t i = 0; i < layouts.size(); ++i) {
            cycled = toggleLine(cycled, layoutText);
            FUZZ_CHECK(cycled.size() >= prefix.size() + suffix.size());
            FUZZ_CHECK(cycled.starts_with(prefix) && cycled.ends_with(suffix));
            const std::string name =
                cycled.substr(prefix.size(), cycled.size() - prefix.size() - suffix.size());
            FUZZ_CHECK(std::find(layouts.begin(), layouts.end(), name) != layouts.end());
        }
        std::set<std::string> distinct;
        for (const std::string& name : layouts) {
            distinct.insert(normalized(name));
        }
        if (distinct.size() == layouts.size()) {
            FUZZ_CHECK(cycled == out);
        }
    }
    return 0;
}
