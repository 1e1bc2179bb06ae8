// Configs from a seeded generator, checked against the fuzz target's model
// of the line format rather than the program's own rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "line_format_model.h"
#include "test_support.h"

namespace {

// The lines as the program reads them: a line ends at LF, one CR before it
// is dropped, and so is a CR at the very end.
std::vector<std::string> linesAsRead(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        std::string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        begin = end + 1;
    }
    return lines;
}

// Whether the model reads a layout setting of `text` as a variable.
bool usesVariable(const std::string& text) {
    const std::vector<std::string> lines = linesAsRead(text);
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        const std::optional<line_format_model::Setting> target =
            line_format_model::parseTarget(line);
        return target && target->reference;
    });
}

// A config whose lines come from a seeded generator: NUL, bytes that are not
// UTF-8, CR in odd places, every white-space code point, blocks on one line,
// settings after ";", quotes, templates and values ending with a comma.
// Lines without "kb_layout" must come back byte for byte, target lines
// toggled. In one config in four, every layout value is one that no layout
// name could be, so that runs fail where none of them is switched.
class RandomConfig {
public:
    explicit RandomConfig(unsigned seed) : random_(seed) {}

    // The generator defines no variables, so a config in which the model
    // reads a value as one (a "$" after a key glued to its value, or on the
    // line that a lone CR joins on) is made again.
    std::string make() {
        std::string text;
        do {
            text = makeOnce();
        } while (usesVariable(text));
        return text;
    }

private:
    std::string makeOnce() {
        std::string text;
        const int lines = pick(0, 60);
        refusedOnly_ = pick(0, 3) == 0;
        for (int i = 0; i < lines; ++i) {
            text += pick(0, 3) == 0 ? targetLine() : noiseLine();
            const int end = pick(0, 9);
            text += end < 6 ? "\n" : end < 8 ? "\r\n" : end < 9 ? "\r\r\n" : "\r";
        }
        if (pick(0, 2) == 0) {
            text += noiseLine();  // a last line without a line end
        }
        return text;
    }

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    std::string space() {
        static const std::vector<std::string> spaces = {
            "\t",           "\n",           "\v",
            "\f",           "\r",           " ",
            "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
            "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
            "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
            "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
            "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
            "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
            "\xE3\x80\x80",
        };
        // No LF: it would end the line.
        std::string s;
        do {
            s = spaces[static_cast<std::size_t>(pick(0, static_cast<int>(spaces.size()) - 1))];
        } while (s == "\n");
        return s;
    }

    std::string piece() {
        switch (pick(0, 9)) {
            case 0:
                return space();
            case 1:
                return std::string(1, '\0');
            case 2:
                return std::string(1, static_cast<char>(pick(0x80, 0xFF)));  // not UTF-8 alone
            case 3:
                return "\r";
            case 4:
                return "#";
            case 5:
                return "=";
            case 6:
                return "\xE2\x80";  // a white-space sequence cut short
            case 7:
                return std::string(static_cast<std::size_t>(pick(1, 8)),
                                   static_cast<char>(pick('a', 'z')));
            default:
                return std::string(1, printable());
        }
    }

    char printable() { return static_cast<char>(pick(0x21, 0x7E)); }

    std::string noiseLine() {
        std::string line;
        // Now and then a long line, well below the limit.
        const int pieces = pick(0, 40) == 0 ? pick(500, 4000) : pick(0, 30);
        for (int i = 0; i < pieces; ++i) {
            line += piece();
        }
        // "kb_layout" is what makes a target line; noise must not hold it.
        for (std::size_t at = line.find("kb_layout"); at != std::string::npos;
             at = line.find("kb_layout")) {
            line[at] = 'K';
        }
        return line;
    }

    std::string oneOf(const std::vector<std::string>& choices) {
        return choices[static_cast<std::size_t>(pick(0, static_cast<int>(choices.size()) - 1))];
    }

