#include "layout_edit.h"

#include <cstring>

#include "line_reader.h"
#include "next_layout.h"
#include "page_prefault.h"

namespace {

Error cannotStandError(std::string_view name, std::string_view configFile) {
    std::string message = "layout name \"";
    message.append(name).append("\" cannot stand in ").append(configFile);
    message.append(": the next run would not read it back");
    return Error{std::move(message)};
}

// The start of the line of `out` that holds out[at], searched back no
// further than `from`, a line start.
std::size_t lineStartBefore(std::string_view out, std::size_t from, std::size_t at) {
    const void* lineFeed = ::memrchr(out.data() + from, '\n', at - from);
    return lineFeed == nullptr
               ? from
               : static_cast<std::size_t>(static_cast<const char*>(lineFeed) - out.data()) + 1;
}

}  // namespace

Result<std::string> editLayouts(std::string_view text, std::string_view layouts,
                                const Syntax& syntax, std::string_view configFile) {
    std::string storage;
    const std::string_view prepared = syntax.prepareText(text, storage);
    const std::string_view example = layouts.empty() ? "us" : layouts.substr(0, layouts.find('\n'));
    const Result<std::vector<NameSpan>> spans = syntax.findNames(prepared, configFile, example);
    if (spans.error) {
        return {{}, spans.error};
    }
    // A new name is rarely longer than the old one, so this is almost
    // always the one allocation.
    Result<std::string> result;
    std::string& out = result.value;
    out.reserve(prepared.size() + 64);
    prefaultPages(out.data(), out.capacity());
    if (spans.value.empty() || layouts.empty()) {
        out.assign(prepared);
        return result;
    }
    const NextLayouts table = makeNextLayouts(layouts);

    // The line of `out` that holds the last written name, until its LF is
    // in: only a line with a new name can have grown past the limit.
    constexpr std::size_t none = std::string::npos;
    std::size_t openLineStart = none;
    std::size_t knownLineStart = 0;
    const auto copy = [&](std::string_view bytes) -> bool {
        const std::size_t lineFeed = openLineStart == none ? none : bytes.find('\n');
        if (lineFeed != none) {
            if (out.size() + lineFeed - openLineStart > maxLineLength) {
                return false;
            }
            knownLineStart = out.size() + lineFeed + 1;
            openLineStart = none;
        }
        out.append(bytes);
        return true;
    };

    std::size_t copied = 0;
    for (const NameSpan& span : spans.value) {
        if (!copy(prepared.substr(copied, span.begin - copied))) {
            return {{}, lineTooLongError()};
        }
        const std::size_t at = out.size();
        if (openLineStart == none) {
            openLineStart = lineStartBefore(out, knownLineStart, at);
        }
        const std::string_view name = nextLayout(table, span.name);
        syntax.writeName(out, prepared, span, name);
        const std::string_view readBack =
            syntax.readName(prepared, span, std::string_view(out).substr(at));
        if (readBack.empty() || !sameFields(readBack, name)) {
            return {{}, cannotStandError(name, configFile)};
        }
        copied = span.end;
    }
    if (!copy(prepared.substr(copied)) ||
        (openLineStart != none && out.size() - openLineStart > maxLineLength)) {
        return {{}, lineTooLongError()};
    }
    return result;
}
