#include "syntax/syntax.h"

#include <algorithm>

#include "syntax/line_format.h"
#include "syntax/lua.h"

const Syntax& syntaxOf(std::string_view configFile) {
    // The name as given, before any link is followed: a link named .lua to a
    // line-format file is read as Lua, as the desktop reads it.
    return configFile.ends_with(".lua") ? luaSyntax() : lineFormatSyntax();
}

void orderSpans(std::vector<NameSpan>& spans) {
    std::sort(spans.begin(), spans.end(),
              [](const NameSpan& a, const NameSpan& b) { return a.begin < b.begin; });
    spans.erase(
        std::unique(spans.begin(), spans.end(),
                    [](const NameSpan& a, const NameSpan& b) { return a.begin == b.begin; }),
        spans.end());
}
