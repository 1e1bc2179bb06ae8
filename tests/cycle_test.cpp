#include "cycle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "line_reader.h"
#include "test_support.h"

namespace {

struct FailureCase {
    std::string name;
    std::string layoutText;  // the list file is missing when empty
    std::string configText;  // the configuration file is missing when empty
    std::string error;       // with PATH_L and PATH_C for the two paths
};

// Every failure of the cycle leaves both files as they were, and a missing
// configuration file is not created.
TEST(CycleKbLayout, FailuresWriteNothing) {
    const std::string longLine(maxLineLength + 1, 'x');
    const std::vector<FailureCase> cases = {
        {"missing list", "", "kb_layout = us\n", "open PATH_L: no such file or directory"},
        {"missing config", "us\nde\n", "", "open PATH_C: no such file or directory"},
        {"empty list", "\n \n", "kb_layout = us\n", "no layout names in PATH_L"},
        {"empty list, missing config", " \n", "", "no layout names in PATH_L"},
        {"long list line", "us\n" + longLine + "\n", "kb_layout = us\n",
         lineTooLongError("PATH_L", 2).text},
        {"long config line", "us\nde\n", "kb_layout = us\n" + longLine,
         lineTooLongError("PATH_C", 2).text},
    };
    for (const FailureCase& c : cases) {
        ScratchDir scratch;
        const std::string configPath = scratch / "inputs.conf";
        const std::string layoutPath = scratch / "kb_layouts.txt";
        if (!c.layoutText.empty()) {
            writeFile(layoutPath, c.layoutText);
        }
        if (!c.configText.empty()) {
            writeFile(configPath, c.configText);
        }
        std::string expected = c.error;
        if (const auto at = expected.find("PATH_L"); at != std::string::npos) {
            expected.replace(at, 6, layoutPath);
        }
        if (const auto at = expected.find("PATH_C"); at != std::string::npos) {
            expected.replace(at, 6, configPath);
        }

        const std::optional<Error> error = cycleKbLayout(configPath, layoutPath);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->text, expected) << c.name;
        struct stat status {};
        if (c.configText.empty()) {
            EXPECT_NE(::stat(configPath.c_str(), &status), 0) << c.name << ": config was created";
        } else {
            EXPECT_EQ(readFile(configPath), c.configText) << c.name;
        }
        if (!c.layoutText.empty()) {
            EXPECT_EQ(readFile(layoutPath), c.layoutText) << c.name;
        }
    }
}

// Lines mean nothing to Lua: a minified config on one line longer than the
// line format's limit switches, and so does one whose switched line grows
// past it; the file size still bounds it.
TEST(CycleKbLayout, ALuaConfigIsBoundedByItsSizeAloneNotByItsLines) {
    std::string minified = "config({input={kb_layout=\"us\"}";
    for (int i = 0; minified.size() < 70000; ++i) {
        minified += ",setting_" + std::to_string(i) + "=" + std::to_string(i);
    }
    minified += "})";
    const std::string atTheLimit =
        "config({input={kb_layout=\"us\"}" + std::string(maxLineLength - 32, ' ') + "})\n";
    ASSERT_EQ(atTheLimit.size(), maxLineLength + 1);
    struct Case {
        std::string name;
        std::string config;
        std::string layouts;
        std::string from;
        std::string to;
    };
    const std::vector<Case> cases = {
        {"a 70 KB line", minified, "us\nde\n", "\"us\"", "\"de\""},
        {"a line that grows past the limit", atTheLimit, "us\nlonger\n", "\"us\"", "\"longer\""},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        const std::string configPath = scratch / "desk.lua";
        writeFile(configPath, c.config);
        writeFile(scratch / "kb_layouts.txt", c.layouts);
        const std::optional<Error> error = cycleKbLayout(configPath, scratch / "kb_layouts.txt");
        EXPECT_FALSE(error) << c.name << ": " << error->text;
        std::string expected = c.config;
        expected.replace(expected.find(c.from), c.from.size(), c.to);
        EXPECT_EQ(readFile(configPath), expected) << c.name;
    }
    // The size bound holds all the same.
    ScratchDir scratch;
    const std::string configPath = scratch / "desk.lua";
    writeFile(configPath, "kb_layout = \"us\"\n" + std::string(maxFileSize, '-') + "\n");
    writeFile(scratch / "kb_layouts.txt", "us\nde\n");
    const std::optional<Error> tooLarge = cycleKbLayout(configPath, scratch / "kb_layouts.txt");
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->text, "read " + configPath + ": file too large");
}

}  // namespace
