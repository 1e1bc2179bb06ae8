#include "write_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// A file in memory: the bytes a write leaves, as pwrite and ftruncate would.
void writeAt(std::string& file, std::size_t offset, std::string_view bytes) {
    if (file.size() < offset + bytes.size()) {
        file.resize(offset + bytes.size(), '\0');
    }
    file.replace(offset, bytes.size(), bytes);
}

std::string carriedOut(std::string file, const WritePlan& plan) {
    writeAt(file, plan.offset, bytesToWrite(plan));
    if (plan.cutTo) {
        file.resize(*plan.cutTo);
    }
    return file;
}

std::string putBack(std::string file, const Restore& restore) {
    writeAt(file, restore.offset, restore.bytes);
    if (restore.cutTo) {
        file.resize(*restore.cutTo);
    }
    return file;
}

struct Case {
    std::string name;
    std::string old;
    bool regular;
    std::string head;
    std::string window;
    std::string tail;
    // What the plan writes where, and cuts.
    std::size_t offset;
    std::string bytes;
    std::optional<std::size_t> cutTo;
};

// Only the changed bytes where the lengths match; from the first change to
// the end, filled with LF to the old length, where they do not; everything
// where nothing differs or the file is not a regular one read whole.
TEST(WritePlan, WritesWhatChangesAndCutsWhatShrinks) {
    const std::vector<Case> cases = {
        {"a name of one length", "a = us\nb\n", true, "a = ", "ue", "\nb\n", 5, "e", std::nullopt},
        {"a longer name", "a = us\nb\n", true, "a = ", "fr-x", "\nb\n", 4, "fr-x\nb\n",
         std::nullopt},
        {"a shorter name", "a = us-x\nb\n", true, "a = ", "de", "\nb\n", 4, "de\nb\n\n",
         std::size_t{9}},
        // The fill meets old LFs at the end, which need not be written again.
        {"a shorter name before empty lines", "a = usx\n\n\n", true, "a = ", "us", "\n\n\n", 6,
         "\n", std::size_t{9}},
        {"nothing differs", "a = us\n", true, "a = ", "us", "\n", 0, "a = us\n", std::nullopt},
        // Only the fill differs from the old bytes, past LFs it leaves alone.
        {"a cut past old empty lines", "a\n\nxy", true, "a\n", "", "", 3, "\n\n", std::size_t{2}},
        {"an empty file", "", true, "", "", "", 0, "", std::nullopt},
        {"a character device", "", false, "a = ", "us", "\n", 0, "a = us\n", std::nullopt},
        {"a window of whole lines with one changed byte", "x\na = us # c\ny\n", true, "x\n",
         "a = ue # c\n", "y\n", 7, "e", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<std::size_t> size =
            c.regular ? std::optional(c.old.size()) : std::nullopt;
        const WritePlan plan = planWrite({c.head, c.window, c.tail}, {c.old, size});
        EXPECT_EQ(plan.offset, c.offset) << c.name;
        EXPECT_EQ(bytesToWrite(plan), c.bytes) << c.name;
        EXPECT_EQ(plan.cutTo, c.cutTo) << c.name;
        if (c.regular) {
            EXPECT_EQ(carriedOut(c.old, plan), c.head + c.window + c.tail) << c.name;
            EXPECT_EQ(putBack(carriedOut(c.old, plan), restoreAll(plan)), c.old) << c.name;
        }
    }
}

// The bytes that did not change are written from where they were read; only
// a write that spans the window and what follows it is a copy.
TEST(WritePlan, ViewsTheBytesWhereTheyLie) {
    const std::string old = "# head\na = us\n# tail\n";
    const std::string_view read = old;
    const std::string window = "a = de\n";
    const WritePlan same =
        planWrite({read.substr(0, 7), window, read.substr(14)}, {old, old.size()});
    EXPECT_TRUE(same.joined.empty());
    EXPECT_EQ(bytesToWrite(same).data(), window.data() + 4);

    const WritePlan untouched = planWrite({read.substr(0, 0), "", read}, {old, old.size()});
    EXPECT_TRUE(untouched.joined.empty());
    EXPECT_EQ(bytesToWrite(untouched).data(), old.data());
    EXPECT_EQ(bytesToWrite(untouched).size(), old.size());

    const std::string longer = "a = fr-x\n";
    const WritePlan moved =
        planWrite({read.substr(0, 7), longer, read.substr(14)}, {old, old.size()});
    EXPECT_EQ(bytesToWrite(moved), "fr-x\n# tail\n");
    EXPECT_EQ(moved.cutBackTo, old.size());
}

// Against a model of the file, for random old and new contents cut into a
// head, a window and a tail: the plan makes the new content, writes nothing
// that was already in place where the lengths match, and a failure after
// any number of its bytes, or after the whole write and its cut, is put
// back to the old content.
TEST(WritePlan, EveryFailureIsPutBack) {
    std::mt19937 random(26);
    const auto text = [&](std::size_t most) {
        std::string bytes(std::uniform_int_distribution<std::size_t>(0, most)(random), 'a');
        for (char& c : bytes) {
            c = "ab\n"[std::uniform_int_distribution<int>(0, 2)(random)];
        }
        return bytes;
    };
    for (int round = 0; round < 3000; ++round) {
        const std::string old = text(40);
        const std::size_t first = std::uniform_int_distribution<std::size_t>(0, old.size())(random);
        const std::size_t end =
            std::uniform_int_distribution<std::size_t>(first, old.size())(random);
        const std::string window = round % 3 == 0 ? old.substr(first, end - first) : text(8);
        const std::string_view read = old;
        const WritePlan plan =
            planWrite({read.substr(0, first), window, read.substr(end)}, {old, old.size()});
        const std::string wanted = old.substr(0, first) + window + old.substr(end);
        const std::string after = carriedOut(old, plan);
        ASSERT_EQ(after, wanted) << round;
        const std::string_view bytes = bytesToWrite(plan);
        if (wanted.size() == old.size() && wanted != old && !bytes.empty()) {
            EXPECT_NE(bytes.front(), old[plan.offset]) << round;
            EXPECT_NE(bytes.back(), old[plan.offset + bytes.size() - 1]) << round;
        }
        for (std::size_t written = 0; written <= bytes.size(); ++written) {
            std::string partial = old;
            writeAt(partial, plan.offset, bytes.substr(0, written));
            ASSERT_EQ(putBack(partial, restoreAfter(plan, written)), old)
                << round << " after " << written << " bytes";
        }
        ASSERT_EQ(putBack(after, restoreAll(plan)), old) << round;
    }
}

}  // namespace
