// The rewrite of one line that sets the keyboard layout.
#ifndef KBCYCLE_TOGGLE_LINE_H_
#define KBCYCLE_TOGGLE_LINE_H_

#include <span>
#include <string>
#include <string_view>

// The text that makes a line of the configuration file a layout setting.
inline constexpr std::string_view settingKey = "kb_layout";

// Returns `line` with its layout name, the last white-space-separated field
// before the first "#", replaced by the name that follows it in `layouts`
// (the first name when it is not listed). Indentation becomes one space per
// space or tab, fields are joined by one space, and a comment is written
// after " #", with one space added only when it does not begin with one.
//
// A line whose value cannot be told from its key is returned unchanged: one
// with fewer than two fields before the "#", with "kb_layout" only in its
// comment, or whose last field holds "kb_layout" or begins with "=".
std::string toggleLine(std::string_view line, std::span<const std::string> layouts);

#endif  // KBCYCLE_TOGGLE_LINE_H_
