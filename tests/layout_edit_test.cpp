#include "layout_edit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "line_reader.h"
#include "syntax/line_format.h"
#include "whole_text_edit.h"

namespace {

// A syntax of the smallest kind: a name stands between "<" and ">", and may
// not hold either. It shows that the edit keeps every byte the syntax does
// not give it, whatever the syntax.
std::string_view keepText(std::string_view text, bool /*mayHoldCarriageReturn*/,
                          std::string& /*storage*/) {
    return text;
}

Result<std::vector<NamePlace>> findBrackets(std::string_view text, std::string_view configFile,
                                            std::string_view /*example*/) {
    Result<std::vector<NamePlace>> result;
    for (std::size_t open = text.find('<'); open != std::string_view::npos;
         open = text.find('<', open + 1)) {
        const std::size_t close = text.find('>', open);
        if (close == std::string_view::npos) {
            return {{}, Error{std::string(configFile) + ": unfinished name"}};
        }
        result.value.push_back(static_cast<NamePlace>(open + 1));
        open = close;
    }
    return result;
}

NameSpan bracketedAt(std::string_view text, NamePlace place) {
    const std::size_t close = text.find('>', place);
    return {place, close, text.substr(place, close - place)};
}

void writeBare(std::string& out, std::string_view /*text*/, const NameSpan& /*span*/,
               std::string_view name) {
    out.append(name);
}

std::string_view readBare(std::string_view /*text*/, const NameSpan& /*span*/,
                          std::string_view written) {
    return written.find_first_of("<>") == std::string_view::npos ? written : std::string_view{};
}

constexpr Syntax brackets{keepText, findBrackets, bracketedAt, writeBare, readBare, true};

TEST(LayoutEdit, EveryPlaceGetsTheNextNameAndNoOtherByteMoves) {
    struct Case {
        std::string layouts;
        std::string before;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"us\nde\n", "", ""},
        {"us\nde\n", "no names\r\nat all", "no names\r\nat all"},
        {"us\nde\n", "a <us> b\r\n<de>", "a <de> b\r\n<us>"},
        // Each place from its own name; an unlisted one starts the list.
        {"us\nde\nfr\n", "<fr><us>\r<gb>", "<us><de>\r<us>"},
        // A repeated name goes on from its first place.
        {"us\nde\nus\nfr\n", "<us> <de> <fr>", "<de> <us> <us>"},
        // Names are compared field by field, and written as the list has them.
        {"pl,  ru\nde\n", "< pl,\tru >", "<de>"},
        {"us\npl,  ru\n", "<us>", "<pl,  ru>"},
        {"us\n", "<us>", "<us>"},
    };
    for (const Case& c : cases) {
        const Result<std::string> edited = editLayouts(c.before, c.layouts, brackets, "f");
        EXPECT_FALSE(edited.error) << c.before;
        EXPECT_EQ(edited.value, c.after) << c.before;
    }
}

TEST(LayoutEdit, FailsBeforeWritingWhatCouldNotBeReadBack) {
    const Result<std::string> edited = editLayouts("<us>\n<de>\n", "de\na>b\n", brackets, "d/f");
    ASSERT_TRUE(edited.error);
    EXPECT_EQ(edited.error->text,
              "layout name \"a>b\" cannot stand in d/f: the next run would not read it back");
    const Result<std::string> unfinished = editLayouts("<us", "us\n", brackets, "d/f");
    ASSERT_TRUE(unfinished.error);
    EXPECT_EQ(unfinished.error->text, "d/f: unfinished name");
}

