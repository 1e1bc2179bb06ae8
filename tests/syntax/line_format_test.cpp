#include "syntax/line_format.h"
#include "syntax/line_setting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "layout_edit.h"
#include "line_reader.h"
#include "whole_text_edit.h"

namespace {

struct ToggleCase {
    std::vector<std::string> layouts;
    std::string before;
    std::string after;
};

const std::vector<std::string> usDe = {"us", "de"};
const std::vector<std::string> usDeFr = {"us", "de", "fr"};

// The names as the list reader gives them, each followed by LF.
std::string listText(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text.append(name).push_back('\n');
    }
    return text;
}

// A whole config text, switched as a run switches it.
Result<std::string> toggleLines(std::string_view text, const std::string& layouts,
                                std::string_view configFile) {
    return editLayouts(text, layouts, lineFormatSyntax(), configFile);
}

void PrintTo(const ToggleCase& c, std::ostream* out) {
    *out << testing::PrintToString(c.before);
}

class ToggleLineTest : public testing::TestWithParam<ToggleCase> {};

// A line that comes back unchanged must also not count as a layout setting,
// and one that changes must: the two decisions come from one parse.
TEST_P(ToggleLineTest, TogglesLine) {
    const ToggleCase& c = GetParam();
    EXPECT_EQ(toggleLine(c.before, listText(c.layouts)), c.after) << "line: " << c.before;
    if (c.before != c.after) {
        EXPECT_TRUE(isTargetLine(c.before)) << "line: " << c.before;
    }
}

INSTANTIATE_TEST_SUITE_P(
    NextName, ToggleLineTest,
    testing::Values(
        ToggleCase{usDeFr, "kb_layout = us", "kb_layout = de"},
        ToggleCase{usDeFr, "kb_layout = de", "kb_layout = fr"},
        ToggleCase{usDeFr, "kb_layout = fr", "kb_layout = us"},
        ToggleCase{{"us", "de", "fr", "es"}, "kb_layout = fr", "kb_layout = es"},
        ToggleCase{{"us", "de", "us", "fr"}, "kb_layout = us", "kb_layout = de"},
        ToggleCase{{"us", "de", "us", "fr"}, "kb_layout = de", "kb_layout = us"},
        ToggleCase{{"us", "de", "us", "fr"}, "kb_layout = fr", "kb_layout = us"},
        ToggleCase{{"us"}, "kb_layout = us", "kb_layout = us"},
        // An unlisted name starts the list over; matching is exact.
        ToggleCase{usDeFr, "kb_layout = gb", "kb_layout = us"},
        ToggleCase{usDeFr, "kb_layout = US", "kb_layout = us"},
        ToggleCase{usDeFr, "kb_layout = us,de", "kb_layout = us"},
        // The whole value is the current name, and a list name goes
        // in whole, as the list holds it.
        ToggleCase{{"pl, ru", "de"}, "kb_layout = pl, ru", "kb_layout = de"},
        ToggleCase{{"pl, ru", "de"}, "kb_layout = de", "kb_layout = pl, ru"},
        ToggleCase{{"pl,  ru", "de"}, "kb_layout = pl, ru", "kb_layout = de"},
        ToggleCase{{"pl,  ru", "de"}, "kb_layout = de", "kb_layout = pl,  ru"},
        ToggleCase{{"pl", "de"}, "kb_layout = pl, ru", "kb_layout = pl"},
        ToggleCase{{"us", "de\xE3\x80\x80intl"}, "kb_layout =\tde \xC2\xA0 intl", "kb_layout = us"},
        // Names that hold "=" or the key are values like any other.
        ToggleCase{{"a=b", "kb_layout"}, "kb_layout = a=b", "kb_layout = kb_layout"},
        ToggleCase{{"a=b", "kb_layout"}, "kb_layout = kb_layout", "kb_layout = a=b"},
        ToggleCase{{"= x", "us"}, "kb_layout = = x", "kb_layout = us"},
        // Without "=", the value is all that follows the key.
        ToggleCase{usDe, "xkb_layout us", "xkb_layout de"},
        ToggleCase{usDe, "set kb_layout \t us", "set kb_layout de"},
        ToggleCase{{"de", "us"},
                   "input \"1:1:AT_Keyboard\" xkb_layout de",
                   "input \"1:1:AT_Keyboard\" xkb_layout us"}));

