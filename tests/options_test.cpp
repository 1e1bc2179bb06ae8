/*
 * Checks how command-line arguments become options, a help text or an error. Each test passes its
 * arguments through parse, which sets the program name to "./prog", and compares the outcome with
 * the message. A run has an empty message, help has the usage text alone, and an error has one
 * line followed by the usage text.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The views point into the caller's strings, which must therefore live until parseOptions returns.
ParsedOptions parse(const std::vector<std::string>& arguments) {
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    return parseOptions("./prog", views);
}

TEST(UsageText, ExactBytes) {
    const std::string usage = usageText("./prog");
    EXPECT_EQ(usage,
              "Usage of ./prog:\n"
              "  -c string\n"
              "    \tPath to the configuration file (default \"inputs.conf\")\n"
              "  -l string\n"
              "    \tPath to the keyboard layout file (default \"kb_layouts.txt\")\n");
    // The size is a second check on the literal above, where a lost space or tab is hard to see.
    EXPECT_EQ(usage.size(), 166U);
    EXPECT_EQ(usageText("").substr(0, 11), "Usage of :\n");
}

struct ValuesCase {
    std::vector<std::string> arguments;
    std::string configFile;
    std::string layoutFile;
};

TEST(ParseOptions, Values) {
    // One dash or two mean the same. A value after "=" starts at the first one, so "-c=a=b" gives
    // "a=b", and "--l=" gives an empty value, not a missing one. Without "=", the next argument is
    // taken whatever it looks like, so "-c" "-l" sets the configuration path to "-l". A repeated
    // option keeps its last value.
    const std::vector<ValuesCase> cases = {
        {{}, "inputs.conf", "kb_layouts.txt"},
        {{"-c", "a.conf"}, "a.conf", "kb_layouts.txt"},
        {{"--c", "a.conf", "-l", "b.txt"}, "a.conf", "b.txt"},
        {{"-c=a=b"}, "a=b", "kb_layouts.txt"},
        {{"--l="}, "inputs.conf", ""},
        {{"-c", "-l"}, "-l", "kb_layouts.txt"},
        {{"-c", ""}, "", "kb_layouts.txt"},
        {{"-c", "a", "-c", "b"}, "b", "kb_layouts.txt"},
        // Parsing ends at the first non-option, a lone dash, or after "--".
        {{"extra", "-c", "b"}, "inputs.conf", "kb_layouts.txt"},
        {{"", "-c", "b"}, "inputs.conf", "kb_layouts.txt"},
        {{"-c", "a", "-", "-l", "b"}, "a", "kb_layouts.txt"},
        {{"-c", "a", "--", "-l", "b", "-x", "--help"}, "a", "kb_layouts.txt"},
        {{"-l", "b", "x", "-h"}, "inputs.conf", "b"},
    };
    for (const ValuesCase& c : cases) {
        const ParsedOptions parsed = parse(c.arguments);
        std::string shown;
        for (const std::string& argument : c.arguments) {
            // Brackets keep an empty argument visible in a failure message.
            shown += "[" + argument + "]";
        }
        EXPECT_EQ(parsed.outcome, ParseOutcome::run) << shown;
        EXPECT_EQ(parsed.options.configFile, c.configFile) << shown;
        EXPECT_EQ(parsed.options.layoutFile, c.layoutFile) << shown;
        EXPECT_EQ(parsed.message, "") << shown;
    }
}

TEST(ParseOptions, Help) {
    // A value given to help is ignored, and help still wins after a valid option.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"-h"}, {"--help"}, {"-h=1"}, {"-help="}, {"-c", "a", "--h"}}) {
        const ParsedOptions parsed = parse(arguments);
        EXPECT_EQ(parsed.outcome, ParseOutcome::help) << arguments.front();
        EXPECT_EQ(parsed.message, usageText("./prog")) << arguments.front();
    }
}

TEST(ParseOptions, Errors) {
    // Names are matched whole and by case, so "-hx" is not "-h" with something added. An unknown
    // name is reported with one dash however it was typed, while a syntax error repeats the
    // argument as given: "--x=1" is shown as "-x", but "--=" as "--=".
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-x"}, "flag provided but not defined: -x"},
        {{"--x=1"}, "flag provided but not defined: -x"},
        {{"-H"}, "flag provided but not defined: -H"},
        {{"-hx"}, "flag provided but not defined: -hx"},
        {{"-C", "a"}, "flag provided but not defined: -C"},
        {{"-c"}, "flag needs an argument: -c"},
        {{"-l", "a", "--l"}, "flag needs an argument: -l"},
        {{"---c"}, "bad flag syntax: ---c"},
        {{"---"}, "bad flag syntax: ---"},
        {{"-=x"}, "bad flag syntax: -=x"},
        {{"--="}, "bad flag syntax: --="},
        // The first error ends parsing.
        {{"-x", "-c"}, "flag provided but not defined: -x"},
    };
    for (const auto& [arguments, line] : cases) {
        const ParsedOptions parsed = parse(arguments);
        EXPECT_EQ(parsed.outcome, ParseOutcome::error) << arguments.front();
        EXPECT_EQ(parsed.message, line + "\n" + usageText("./prog")) << arguments.front();
    }
}

}  // namespace
