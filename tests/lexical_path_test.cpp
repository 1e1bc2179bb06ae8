/*
 * Checks three functions that work on path text, with tables of inputs and exact results:
 * cleanPath shortens a path, directoryPart gives the folder it lies in, and joinPath puts a value
 * under a base. The paths are plain strings that need not exist on disk.
 */
#include "lexical_path.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// A ".." removes the name before it; with none left it stays in a relative path and vanishes at
// the root. So "a/../../b/./c/.." loses a, keeps the second "..", then loses c, leaving "../b".
TEST(CleanPath, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "."},
        {".", "."},
        {"/", "/"},
        {"//", "/"},
        {"abc", "abc"},
        {"abc/", "abc"},
        {"a//b///c", "a/b/c"},
        {"./a/./b/.", "a/b"},
        {"a/b/..", "a"},
        {"a/b/../..", "."},
        {"a/b/../../..", ".."},
        {"../../a", "../../a"},
        {"../a/../..", "../.."},
        {"/..", "/"},
        {"/../a/../../b", "/b"},
        {"/a/b/../c/./d/", "/a/c/d"},
        {"..a/.b/...", "..a/.b/..."},
        {"a/../../b/./c/..", "../b"},
        {"/home/user//.config/desk/", "/home/user/.config/desk"},
    };
    for (const auto& [path, clean] : cases) {
        EXPECT_EQ(cleanPath(path), clean) << "path: " << path;
        // A clean path must come back unchanged, so cleaning twice is harmless.
        EXPECT_EQ(cleanPath(clean), clean) << "cleaning again: " << clean;
    }
}

TEST(DirectoryPart, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "."},
        {"kbcycle", "."},
        {"./kbcycle", "."},
        {"bin/kbcycle", "bin"},
        {"/usr/local/bin/kbcycle", "/usr/local/bin"},
        {"/kbcycle", "/"},
        {"a//b/", "a/b"},
        {"../x/./kbcycle", "../x"},
    };
    for (const auto& [path, directory] : cases) {
        EXPECT_EQ(directoryPart(path), directory) << "path: " << path;
    }
}

TEST(JoinPath, Table) {
    struct JoinCase {
        std::string base;
        std::string value;
        std::string joined;
    };
    // A value with a leading slash still goes under the base, and two empty parts give an empty
    // string, not ".".
    const std::vector<JoinCase> cases = {
        {"", "", ""},
        {"", "inputs.conf", "inputs.conf"},
        {"", "./a//b/", "a/b"},
        {"/base", "", "/base"},
        {"/base", "inputs.conf", "/base/inputs.conf"},
        {"/base/dir", "../other.conf", "/base/other.conf"},
        {"/base", "/etc/inputs.conf", "/base/etc/inputs.conf"},
        {"/", "../../x", "/x"},
        {"/base/", "sub/./x.conf", "/base/sub/x.conf"},
    };
    for (const JoinCase& c : cases) {
        EXPECT_EQ(joinPath(c.base, c.value), c.joined) << c.base << " + " << c.value;
    }
}

}  // namespace
