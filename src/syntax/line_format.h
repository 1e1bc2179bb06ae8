// The line format of a configuration: one setting a line, "name = value",
// "#" starting a comment; the rule of one line is in line_setting.h.
#ifndef KBCYCLE_SYNTAX_LINE_FORMAT_H_
#define KBCYCLE_SYNTAX_LINE_FORMAT_H_

#include "syntax/syntax.h"

// The line format as the edit uses it. The text is prepared with every line
// ending in one LF; its places are the layout settings, each as its whole
// line, and the definitions of the variables they use, followed within the
// text. When nothing is to be switched, a value that is refused, or else a
// variable that leads to no layout, fails the run.
const Syntax& lineFormatSyntax();

#endif  // KBCYCLE_SYNTAX_LINE_FORMAT_H_