    std::string targetLine() {
        static const std::vector<std::string> values = {
            "us",   "de",     "fr",   "es",        "xx",       "us,de", "\xC3\xA9t\xC3\xA9",
            "\xFF", "\"us\"", "'de'", "\"us,de\"", "\"a;b}\"", "'fr' x"};
        static const std::vector<std::string> refusedValues = {
            "us,", "layouts,", "\"us,es\",", "{{ .x }}", "${x}", "{{.keyboard.layout}}", "us,{"};
        // What may follow a value: another setting, the end of a block.
        static const std::vector<std::string> tails = {
            ";", "; follow_mouse=1", " ; kb_variant = intl;", "}", " }", "};", "}}", ";}"};
        std::string line;
        for (int i = pick(0, 3); i > 0; --i) {
            line += pick(0, 1) == 0 ? " " : "\t";
        }
        if (pick(0, 3) == 0) {
            line += space();
        }
        const bool block = pick(0, 3) == 0;
        if (block) {
            line += oneOf({"input { ", "input * {", "device{", "input:{ "});
        }
        line += pick(0, 4) == 0 ? "input:kb_layout" : "kb_layout";
        for (int i = pick(0, 2); i > 0; --i) {
            line += space();
        }
        line += pick(0, 6) == 0 ? "" : "=";
        for (int i = pick(0, 2); i > 0; --i) {
            line += space();
        }
        line += refusedOnly_ || pick(0, 5) == 0 ? oneOf(refusedValues) : oneOf(values);
        for (int i = pick(0, 2); i > 0; --i) {
            line += pick(0, 1) == 0 ? space() : piece();
        }
        if (pick(0, 5) == 0) {
            line += ",";
        }
        if (block || pick(0, 3) == 0) {
            line += oneOf(tails);
            for (int i = pick(0, 2); i > 0; --i) {
                line += pick(0, 1) == 0 ? space() : piece();
            }
        }
        if (pick(0, 1) == 0) {
            line += "#";
            for (int i = pick(0, 6); i > 0; --i) {
                line += piece();
            }
        }
        return line;
    }

    std::mt19937 random_;
    bool refusedOnly_ = false;
};

// What a run must do, worked out by the model of the line format.
struct Outcome {
    std::string text;     // the file after the run
    std::string failure;  // the line a failed run prints, empty when it succeeds
};

// Each layout setting moves to the name after its own in `layouts`, every
// line ending in LF. When every one of them is refused, the run fails,
// naming the first, and the file stays as it was. None when a switched line
// would not read back or a value is a variable, which the generator does
// not make.
std::optional<Outcome> expectedRun(const std::string& text, const std::vector<std::string>& layouts,
                                   const std::string& configPath) {
    using namespace line_format_model;
    std::string out;
    std::string firstRefused;
    bool switched = false;
    std::size_t lineNumber = 0;
    for (std::string line : linesAsRead(text)) {
        ++lineNumber;
        const std::optional<Setting> target = parseTarget(line);
        if (target && target->reference) {
            return std::nullopt;
        }
        if (target && target->refused) {
            if (firstRefused.empty()) {
                firstRefused =
                    configPath + ":" + std::to_string(lineNumber) + ": " + refusalReason(*target);
            }
        } else if (target) {
            const std::string& name = layouts[nextIndex(*target, layouts)];
            if (!readsBack(*target, name)) {
                return std::nullopt;
            }
            line = expectedLine(*target, name);
            switched = true;
        }
        out += line;
        out += '\n';
    }
    if (!switched && !firstRefused.empty()) {
        return Outcome{text, firstRefused};
    }
    return Outcome{out, ""};
}

TEST(ProgramFault, RandomConfigsComeBackToggled) {
    const std::vector<std::string> layouts = {"us", "de", "fr", "\xC3\xA9t\xC3\xA9"};
    ScratchDir dir;
    // Indented names, blank lines and CR LF in the list too.
    writeFile(dir / "kb_layouts.txt", " us\r\n\n\tde \r\n\xE2\x80\x83\x66r\n\xC3\xA9t\xC3\xA9");
    const std::string config = dir / "inputs.conf";
    int targetLines = 0;
    int failedRuns = 0;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        const std::string text = RandomConfig(seed).make();
        writeFile(config, text);
        const std::optional<Outcome> once = expectedRun(text, layouts, config);
        ASSERT_TRUE(once) << "seed " << seed
                          << ": the generator made a line that cannot switch, or a variable";
        if (!once->failure.empty()) {
            const ProgramRun run = runProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/"});
            ASSERT_EQ(run.exitStatus, 1) << "seed " << seed << ": " << run.out;
            ASSERT_EQ(run.out, cycleError + once->failure + "\n") << "seed " << seed;
            ASSERT_EQ(run.err, "") << "seed " << seed;
            ASSERT_EQ(readFile(config), text) << "seed " << seed;
            ++failedRuns;
            continue;
        }
        const std::optional<Outcome> twice = expectedRun(once->text, layouts, config);
        ASSERT_TRUE(twice && twice->failure.empty())
            << "seed " << seed << ": a switched line cannot switch again";
        for (const std::string& expected : {once->text, twice->text}) {
            const ProgramRun run = runProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/"});
            ASSERT_EQ(run.exitStatus, 0) << "seed " << seed << ": " << run.out;
            ASSERT_EQ(readFile(config), expected) << "seed " << seed;
        }
        for (std::size_t at = once->text.find("kb_layout"); at != std::string::npos;
             at = once->text.find("kb_layout", at + 1)) {
            ++targetLines;
        }
    }
    // The generator must have made lines to toggle, and configs that fail.
    EXPECT_GT(targetLines, 100);
    EXPECT_GT(failedRuns, 5);
}

}  // namespace