// A quoted value is switched inside its quotes; its current name is the
// fields inside them.
INSTANTIATE_TEST_SUITE_P(
    Quoted, ToggleLineTest,
    testing::Values(
        ToggleCase{usDe, "kb_layout = \"us\"", "kb_layout = \"de\""},
        ToggleCase{usDe, "\tkb_layout='us'  # main", " kb_layout = 'de' # main"},
        ToggleCase{{"eu", "de"}, "\txkb_layout \"eu\"", " xkb_layout \"de\""},
        ToggleCase{
            {"us,ru", "ru,us"}, "input * xkb_layout  \"us,ru\"", "input * xkb_layout \"ru,us\""},
        ToggleCase{
            {"br(nodeadkeys), br", "us"}, "xkb_layout \"br(nodeadkeys), br\"", "xkb_layout \"us\""},
        ToggleCase{{"us", "pl, ru"}, "xkb_layout \"us\"", "xkb_layout \"pl, ru\""},
        ToggleCase{{"us", "pl, ru"}, "xkb_layout ' pl,\t ru '", "xkb_layout 'us'"},
        // The other quote is a character like any other.
        ToggleCase{{"it's", "us"}, "kb_layout = \"it's\"", "kb_layout = \"us\""},
        // Unicode white space around and inside the quotes is trimmed.
        ToggleCase{usDe, "kb_layout =\xC2\xA0\"us\"\xE3\x80\x80# x", "kb_layout = \"de\" # x"},
        ToggleCase{usDe, "xkb_layout\xE2\x80\x83'\xE2\x80\x83us'", "xkb_layout 'de'"},
        ToggleCase{usDe, "kb_layout = \"us\"\r", "kb_layout = \"de\""}));

INSTANTIATE_TEST_SUITE_P(
    Shape, ToggleLineTest,
    testing::Values(ToggleCase{usDe, "kb_layout   =   us", "kb_layout = de"},
                    ToggleCase{usDe, "kb_layout=us", "kb_layout = de"},
                    ToggleCase{usDe, "kb_layout =us", "kb_layout = de"},
                    ToggleCase{usDe, "kb_layout= us", "kb_layout = de"},
                    ToggleCase{usDe, "\tinput:kb_layout = us", " input:kb_layout = de"},
                    ToggleCase{usDe, "    kb_layout = us", "    kb_layout = de"},
                    ToggleCase{usDe, "\t\tkb_layout = us", "  kb_layout = de"},
                    ToggleCase{usDe, "\t kb_layout = us", "  kb_layout = de"},
                    ToggleCase{usDe, "kb_layout = us \t ", "kb_layout = de"},
                    ToggleCase{usDe, "kb_layout\t=\tus\r", "kb_layout = de"},
                    ToggleCase{usDe, "a kb_layout  b = us", "a kb_layout b = de"},
                    // Only space and tab indent; other white space is dropped.
                    ToggleCase{usDe, "\fkb_layout = us", "kb_layout = de"},
                    ToggleCase{usDe, "\xC2\xA0kb_layout = us", "kb_layout = de"},
                    ToggleCase{usDe, " \xE3\x80\x80kb_layout = us", " kb_layout = de"},
                    ToggleCase{usDe, "kb_layout\xE2\x80\x83=\xE2\x80\x8Aus", "kb_layout = de"},
                    ToggleCase{usDe, "xkb_layout\xE2\x80\xA8us", "xkb_layout de"}));

INSTANTIATE_TEST_SUITE_P(
    Comments, ToggleLineTest,
    testing::Values(
        ToggleCase{usDeFr, "kb_layout = us # main", "kb_layout = de # main"},
        ToggleCase{usDeFr, "kb_layout   =   us # main", "kb_layout = de # main"},
        ToggleCase{usDeFr, "kb_layout = de #  main", "kb_layout = fr #  main"},
        ToggleCase{usDeFr, "kb_layout = de #\tmain", "kb_layout = fr #\tmain"},
        ToggleCase{usDeFr, "kb_layout=us#x", "kb_layout = de # x"},
        ToggleCase{usDeFr, "kb_layout = us #a#b", "kb_layout = de # a#b"},
        ToggleCase{usDeFr, "kb_layout = us#", "kb_layout = de # "},
        ToggleCase{usDeFr, "kb_layout = de # ", "kb_layout = fr # "},
        ToggleCase{usDeFr, "kb_layout = us   # trailing  ", "kb_layout = de # trailing  "},
        ToggleCase{usDeFr, "  kb_layout = us#", "  kb_layout = de # "},
        ToggleCase{usDeFr, "kb_layout = us # = kb_layout fr", "kb_layout = de # = kb_layout fr"},
        // The comment is bytes, not decoded: U+00A0 is no gap.
        ToggleCase{usDeFr, "kb_layout = us #\xC2\xA0x", "kb_layout = de # \xC2\xA0x"}));

