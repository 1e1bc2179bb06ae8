// Toggling the layout settings of the configuration: a line, and the whole
// text.
#ifndef KBCYCLE_TOGGLE_LINE_H_
#define KBCYCLE_TOGGLE_LINE_H_

#include <string>
#include <string_view>

#include "error.h"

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

// The configuration text with every layout setting toggled, every other line
// byte for byte, and every line, the last included, ending in one LF. A
// setting whose value is a variable such as "$kbl" stays; instead, each line
// of the text that defines it ("$kbl = us") is toggled. Fails before anything
// is written when a toggled line would not read back as the name written
// into it, or would be longer than a line may be, since the next run could
// not go on from it.
Result<std::string> toggleLines(std::string_view configText, std::string_view layouts,
                                std::string_view configFile);

#endif  // KBCYCLE_TOGGLE_LINE_H_
