#include "syntax/syntax.h"

#include "syntax/line_format.h"

const Syntax& syntaxOf(std::string_view /*configFile*/) {
    return lineFormatSyntax();
}
