// The line format of a configuration: one setting a line, "name = value",
// "#" starting a comment.
#ifndef KBCYCLE_SYNTAX_LINE_FORMAT_H_
#define KBCYCLE_SYNTAX_LINE_FORMAT_H_

#include <string>
#include <string_view>

#include "syntax/syntax.h"

// Whether `line` is a layout setting that a run switches. Its setting is the
// text before the first "#". With an "=" there, the name is the text before
// the first "=" and the value the text after it; without, the name ends with
// the first field that holds "kb_layout" and the value is the rest. The line
// is a layout setting when its name holds "kb_layout" and its value, trimmed,
// is a layout value: a string in double or single quotes that holds a field
// and no other such quote, or plain text without quotes, which in a line
// without "=" is one field. The current name is the value's fields (inside
// the quotes) joined by one space. A value that is one field beginning with
// "$" is a variable: the setting is switched where the variable is defined.
bool isTargetLine(std::string_view line);

// Returns a layout setting with its value replaced by the name that follows
// it in `layouts`, the names in order each followed by LF as readLayouts
// gives them (the first name when it is not listed), inside the same
// quotes; list names are compared field by field. The line is written as one
// space per leading space or tab, the name's fields joined by one space,
// " = " (or one space when the setting has no "="), the next name, and the
// comment after " #", with one space added only when it does not begin with
// one. Every other line, a setting whose value is a variable, and every line
// when `layouts` is empty, is returned unchanged.
std::string toggleLine(std::string_view line, std::string_view layouts);

// The line format as the edit uses it. The text is prepared with every line,
// the last included, ending in one LF (a CR before an LF, or at the very end,
// is dropped). Its places are the layout settings, each as its whole line,
// written back as toggleLine writes it. A setting whose value is a variable
// such as "$kbl" stays; the definitions ("$kbl = us") it leads to in the
// same text are switched instead, through a chain of definitions
// ("$kbl = $base") to those that hold a layout value. When nothing is to be
// switched and a setting uses a variable that leads to no such definition,
// the run fails and names the variable.
const Syntax& lineFormatSyntax();

#endif  // KBCYCLE_SYNTAX_LINE_FORMAT_H_