// Lines that are not layout settings come back byte for byte.
INSTANTIATE_TEST_SUITE_P(
    Kept, ToggleLineTest,
    testing::Values(
        ToggleCase{usDe, "bind = SUPER, K, exec, ~/bin/set-layout kb_layout us",
                   "bind = SUPER, K, exec, ~/bin/set-layout kb_layout us"},
        ToggleCase{usDe, "exec = ~/bin/kb_layout.sh init", "exec = ~/bin/kb_layout.sh init"},
        ToggleCase{usDe, "bindsym $mod+k exec kb_layout_switch",
                   "bindsym $mod+k exec kb_layout_switch"},
        ToggleCase{usDe, "foo = kb_layout", "foo = kb_layout"},
        ToggleCase{usDe, "foo =\tkb_layout_x  ", "foo =\tkb_layout_x  "},
        ToggleCase{usDe, "kb_layout =", "kb_layout ="},
        ToggleCase{usDe, "\tkb_layout =\xE3\x80\x80 \r", "\tkb_layout =\xE3\x80\x80 \r"},
        ToggleCase{usDe, "= us", "= us"}, ToggleCase{usDe, "kb_layout", "kb_layout"},
        ToggleCase{usDe, "  kb_layout  \t", "  kb_layout  \t"},
        ToggleCase{usDe, "# kb_layout = us", "# kb_layout = us"},
        ToggleCase{usDe, "   # kb_layout = us", "   # kb_layout = us"},
        ToggleCase{usDe, "kb_layout # = us", "kb_layout # = us"},
        ToggleCase{usDe, "repeat_rate = 25 # kb_layout", "repeat_rate = 25 # kb_layout"},
        ToggleCase{usDe, "kb_layou = us", "kb_layou = us"},
        ToggleCase{usDe, "KB_LAYOUT = us", "KB_LAYOUT = us"},
        ToggleCase{usDe, "kb layout = us", "kb layout = us"},
        // Stray, unbalanced or empty quotes are not a value to switch.
        ToggleCase{usDe, "kb_layout = \"us", "kb_layout = \"us"},
        ToggleCase{usDe, "kb_layout = us\"", "kb_layout = us\""},
        ToggleCase{usDe, "kb_layout = \"us'", "kb_layout = \"us'"},
        ToggleCase{usDe, "kb_layout = \"u\"s\"", "kb_layout = \"u\"s\""},
        ToggleCase{usDe, "kb_layout = \"\"", "kb_layout = \"\""},
        ToggleCase{usDe, "kb_layout = ' \t'", "kb_layout = ' \t'"},
        ToggleCase{usDe, "kb_layout = \"", "kb_layout = \""},
        ToggleCase{usDe, "kb_layout = it's", "kb_layout = it's"},
        // Without "=", more than one plain field after the key is a command.
        ToggleCase{usDe, "set kb_layout to us", "set kb_layout to us"},
        ToggleCase{usDe, "xkb_layout us extra", "xkb_layout us extra"},
        ToggleCase{usDe, "exec 'set-layout xkb_layout \"$(query-layout)\"'",
                   "exec 'set-layout xkb_layout \"$(query-layout)\"'"},
        ToggleCase{usDe, "exec 'set-layout xkb_layout \"$(query-layout | cut -d: -f2)\"'",
                   "exec 'set-layout xkb_layout \"$(query-layout | cut -d: -f2)\"'"},
        // A variable is switched where it is defined, not here.
        ToggleCase{usDe, "kb_layout = $kbl", "kb_layout = $kbl"},
        ToggleCase{usDe, "xkb_layout \"$kbl\" # main", "xkb_layout \"$kbl\" # main"}));

