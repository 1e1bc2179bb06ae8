// A model of the line format's rule for a layout setting, worked out from
// first principles (the line's fields, white space decoded strictly from
// UTF-8) rather than from the program's code, so that the fuzz target and
// the tests that use it check the program instead of restating it.
#ifndef KBCYCLE_FUZZ_LINE_FORMAT_MODEL_H_
#define KBCYCLE_FUZZ_LINE_FORMAT_MODEL_H_

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "white_space_model.h"

namespace line_format_model {

inline std::vector<std::string_view> fields(std::string_view text) {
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

inline std::string_view trim(std::string_view text) {
    const std::vector<std::string_view> parts = fields(text);
    if (parts.empty()) {
        return {};
    }
    const auto begin = static_cast<std::size_t>(parts.front().data() - text.data());
    const auto end =
        static_cast<std::size_t>(parts.back().data() + parts.back().size() - text.data());
    return text.substr(begin, end - begin);
}

inline std::string joined(const std::vector<std::string_view>& parts) {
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
inline std::string_view cutValue(std::string_view region, std::string& tail) {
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
inline std::optional<Setting> parse(std::string_view line) {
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

// Why a refused value is refused, as the failed run says it: a brace makes
// it a template whatever it ends with.
inline std::string refusalReason(const Setting& setting) {
    if (setting.current.find('{') != std::string::npos) {
        return "the layout value is a template, not a layout; point -c at the config made from "
               "it";
    }
    return "the layout value ends with a comma, which no layout name does; a config written in "
           "Lua needs a name that ends in .lua";
}

inline std::optional<Setting> parseTarget(std::string_view line) {
    std::optional<Setting> parsed = parse(line);
    return parsed && parsed->namesKey ? parsed : std::nullopt;
}

inline std::string normalized(std::string_view name) {
    return joined(fields(name));
}

// The entry after the first one equal to the current name; the first entry
// when none is.
inline std::size_t nextIndex(const Setting& setting, const std::vector<std::string>& layouts) {
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        if (normalized(layouts[i]) == setting.current) {
            return (i + 1) % layouts.size();
        }
    }
    return 0;
}

// What the line before the name must be once switched.
inline std::string prefixOf(const Setting& setting) {
    std::string out(setting.indentLength, ' ');
    out.append(setting.name).append(setting.hasEquals ? " = " : " ");
    if (setting.quote != 0) {
        out.push_back(setting.quote);
    }
    return out;
}

inline std::string suffixOf(const Setting& setting) {
    std::string out;
    if (setting.quote != 0) {
        out.push_back(setting.quote);
    }
    return out.append(setting.tail).append(setting.comment);
}

// What toggling must give: the name's fields, the separator, the next
// name in the same quotes, the tail, the comment.
inline std::string expectedLine(const Setting& setting, const std::string& next) {
    return prefixOf(setting) + next + suffixOf(setting);
}

// Whether `next`, written into this setting, reads back as a setting of the
// same kind holding that name.
inline bool readsBack(const Setting& setting, const std::string& next) {
    const std::optional<Setting> after = parse(expectedLine(setting, next));
    return after && !after->reference && !after->refused && after->namesKey == setting.namesKey &&
           after->name == setting.name && after->hasEquals == setting.hasEquals &&
           after->current == normalized(next) && after->tail == setting.tail;
}

}  // namespace line_format_model

#endif  // KBCYCLE_FUZZ_LINE_FORMAT_MODEL_H_