// The edit holds what changes and no more: from the first place to the
// last, out to the ends of their lines where the syntax bounds its lines;
// nothing where no place is found.
TEST(LayoutEdit, TheWindowRunsFromTheFirstPlaceToTheLast) {
    Syntax unbounded = brackets;
    unbounded.boundsLines = false;
    struct Case {
        std::string text;
        const Syntax* syntax;
        std::size_t first;
        std::size_t end;
        std::string window;
    };
    const std::vector<Case> cases = {
        {"head\na <us> b\nmid\n<de>\ntail\n", &brackets, 5, 23, "a <de> b\nmid\n<us>\n"},
        {"head\na <us> b\nmid\n<de>\ntail\n", &unbounded, 8, 21, "de> b\nmid\n<us"},
        {"<us>", &brackets, 0, 4, "<de>"},
        {"no names\n", &brackets, 0, 0, ""},
    };
    for (const Case& c : cases) {
        const Result<LayoutEdit> edit = editLayoutWindow(c.text, "us\nde\n", *c.syntax, "f");
        ASSERT_FALSE(edit.error) << c.text;
        EXPECT_EQ(edit.value.first, c.first) << c.text;
        EXPECT_EQ(edit.value.end, c.end) << c.text;
        EXPECT_EQ(edit.value.window, c.window) << c.text;
        EXPECT_FALSE(edit.value.usesPrepared);
    }
}

// Only a line that gets a new name can grow past the limit, and it is
// measured whole: with every name of it, up to its LF or the end.
TEST(LayoutEdit, AChangedLinePastTheLimitFails) {
    const std::string layouts = "a\nbb\n";
    const std::string filler(maxLineLength - 8, 'x');
    // With "<bb><bb>" in place of "<a><a>", the line is at the limit.
    EXPECT_FALSE(editLayouts(filler + "<a><a>\n", layouts, brackets, "f").error);
    EXPECT_FALSE(editLayouts(filler + "<a><a>", layouts, brackets, "f").error);
    // One byte more, on the last line, on a line before others, or as a CR
    // before the LF, is past it; the message names the line.
    const std::vector<std::pair<std::string, std::size_t>> past = {
        {filler + "<a>\n<a><a>\n" + filler + "<a><a>x", 3},
        {"head\n" + filler + "<a><a>x\nend", 2},
        {"<a>" + filler + "<a>\r\n", 1}};
    for (const auto& [text, line] : past) {
        const Result<std::string> edited = editLayouts(text, layouts, brackets, "f");
        ASSERT_TRUE(edited.error) << text.substr(text.size() - 12);
        EXPECT_EQ(edited.error->text, lineTooLongError("f", line).text);
        // A syntax whose lines are not bounded takes the same lines.
        Syntax unbounded = brackets;
        unbounded.boundsLines = false;
        EXPECT_FALSE(editLayouts(text, layouts, unbounded, "f").error);
    }
    // A long line without a name is the reader's to bound, not the edit's.
    EXPECT_FALSE(
        editLayouts(std::string(maxLineLength + 5, 'x') + "\n<a>", layouts, brackets, "f").error);
}

// Inputs of the shapes that once took seconds: every reference compared
// with every definition, and the list walked for every switched line.
TEST(LayoutEdit, ManyPlacesAndALongListTakeLinearTime) {
    std::string variables;
    for (int i = 0; i < 10000; ++i) {
        variables += "$v" + std::to_string(i) + " = us\nkb_layout = $v" + std::to_string(i) + "\n";
    }
    std::string longList;
    for (int i = 0; i < 100000; ++i) {
        longList += "l" + std::to_string(i) + "\n";
    }
    std::string settings;
    for (int i = 0; i < 5000; ++i) {
        settings += "kb_layout = l" + std::to_string(99999 - i) + "\n";
    }
    const auto start = std::chrono::steady_clock::now();
    const Result<std::string> defined = editLayouts(variables, "us\nde\n", lineFormatSyntax(), "f");
    const Result<std::string> listed = editLayouts(settings, longList, lineFormatSyntax(), "f");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(defined.error);
    ASSERT_FALSE(listed.error);
    EXPECT_EQ(defined.value.substr(0, 25), "$v0 = de\nkb_layout = $v0\n");
    EXPECT_EQ(listed.value.substr(0, 29), "kb_layout = l0\nkb_layout = l9");
    // Both took seconds when they grew with the square of the input; a
    // sanitizer or valgrind slows a run some tens of times, not a thousand.
    EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