// A value ends before the first ";" or "}" outside its quotes: a block or
// several settings on one line keep what follows it, byte for byte.
const std::vector<ToggleCase> onOneLineCases = {
    {{"us,ru", "ru,us"}, "input { kb_layout = us,ru }", "input { kb_layout = ru,us }"},
    {{"br", "us"},
     "input { kb_layout=br; follow_mouse=1 }",
     "input { kb_layout = us; follow_mouse=1 }"},
    {{"us,cyrex", "cyrex,us"},
     "input { kb_layout = us,cyrex; kb_variant = ,ukr }",
     "input { kb_layout = cyrex,us; kb_variant = ,ukr }"},
    {usDe, "input * { xkb_layout us }", "input * { xkb_layout de }"},
    {{"us,ara", "ara,us"}, "  xkb_layout = \"us,ara\";", "  xkb_layout = \"ara,us\";"},
    {usDe, "kb_layout = \"us\"; kb_variant = \"\"", "kb_layout = \"de\"; kb_variant = \"\""},
    {usDe, "input{kb_layout=us}", "input{kb_layout = de}"},
    // The gap before the ";" is the tail's own; the one before the comment
    // or the line end goes as it does after any value.
    {usDe, "kb_layout = us \t ;\tx = 1", "kb_layout = de \t ;\tx = 1"},
    {usDe, "input { kb_layout = us }   # main", "input { kb_layout = de } # main"},
    {usDe, "input { kb_layout = us }  \t", "input { kb_layout = de }"},
    {usDe, "kb_layout = us;", "kb_layout = de;"},
    {usDe, "kb_layout = us}}", "kb_layout = de}}"},
    // Inside the quotes ";" and "}" are the name's.
    {{"a;b}", "us"}, "kb_layout = \"a;b}\"; x", "kb_layout = \"us\"; x"},
    {{"us", "de"}, "xkb_layout 'us' } # x;y", "xkb_layout 'de' } # x;y"},
    // Not a value: nothing before the ";", or a command before it.
    {usDe, "input { kb_layout = ; }", "input { kb_layout = ; }"},
    {usDe, "set kb_layout to us; x", "set kb_layout to us; x"},
};

INSTANTIATE_TEST_SUITE_P(OnOneLine, ToggleLineTest, testing::ValuesIn(onOneLineCases));

// A switched line keeps its shape: a whole cycle of the list brings it back
// byte for byte, so no run widens a gap or loses a byte of the tail.
TEST(ToggleLine, SettingsOnOneLineKeepTheirShape) {
    for (const ToggleCase& c : onOneLineCases) {
        std::string line = c.after;
        for (std::size_t i = 0; i < c.layouts.size(); ++i) {
            line = toggleLine(line, listText(c.layouts));
        }
        EXPECT_EQ(line, c.after) << c.before;
    }
}

// No layout name ends with a comma or holds a brace: a value that does is
// Lua read as the line format, or a template, and is never switched.
INSTANTIATE_TEST_SUITE_P(
    Refused, ToggleLineTest,
    testing::Values(
        ToggleCase{usDe, "    kb_layout = layouts,", "    kb_layout = layouts,"},
        ToggleCase{usDe, "  xkb_layout \"us,es\",", "  xkb_layout \"us,es\","},
        ToggleCase{usDe, "kb_layout = us, # main", "kb_layout = us, # main"},
        ToggleCase{usDe, "input { kb_layout = us, }", "input { kb_layout = us, }"},
        ToggleCase{usDe, "kb_layout = {{ .keyboard.layout }}",
                   "kb_layout = {{ .keyboard.layout }}"},
        ToggleCase{usDe, "kb_layout = \"{{ .layout }}\";", "kb_layout = \"{{ .layout }}\";"},
        ToggleCase{usDe, "kb_layout = ${HOST_LAYOUT}", "kb_layout = ${HOST_LAYOUT}"},
        ToggleCase{usDe, "input * xkb_layout ${layout}", "input * xkb_layout ${layout}"},
        ToggleCase{usDe, "$kbl = {{ .layout }}", "$kbl = {{ .layout }}"}));

// Malformed UTF-8 is one character per bad byte, never white space.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ToggleLineTest,
    testing::Values(
        ToggleCase{usDeFr, "kb_layout\xE2\x80 = us", "kb_layout\xE2\x80 = de"},
        ToggleCase{usDeFr, "kb_layout = \xC2us", "kb_layout = us"},
        ToggleCase{usDeFr, "kb_layout =\xE2\x80\x8Bus", "kb_layout = us"},
        ToggleCase{usDeFr, "kb_layout = \xEF\xBB\xBFus", "kb_layout = us"},
        ToggleCase{{"\xEF\xBB\xBFus", "de"}, "kb_layout = us", "kb_layout = \xEF\xBB\xBFus"},
        ToggleCase{{"\xEF\xBB\xBFus", "de"}, "kb_layout = \xEF\xBB\xBFus", "kb_layout = de"},
        ToggleCase{usDeFr, std::string("kb_layout = us\0x", 16), "kb_layout = us"},
        ToggleCase{usDeFr, std::string("k\0 kb_layout = us", 17),
                   std::string("k\0 kb_layout = de", 17)}));

