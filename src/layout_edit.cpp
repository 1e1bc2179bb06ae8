#include "layout_edit.h"

#include <algorithm>
#include <cstring>

#include "line_reader.h"
#include "next_layout.h"

namespace {

Error cannotStandError(std::string_view name, std::string_view configFile) {
    std::string message = "layout name \"";
    message.append(name).append("\" cannot stand in ").append(configFile);
    message.append(": the next run would not read it back");
    return Error{std::move(message)};
}

// The start of the line of `text` that holds text[at], searched back no
// further than `from`, a line start.
std::size_t lineStartBefore(std::string_view text, std::size_t from, std::size_t at) {
    const void* lineFeed = ::memrchr(text.data() + from, '\n', at - from);
    return lineFeed == nullptr
               ? from
               : static_cast<std::size_t>(static_cast<const char*>(lineFeed) - text.data()) + 1;
}

std::size_t lineFeeds(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The window of an edit whose places run from `first` to `lastEnd`: where
// lines are bounded, out to the ends of their lines, so that every changed
// line is whole in it and measured there.
void setWindow(LayoutEdit& edit, std::string_view prepared, bool boundsLines, std::size_t first,
               std::size_t lastEnd) {
    edit.first = first;
    edit.end = lastEnd;
    if (boundsLines) {
        edit.first = lineStartBefore(prepared, 0, first);
        const std::size_t lineFeed = prepared.find('\n', lastEnd);
        edit.end = lineFeed == std::string_view::npos ? prepared.size() : lineFeed + 1;
    }
}

// The name a syntax's messages show in their examples: the list's first.
std::string_view exampleName(std::string_view layouts) {
    return layouts.empty() ? "us" : layouts.substr(0, layouts.find('\n'));
}

}  // namespace

Result<LayoutEdit> editLayoutWindow(std::string_view text, std::string_view layouts,
                                    const Syntax& syntax, std::string_view configFile,
                                    bool mayHoldCarriageReturn) {
    Result<LayoutEdit> result;
    LayoutEdit& edit = result.value;
    const std::string_view prepared =
        syntax.prepareText(text, mayHoldCarriageReturn, edit.prepared);
    edit.usesPrepared = prepared.data() != text.data();
    const Result<std::vector<NamePlace>> places =
        syntax.findNames(prepared, configFile, exampleName(layouts));
    if (places.error) {
        return {{}, places.error};
    }
    if (places.value.empty() || layouts.empty()) {
        return result;
    }
    const NextLayouts table = makeNextLayouts(layouts);

    // The last place is spelled out once, for the window's end and its edit.
    const NameSpan last = syntax.spanAt(prepared, places.value.back());
    setWindow(edit, prepared, syntax.boundsLines, places.value.front(), last.end);
    // A new name is rarely longer than the old one, so this is almost
    // always the one allocation.
    std::string& out = edit.window;
    out.reserve(edit.end - edit.first + 64);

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

    // The line of the new text that `openLineStart` begins: the window
    // starts at a line start, and names hold no LF.
    const auto tooLong = [&] {
        return lineTooLongError(configFile,
                                lineFeeds(prepared.substr(0, edit.first)) +
                                    lineFeeds(std::string_view(out).substr(0, openLineStart)) + 1);
    };
    std::size_t copied = edit.first;
    for (const NamePlace place : places.value) {
        const NameSpan span = place == last.begin ? last : syntax.spanAt(prepared, place);
        if (!copy(prepared.substr(copied, span.begin - copied))) {
            return {{}, tooLong()};
        }
        const std::size_t at = out.size();
        // Lines mean nothing to a syntax that does not bound them.
        if (openLineStart == none && syntax.boundsLines) {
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
    if (!copy(prepared.substr(copied, edit.end - copied)) ||
        (openLineStart != none && out.size() - openLineStart > maxLineLength)) {
        return {{}, tooLong()};
    }
    return result;
}

std::string_view editedText(const LayoutEdit& edit, std::string_view text) {
    return edit.usesPrepared ? std::string_view(edit.prepared) : text;
}
