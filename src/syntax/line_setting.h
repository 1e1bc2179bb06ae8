// The rule of the line format for one line: which lines are layout
// settings, what their current name is, and how a new name is written into
// one. One parse serves all three, so that telling a setting, rewriting it
// and reading it back can never disagree. The rule in words is in
// docs/design.md and the README ("What lines are switched").
#ifndef KBCYCLE_SYNTAX_LINE_SETTING_H_
#define KBCYCLE_SYNTAX_LINE_SETTING_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The text that a layout setting's name holds.
inline constexpr std::string_view settingKey = "kb_layout";

// Why a value that stands where a layout would is never switched.
enum class Refusal : std::uint8_t {
    none,
    // The value ends with a comma, as a field of a Lua table does.
    trailingComma,
    // The value holds "{", as a template's "{{ ... }}" or "${...}" does.
    template_,
};

// A line whose setting has a value that a layout setting could hold, cut
// into the parts that a switch keeps or replaces. The views are into the
// line.
struct LineSetting {
    std::size_t indentLength = 0;  // leading spaces and tabs
    std::string_view name;         // written back as its fields
    bool hasEquals = false;
    bool namesKey = false;            // the name holds the key, so it is a layout setting
    char quote = 0;                   // the quote around the value, or 0 for plain text
    std::string_view value;           // the current name's fields, inside the quotes
    bool isReference = false;         // the value is one field that begins with "$"
    Refusal refusal = Refusal::none;  // when not none, the value is not read
    std::string_view tail;            // what follows the value that a ";" or "}" ends
    bool hasComment = false;
    std::string_view comment;  // the text after the first "#"
};

// The parse of any line whose setting has a value (a layout setting or a
// variable's definition, switchable or refused); empty for every other.
std::optional<LineSetting> parseLineSetting(std::string_view line);

// A variable's definition in its plainest shape: "$name = value", spaces
// and tabs around the parts, and in the name and the value only printable
// ASCII that the rule gives no meaning to (no quote, "#", ",", ";", "=",
// "{" or "}"). The line is `text` up to its first LF or its end.
struct PlainDefinition {
    std::string_view variable;   // "$name"
    std::string_view value;      // a layout, or a variable when it begins with "$"
    std::size_t lineLength = 0;  // the line's bytes, without its LF
};

// The parse of a line of that shape, in one pass over its bytes, for the
// files that define variables by the thousand; empty for any other line,
// which parseLineSetting then reads. Where it is not empty, the line's first
// field begins with "$", and parseLineSetting finds "=", the same variable
// (its name trimmed) and value, and no refusal.
std::optional<PlainDefinition> parsePlainDefinition(std::string_view text);

// The same for a line whose name holds "kb_layout": a layout setting.
std::optional<LineSetting> parseLayoutSetting(std::string_view line);

// Appends the line of `parts` with `name` as its value, in the same quotes.
void appendLineSetting(std::string& out, const LineSetting& parts, std::string_view name);

// Whether `line` is a layout setting that a run switches (or one whose
// value is a variable).
bool isTargetLine(std::string_view line);

// `line` switched to the name that follows its own in `layouts` (names each
// followed by LF, as readLayouts gives them); every other line, a variable's
// use, and every line when `layouts` is empty, unchanged.
std::string toggleLine(std::string_view line, std::string_view layouts);

#endif  // KBCYCLE_SYNTAX_LINE_SETTING_H_