TEST(ToggleLine, ListedNamesAreAllReachedInTurn) {
    const std::vector<std::string> layouts = {"us", "de", "fr", "es"};
    std::string line = "  kb_layout = us # cycle";
    std::vector<std::string> seen;
    for (int i = 0; i < 5; ++i) {
        line = toggleLine(line, listText(layouts));
        seen.push_back(line);
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"  kb_layout = de # cycle", "  kb_layout = fr # cycle",
                                        "  kb_layout = es # cycle", "  kb_layout = us # cycle",
                                        "  kb_layout = de # cycle"}));
}

// A comma list written as the user writes it goes round and comes back
// whole, without growing.
TEST(ToggleLine, CommaListsComeBackWhole) {
    const std::vector<std::string> layouts = {"us,ru", "ru, us", "pl"};
    std::string line = "kb_layout = us,ru";
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        line = toggleLine(line, listText(layouts));
        seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"kb_layout = ru, us", "kb_layout = pl",
                                              "kb_layout = us,ru"}));
}

TEST(ToggleLine, TargetLinesAreSettingsWhoseNameHoldsTheKey) {
    for (const std::string line :
         {"kb_layout = us", "kb_layout=us", "input:kb_layout = us#x", "xkb_layout us",
          " kb_layout  us  # x", "a kb_layout b = c", "xkb_layout \"us,ru\"", "kb_layout = $kbl",
          "kb_layout = \"us\";", "input { kb_layout = us }"}) {
        EXPECT_TRUE(isTargetLine(line)) << line;
    }
    for (const std::string line :
         {"", "kb_layout", "input:kb_layouts", "kb_layout =", "= us", "foo = kb_layout",
          "# kb_layout = us", "kb_layout # = us", "exec = ~/bin/kb_layout.sh init",
          "kb_Layout = us", "xkb_layout us extra", "kb_layout = \"us\"x", "$kbl = us",
          "kb_layout = layouts,", "kb_layout = {{ .keyboard.layout }}"}) {
        EXPECT_FALSE(isTargetLine(line)) << line;
    }
}

TEST(ToggleLine, EmptyListLeavesLineAlone) {
    EXPECT_EQ(toggleLine("kb_layout = us", ""), "kb_layout = us");
}

TEST(ToggleLines, OnlyLayoutSettingsChange) {
    const std::vector<std::string> layouts = {"us", "de"};
    EXPECT_EQ(toggleLines("a kb_layout b = us\nkb_layou = us\nkb_layout=us\r\n"
                          "exec = kb_layout.sh us\r\nfoo = kb_layout\n",
                          listText(layouts), "inputs.conf")
                  .value,
              "a kb_layout b = de\nkb_layou = us\nkb_layout = de\n"
              "exec = kb_layout.sh us\nfoo = kb_layout\n");
}

// Runs of plain lines are copied whole; the lines around and between them
// that hold a CR or the key must still come out as they would line by line.
TEST(ToggleLines, PlainRunsAndSpecialLines) {
    const std::vector<std::string> layouts = {"us", "de"};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"\n\n", "\n\n"},
        {"a\nb\n", "a\nb\n"},
        {"a\nb", "a\nb\n"},
        {"a\r\nb\n", "a\nb\n"},
        {"a\nb\r", "a\nb\n"},
        {"a\nb\rc\nd\n", "a\nb\rc\nd\n"},
        {"a\nkb_layout = us\nb\n", "a\nkb_layout = de\nb\n"},
        {"a\nb\nkb_layout = us", "a\nb\nkb_layout = de\n"},
        {"kb_layout = us\r\na\nb\nkb_layout = de\nc", "kb_layout = de\na\nb\nkb_layout = us\nc\n"},
        {"a\r\nkb_layout = us\r\nb\r\n", "a\nkb_layout = de\nb\n"},
        {"x\n\n", "x\n\n"},
        {"a\r\r\n", "a\r\n"},
        {"a\n\r", "a\n\n"},
        {"input {\n  kb_layout = us\n}\n", "input {\n  kb_layout = de\n}\n"},
        {"kb_layout = us\n\tkb_layout = de # second\n# kb_layout = de\n",
         "kb_layout = de\n kb_layout = us # second\n# kb_layout = de\n"},
        {std::string("\0\xff\xfe\n", 4) + "KB_LAYOUT = us\n",
         std::string("\0\xff\xfe\n", 4) + "KB_LAYOUT = us\n"},
    };
    for (const auto& [before, after] : cases) {
        EXPECT_EQ(toggleLines(before, listText(layouts), "inputs.conf").value, after) << before;
    }
}

