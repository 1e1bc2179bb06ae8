// Toggling the layout settings of the configuration: a line, and the whole
// text.
#ifndef KBCYCLE_TOGGLE_LINE_H_
#define KBCYCLE_TOGGLE_LINE_H_

#include <string>
#include <string_view>

#include "error.h"

// Whether `line` is a layout setting that a run switches. Its setting is the
// text before the first "#". With an "=" there, the name is the text before
// the first "=" and the value the text after it; without, the value is the
// last field and the name the fields before it. The line is a layout setting
// when its name holds "kb_layout" and its name and value each hold a field.
bool isTargetLine(std::string_view line);

// Returns a layout setting with its value replaced by the name that follows
// it in `layouts`, the names in order each followed by LF as readLayouts
// gives them (the first name when it is not listed). The current name is
// the value's fields joined by one space, and list names are compared the
// same way. The line is written as one space per leading space or tab, the
// name's fields joined by one space, " = " (or one space when the setting has
// no "="), the next name, and the comment after " #", with one space added
// only when it does not begin with one. Every other line, and every line when
// `layouts` is empty, is returned unchanged.
std::string toggleLine(std::string_view line, std::string_view layouts);

// The configuration text with every layout setting toggled, every other line
// byte for byte, and every line, the last included, ending in one LF. Fails
// with the too-long error when a toggled line would be longer than a line may
// be, since no later run could read it.
Result<std::string> toggleLines(std::string_view configText, std::string_view layouts);

#endif  // KBCYCLE_TOGGLE_LINE_H_
