#include "toggle_line.h"

#include "unicode_space.h"

namespace {

// The position in `layouts` of the name that comes after `current`, searching
// from the front so that a repeated name continues from its first entry.
std::size_t successorIndex(std::string_view current, std::span<const std::string> layouts) {
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        if (layouts[i] == current) {
            return (i + 1) % layouts.size();
        }
    }
    return 0;
}

}  // namespace

std::string toggleLine(std::string_view line, std::span<const std::string> layouts) {
    const std::size_t hash = line.find('#');
    const std::string_view code = line.substr(0, hash);
    if (layouts.empty() || code.find(settingKey) == std::string_view::npos) {
        return std::string(line);
    }

    std::size_t fieldCount = 0;
    std::string_view lastField;
    for (std::size_t pos = 0;;) {
        const std::string_view field = nextField(code, pos);
        if (field.empty()) {
            break;
        }
        ++fieldCount;
        lastField = field;
    }
    if (fieldCount < 2 || lastField.find(settingKey) != std::string_view::npos ||
        lastField.front() == '=') {
        return std::string(line);
    }
    const std::string& nextName = layouts[successorIndex(lastField, layouts)];

    // Only the separators shrink or stay; the name and " # " can grow the
    // line, so this is the most the result can need.
    std::string builder;
    builder.reserve(line.size() + nextName.size() + 2);

    std::size_t indentLength = 0;
    while (indentLength < line.size() &&
           (line[indentLength] == ' ' || line[indentLength] == '\t')) {
        ++indentLength;
    }
    builder.append(indentLength, ' ');

    std::size_t pos = 0;
    for (std::size_t i = 0; i + 1 < fieldCount; ++i) {
        builder.append(nextField(code, pos));
        builder.push_back(' ');
    }
    builder.append(nextName);

    if (hash != std::string_view::npos) {
        const std::string_view comment = line.substr(hash + 1);
        // A comment that already begins with a space or tab keeps its own gap,
        // so running again does not widen it.
        const bool spaced = !comment.empty() && (comment[0] == ' ' || comment[0] == '\t');
        builder.append(spaced ? " #" : " # ");
        builder.append(comment);
    }
    return builder;
}