// A toggled line must still be readable by the next run.
TEST(ToggleLines, ToggledLinePastTheLimitFails) {
    const std::vector<std::string> layouts = {"us", "dvp", "de"};
    // A long setting name takes the rest of the limit.
    const std::string head = "kb_layout" + std::string(maxLineLength - 15, 'x') + " = ";
    ASSERT_EQ((head + "us").size(), maxLineLength - 1);
    const Result<std::string> fits = toggleLines(head + "de\n", listText(layouts), "inputs.conf");
    EXPECT_FALSE(fits.error);
    EXPECT_EQ(fits.value, head + "us\n");
    const Result<std::string> atLimit =
        toggleLines(head + "us\n", listText(layouts), "inputs.conf");
    EXPECT_FALSE(atLimit.error);
    EXPECT_EQ(atLimit.value.size(), maxLineLength + 1);
    const std::vector<std::string> longer = {"dvp", "long"};
    const Result<std::string> past =
        toggleLines("a\n" + head + "dvp\n", listText(longer), "inputs.conf");
    ASSERT_TRUE(past.error);
    EXPECT_EQ(past.error->text, lineTooLongError("inputs.conf", 2).text);
}

// A variable used by a layout setting is switched where it is defined, in
// the same file; the setting that uses it stays as the user wrote it.
TEST(ToggleLines, VariablesAreSwitchedWhereDefined) {
    const std::vector<std::string> layouts = {"us", "de"};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"$kbl = us\ninput {\n  kb_layout = $kbl\n}\n",
         "$kbl = de\ninput {\n  kb_layout = $kbl\n}\n"},
        // After the use, with a comment, compact, quoted, with CR LF.
        {"kb_layout = $kbl\n\t$kbl=us # mine\n", "kb_layout = $kbl\n $kbl = de # mine\n"},
        {"$kbl = \"us\"\r\nxkb_layout '$kbl'\r\n", "$kbl = \"de\"\nxkb_layout '$kbl'\n"},
        // Each definition from its own name; two settings may share one.
        {"$kbl = us\n$kbl = de\nkb_layout = $kbl\nxkb_layout $kbl\n",
         "$kbl = de\n$kbl = us\nkb_layout = $kbl\nxkb_layout $kbl\n"},
        // Two variables, and a plain setting beside them.
        {"$a = us\n$b = de\nkb_layout = $a\nxkb_layout \"$b\"\nkb_layout = us\n",
         "$a = de\n$b = us\nkb_layout = $a\nxkb_layout \"$b\"\nkb_layout = de\n"},
        // A variable whose name holds the key is both, and moves one step.
        {"$kb_layout = us\nkb_layout = $kb_layout\n", "$kb_layout = de\nkb_layout = $kb_layout\n"},
        // A definition that nothing uses stays.
        {"$other = us\nkb_layout = us\n", "$other = us\nkb_layout = de\n"},
        // A chain of definitions is followed to the one that holds the layout.
        {"$base = us\n$kbl = $base\nkb_layout = $kbl\n",
         "$base = de\n$kbl = $base\nkb_layout = $kbl\n"},
        {"kb_layout = $a\n$a = $b\n$b = $c\n$c = 'us' # last\n",
         "kb_layout = $a\n$a = $b\n$b = $c\n$c = 'de' # last\n"},
        // Two settings through one chain, and a loop beside a way out: each
        // definition moves once.
        {"$a = $b\n$b = us\nkb_layout = $a\nxkb_layout $b\n",
         "$a = $b\n$b = de\nkb_layout = $a\nxkb_layout $b\n"},
        {"$a = $b\n$b = $a\n$b = us\nkb_layout = $a\n",
         "$a = $b\n$b = $a\n$b = de\nkb_layout = $a\n"},
        // Beside a setting that moves, a variable that leads nowhere stays.
        {"kb_layout = $kbl\nxkb_layout us\n", "kb_layout = $kbl\nxkb_layout de\n"},
        {"$a = $b\n$b = $a\nkb_layout = $a\nkb_layout = us\n",
         "$a = $b\n$b = $a\nkb_layout = $a\nkb_layout = de\n"},
        // Other "$" lines, and a use in a comment, are left alone.
        {"$mod = SUPER\nbind = $mod, K, exec, kbcycle\n# kb_layout = $kbl\n$kbl = us\n",
         "$mod = SUPER\nbind = $mod, K, exec, kbcycle\n# kb_layout = $kbl\n$kbl = us\n"},
        {"$mod = SUPER\n$kbl = us\nbind = $mod, K, exec, kbcycle\nkb_layout = $kbl",
         "$mod = SUPER\n$kbl = de\nbind = $mod, K, exec, kbcycle\nkb_layout = $kbl\n"},
        // Beside a setting that moves, a refused value stays byte for byte,
        // and a definition with one is no definition.
        {"input {\n    kb_layout = {{ .keyboard.layout }}\n    kb_layout = us\n}\n",
         "input {\n    kb_layout = {{ .keyboard.layout }}\n    kb_layout = de\n}\n"},
        {"$a = {{ .a }}\n$a = us\nkb_layout = $a\nxkb_layout \"us,es\",\n",
         "$a = {{ .a }}\n$a = de\nkb_layout = $a\nxkb_layout \"us,es\",\n"},
    };
    for (const auto& [before, after] : cases) {
        const Result<std::string> toggled = toggleLines(before, listText(layouts), "inputs.conf");
        EXPECT_FALSE(toggled.error) << before;
        EXPECT_EQ(toggled.value, after) << before;
    }
}

