#include "syntax/syntax.h"

#include <algorithm>

#include "syntax/line_format.h"
#include "syntax/lua.h"

const Syntax& syntaxOf(std::string_view configFile) {
    // The name as given, before any link is followed: a link named .lua to a
    // line-format file is read as Lua, as the desktop reads it.
    return configFile.ends_with(".lua") ? luaSyntax() : lineFormatSyntax();
}

void orderPlaces(std::vector<NamePlace>& places) {
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
}
