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
#include "line_format_model.h"
#include "syntax/line_format.h"
#include "syntax/line_setting.h"
#include "unicode_space.h"
#include "whole_text_edit.h"

namespace {

using namespace line_format_model;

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

    // Where the one-pass reading of a plain definition reads the line, the
    // general parse reads the same variable and value at the same bytes.
    if (const std::optional<PlainDefinition> plain = parsePlainDefinition(input)) {
        FUZZ_CHECK(plain->lineLength == line.size());
        const std::optional<LineSetting> parts = parseLineSetting(line);
        FUZZ_CHECK(parts && parts->hasEquals && parts->refusal == Refusal::none);
        const std::string_view variable = trimSpace(parts->name);
        FUZZ_CHECK(variable.data() == plain->variable.data() && variable == plain->variable);
        FUZZ_CHECK(parts->value.data() == plain->value.data() && parts->value == plain->value);
        FUZZ_CHECK(parts->isReference == plain->value.starts_with('$'));
        std::size_t pos = 0;
        FUZZ_CHECK(nextField(line, pos).starts_with('$'));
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
        checkText(text, layouts, "", true, "inputs.conf:1: " + refusalReason(*target));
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
        checkText(text + use, layouts, "", true, "inputs.conf:1: " + refusalReason(*definition));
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