// Chains of thousands of definitions, which fill the variable table past
// its first sizes and probe it: followed whether a definition comes before
// or after the ones it leads to, through redefinitions and back to where
// they began, in plain lines and in lines of every other shape.
TEST(ToggleLines, LongChainsAreFollowed) {
    const std::vector<std::string> layouts = {"us", "de"};
    constexpr int count = 3000;
    const auto name = [](int i) { return "$v" + std::to_string(i); };
    // A definition in a plain line, or in one with quotes, a comment, a tab
    // or a no-break space.
    const auto definition = [](const std::string& variable, const std::string& value, int shape) {
        switch (shape % 4) {
            case 0:
                return variable + " = " + value;
            case 1:
                return variable + "\xC2\xA0= \"" + value + "\"";
            case 2:
                return "\t" + variable + "=" + value + " # step";
            default:
                return variable + " = '" + value + "';";
        }
    };
    for (int shapes : {1, 4}) {
        for (const bool backwards : {false, true}) {
            std::vector<std::string> lines;
            for (int i = 0; i + 1 < count; ++i) {
                lines.push_back(definition(name(i), name(i + 1), i % shapes));
                // A second definition of every tenth variable leads back to
                // the start, and one of every seventh to nowhere.
                if (i % 10 == 9) {
                    lines.push_back(definition(name(i), name(0), i % shapes));
                }
                if (i % 7 == 6) {
                    lines.push_back(definition(name(i), "$nowhere" + std::to_string(i), 0));
                }
            }
            if (backwards) {
                std::reverse(lines.begin(), lines.end());
            }
            lines.push_back(definition(name(count - 1), "us", 0));
            lines.push_back("kb_layout = $v0");
            std::string before;
            for (const std::string& line : lines) {
                before.append(line).push_back('\n');
            }
            std::string after = before;
            const std::string last = name(count - 1) + " = us\n";
            after.replace(after.find(last), last.size(), name(count - 1) + " = de\n");
            const Result<std::string> toggled =
                toggleLines(before, listText(layouts), "inputs.conf");
            EXPECT_FALSE(toggled.error) << "shapes " << shapes << ", backwards " << backwards;
            EXPECT_EQ(toggled.value, after) << "shapes " << shapes << ", backwards " << backwards;
        }
    }
}

// With nothing else to switch, a variable that leads to no layout in the
// file fails the run: the key would do nothing, with no word why.
TEST(ToggleLines, VariableThatLeadsNowhereFails) {
    const std::vector<std::string> layouts = {"us", "de"};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"kb_layout = $kbl\n", "$kbl"},
        {"$KBL = us\nkb_layout = $kbl\n", "$kbl"},
        {"$a = $b\n$b = $a\nkb_layout = $a\n", "$a"},
        {"$kbl = \"us\n$kbl us\nset $kbl = us x\nkb_layout = $kbl\n", "$kbl"},
        {"# $kbl = us\nxkb_layout \"$kbl\"\nkb_layout = $other\n", "$kbl"},
    };
    for (const auto& [text, variable] : cases) {
        const Result<std::string> toggled = toggleLines(text, listText(layouts), "dir/inputs.conf");
        ASSERT_TRUE(toggled.error) << text;
        EXPECT_EQ(toggled.error->text, "variable " + variable +
                                           " leads to no layout in dir/inputs.conf: define it in "
                                           "that file, as " +
                                           variable + " = us")
            << text;
    }
    // A config without any layout setting keeps its rule: nothing to do.
    EXPECT_FALSE(toggleLines("$kbl = us\n# kb_layout = $kbl\n", listText(layouts), "x").error);
}

