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

}  // namespace
