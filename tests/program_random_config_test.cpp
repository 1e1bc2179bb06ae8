// Configs from a seeded generator, checked against the fuzz target's model
// of the line format rather than the program's own rule.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "line_format_model.h"
#include "test_support.h"

namespace {

// A config whose lines come from a seeded generator: NUL, bytes that are not
// UTF-8, CR in odd places and every white-space code point. Lines without
// "kb_layout" must come back byte for byte, target lines toggled.
class RandomConfig {
public:
    explicit RandomConfig(unsigned seed) : random_(seed) {}

    std::string make() {
        std::string text;
        const int lines = pick(0, 60);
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

private:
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

    // Any printable ASCII character but ";", "{", "}" and ",": where a
    // value ends at ";" or "}" and what a value ending in "," or holding "{"
    // means are rules the model does not hold, so the generator keeps to
    // the shapes they leave alone.
    char printable() {
        char c = 0;
        do {
            c = static_cast<char>(pick(0x21, 0x7E));
        } while (c == ';' || c == '{' || c == '}' || c == ',');
        return c;
    }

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

    std::string targetLine() {
        static const std::vector<std::string> values = {
            "us", "de", "fr", "es", "xx", "us,de", "\xC3\xA9t\xC3\xA9", "\xFF"};
        std::string line;
        for (int i = pick(0, 3); i > 0; --i) {
            line += pick(0, 1) == 0 ? " " : "\t";
        }
        if (pick(0, 3) == 0) {
            line += space();
        }
        line += pick(0, 4) == 0 ? "input:kb_layout" : "kb_layout";
        for (int i = pick(0, 2); i > 0; --i) {
            line += space();
        }
        line += pick(0, 6) == 0 ? "" : "=";
        for (int i = pick(0, 2); i > 0; --i) {
            line += space();
        }
        line += values[static_cast<std::size_t>(pick(0, static_cast<int>(values.size()) - 1))];
        for (int i = pick(0, 2); i > 0; --i) {
            line += pick(0, 1) == 0 ? space() : piece();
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
};

// The expected output, worked out by the model of the line format: a line
// ends at LF, one CR before it is dropped, and so is a CR at the very end;
// each layout setting moves to the name after its own in `layouts`. None
// when a switched line would not read back, which fails the whole run. The
// generator makes no variables: every value starts with a name.
std::optional<std::string> expectedToggle(const std::string& text,
                                          const std::vector<std::string>& layouts) {
    using namespace line_format_model;
    std::string out;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (const std::optional<Setting> target = parseTarget(line)) {
            const std::string& name = layouts[nextIndex(*target, layouts)];
            if (!readsBack(*target, name)) {
                return std::nullopt;
            }
            line = expectedLine(*target, name);
        }
        out += line;
        out += '\n';
        begin = next;
    }
    return out;
}

TEST(ProgramFault, RandomConfigsComeBackToggled) {
    const std::vector<std::string> layouts = {"us", "de", "fr", "\xC3\xA9t\xC3\xA9"};
    ScratchDir dir;
    // Indented names, blank lines and CR LF in the list too.
    writeFile(dir / "kb_layouts.txt", " us\r\n\n\tde \r\n\xE2\x80\x83\x66r\n\xC3\xA9t\xC3\xA9");
    int targetLines = 0;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        const std::string text = RandomConfig(seed).make();
        writeFile(dir / "inputs.conf", text);
        const std::optional<std::string> once = expectedToggle(text, layouts);
        ASSERT_TRUE(once) << "seed " << seed << ": the generator made a line that cannot switch";
        const std::optional<std::string> twice = expectedToggle(*once, layouts);
        ASSERT_TRUE(twice) << "seed " << seed << ": a switched line cannot switch again";
        for (const std::string& expected : {*once, *twice}) {
            const ProgramRun run = runProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/"});
            ASSERT_EQ(run.exitStatus, 0) << "seed " << seed << ": " << run.out;
            ASSERT_EQ(readFile(dir / "inputs.conf"), expected) << "seed " << seed;
        }
        for (std::size_t at = once->find("kb_layout"); at != std::string::npos;
             at = once->find("kb_layout", at + 1)) {
            ++targetLines;
        }
    }
    // The generator must have made lines to toggle.
    EXPECT_GT(targetLines, 100);
}

}  // namespace