// A refused value with nothing else to switch fails the run and names its
// line; the key would do nothing, or worse, ruin the file, with no word why.
TEST(ToggleLines, RefusedValueAloneFails) {
    const std::string comma =
        "the layout value ends with a comma, which no layout name does; a config written in Lua "
        "needs a name that ends in .lua";
    const std::string layoutTemplate =
        "the layout value is a template, not a layout; point -c at the config made from it";
    const std::vector<std::pair<std::string, std::string>> cases = {
        // A config written in Lua, under a name that does not end in .lua.
        {"local layouts = \"us,de\"\nconfig({\n    input = {\n        kb_layout = layouts,\n"
         "    },\n})\n",
         "4: " + comma},
        {"input type:keyboard {\n    xkb_layout \"us,es\",\n}\n", "2: " + comma},
        {"input {\n    kb_layout = {{ .keyboard.layout }}\n}\n", "2: " + layoutTemplate},
        {"# made from a template\r\nkb_layout = ${HOST_LAYOUT}\r\n", "2: " + layoutTemplate},
        // The first refused line in the text, a definition included.
        {"kb_layout = $kbl\n$kbl = {{ .layout }}\nxkb_layout us,\n", "2: " + layoutTemplate},
        {"$kbl = us,\nkb_layout = $kbl\n", "1: " + comma},
        // Before a variable that leads nowhere.
        {"kb_layout = $kbl\nxkb_layout = us,\n", "2: " + comma},
    };
    for (const auto& [text, message] : cases) {
        const Result<std::string> toggled = toggleLines(text, listText(usDe), "dir/desk-config");
        ASSERT_TRUE(toggled.error) << text;
        EXPECT_EQ(toggled.error->text, "dir/desk-config:" + message) << text;
    }
}

// A name that the next run would read as something else must not be
// written: the cycle would stop there, or the line would be ruined.
TEST(ToggleLines, NameThatWouldNotReadBackFails) {
    struct Case {
        std::vector<std::string> layouts;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{"us", "pl, ru"}, "xkb_layout us\n"},
        {{"us", "$kbl"}, "kb_layout = us\n"},
        {{"us", "$kbl"}, "xkb_layout \"us\"\n"},
        {{"us", "it's"}, "kb_layout = us\n"},
        {{"us", "it's"}, "xkb_layout 'us'\n"},
        {{"us", "a\"b"}, "xkb_layout \"us\"\n"},
        {{"us", "a=b"}, "xkb_layout us\n"},
        {{"us", "=b"}, "xkb_layout us\n"},
        {{"us", "$x"}, "$kbl = us\nkb_layout = $kbl\n"},
        {{"us", "pl, ru"}, "$kbl us\nkb_layout = us\nkb_layout = us\nxkb_layout us\n"},
        // A name that would end the value early, or be refused.
        {{"us", "a;b"}, "input { kb_layout = us }\n"},
        {{"us", "a}b"}, "kb_layout = us\n"},
        {{"us", "a}"}, "input * { xkb_layout us }\n"},
        {{"us", "{x}"}, "kb_layout = \"us\";\n"},
        {{"us", "us,"}, "kb_layout = us\n"},
        {{"us", "us,"}, "$kbl = us\nkb_layout = $kbl\n"},
    };
    for (const Case& c : cases) {
        const Result<std::string> toggled =
            toggleLines(c.text, listText(c.layouts), "dir/inputs.conf");
        ASSERT_TRUE(toggled.error) << c.text << " -> " << toggled.value;
        EXPECT_EQ(toggled.error->text, "layout name \"" + c.layouts[1] +
                                           "\" cannot stand in dir/inputs.conf: the next run "
                                           "would not read it back")
            << c.text;
    }
    // The same names stand where they read back.
    const std::vector<std::string> layouts = {"us", "pl, ru", "it's"};
    EXPECT_EQ(
        toggleLines("xkb_layout \"us\"\nkb_layout = \"pl, ru\"\n", listText(layouts), "x").value,
        "xkb_layout \"pl, ru\"\nkb_layout = \"it's\"\n");
}

}  // namespace
