#include "cycle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "line_reader.h"
#include "test_support.h"

namespace {

class CycleTest : public testing::Test {
protected:
    ScratchDir dir;
    const std::string config = dir / "inputs.conf";
    const std::string layouts = dir / "kb_layouts.txt";

    std::optional<Error> cycle() { return cycleKbLayout(config, layouts); }
};

TEST_F(CycleTest, RewritesConfigurationLines) {
    struct ConfigCase {
        std::string before;
        std::string after;
    };
    const std::vector<ConfigCase> cases = {
        {"", ""},
        {"a\r\nb\r\n", "a\nb\n"},
        {"kb_layout = us", "kb_layout = de\n"},
        {"x\n\n", "x\n\n"},
        {"a\r\r\n", "a\r\n"},
        {"a\n\r", "a\n\n"},
        {"input {\n  kb_layout = us\n}\n", "input {\n  kb_layout = de\n}\n"},
        {"kb_layout = us\n\tkb_layout = fr # second\n# kb_layout = de\n",
         "kb_layout = de\n kb_layout = us # second\n# kb_layout = de\n"},
        {"kb_layout = us\r\nrate = 25\r\n", "kb_layout = de\nrate = 25\n"},
        {std::string("\0\xff\xfe\n", 4) + "KB_LAYOUT = us\n",
         std::string("\0\xff\xfe\n", 4) + "KB_LAYOUT = us\n"},
    };
    writeFile(layouts, "us\nde\nfr\n");
    for (const ConfigCase& c : cases) {
        writeFile(config, c.before);
        EXPECT_FALSE(cycle()) << testing::PrintToString(c.before);
        EXPECT_EQ(readFile(config), c.after) << testing::PrintToString(c.before);
    }
}

TEST_F(CycleTest, ReadsLayoutNames) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"us\nde\nfr\n", {"us", "de", "fr"}},
        {"\n  us \r\n\r\n\tde\r\n \xC2\xA0\nfr", {"us", "de", "fr"}},
        {"# us\nde intl  \nus\n", {"# us", "de intl", "us"}},
        {"\xEF\xBB\xBFus\nde\n", {"\xEF\xBB\xBFus", "de"}},
        {" \n\t\n", {}},
    };
    for (const auto& [text, names] : cases) {
        writeFile(layouts, text);
        const auto read = readLayouts(layouts);
        EXPECT_FALSE(read.error);
        EXPECT_EQ(read.value, names) << testing::PrintToString(text);
    }
}

TEST_F(CycleTest, ByteOrderMarkGoesIntoTheLine) {
    writeFile(layouts, "\xEF\xBB\xBFus\nde\n");
    writeFile(config, "kb_layout = de\n");
    EXPECT_FALSE(cycle());
    EXPECT_EQ(readFile(config), "kb_layout = \xEF\xBB\xBFus\n");
}

struct FailureCase {
    std::string name;
    std::string layoutText;  // the list file is missing when empty
    std::string configText;  // the configuration file is missing when empty
    std::string error;       // with PATH_L and PATH_C for the two paths
};

TEST_F(CycleTest, FailuresWriteNothing) {
    const std::string longLine(maxLineLength + 1, 'x');
    const std::vector<FailureCase> cases = {
        {"missing list", "", "kb_layout = us\n", "open PATH_L: no such file or directory"},
        {"missing config", "us\nde\n", "", "open PATH_C: no such file or directory"},
        {"empty list", "\n \n", "kb_layout = us\n", "no layout names in PATH_L"},
        {"empty list, missing config", " \n", "", "no layout names in PATH_L"},
        {"long list line", "us\n" + longLine + "\n", "kb_layout = us\n", lineTooLongError().text},
        {"long config line", "us\nde\n", "kb_layout = us\n" + longLine, lineTooLongError().text},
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

TEST_F(CycleTest, ConfigDirectoryGivesReadError) {
    writeFile(layouts, "us\n");
    const std::optional<Error> error = cycleKbLayout(dir.path(), layouts);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text, "read " + dir.path() + ": is a directory");
}

TEST(RewriteConfig, OnlyLayoutSettingsChange) {
    const std::vector<std::string> layouts = {"us", "de"};
    EXPECT_EQ(rewriteConfig("a kb_layout b = us\nkb_layou = us\nkb_layout=us\r\n"
                            "exec = kb_layout.sh us\r\nfoo = kb_layout\n",
                            layouts)
                  .value,
              "a kb_layout b = de\nkb_layou = us\nkb_layout = de\n"
              "exec = kb_layout.sh us\nfoo = kb_layout\n");
}

// Runs of plain lines are copied whole; the lines around and between them
// that hold a CR or the key must still come out as they would line by line.
TEST(RewriteConfig, PlainRunsAndSpecialLines) {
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
    };
    for (const auto& [before, after] : cases) {
        EXPECT_EQ(rewriteConfig(before, layouts).value, after) << before;
    }
}

// A rewritten line must still be readable by the next run.
TEST(RewriteConfig, RewrittenLinePastTheLimitFails) {
    const std::vector<std::string> layouts = {"us", "dvp", "de"};
    // A long setting name takes the rest of the limit.
    const std::string head = "kb_layout" + std::string(maxLineLength - 15, 'x') + " = ";
    ASSERT_EQ((head + "us").size(), maxLineLength - 1);
    const Result<std::string> fits = rewriteConfig(head + "de\n", layouts);
    EXPECT_FALSE(fits.error);
    EXPECT_EQ(fits.value, head + "us\n");
    const Result<std::string> atLimit = rewriteConfig(head + "us\n", layouts);
    EXPECT_FALSE(atLimit.error);
    EXPECT_EQ(atLimit.value.size(), maxLineLength + 1);
    const std::vector<std::string> longer = {"dvp", "long"};
    const Result<std::string> past = rewriteConfig("a\n" + head + "dvp\n", longer);
    ASSERT_TRUE(past.error);
    EXPECT_EQ(past.error->text, lineTooLongError().text);
}

}  // namespace
