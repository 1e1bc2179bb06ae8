// Whole-program tests of Lua configs: the built binary runs on real files,
// and Debian's Lua interpreter judges what it wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KBCYCLE_TEST_HAS_ASAN 1
#endif
#endif

namespace {

constexpr const char* luac = "/usr/bin/luac5.4";
constexpr const char* lua = "/usr/bin/lua5.4";

bool hasInterpreter() {
    return ::access(luac, X_OK) == 0 && ::access(lua, X_OK) == 0;
}

constexpr const char* noInterpreter =
    "lua5.4 or luac5.4 is not installed (Debian: lua5.4); they judge the files the program writes";

// The program, started as a key binding starts it, on `config` in `dir`.
ProgramRun cycle(const ScratchDir& dir, const std::string& config) {
    return runProgram({.argv = {dir / "kbcycle", "-c", config}, .workingDirectory = "/"});
}

// What luac5.4 -p says of the file: empty when it is valid Lua.
std::string luaSyntaxErrors(const std::string& path) {
    const ProgramRun run = runProgram({.argv = {"luac5.4", "-p", path}, .binary = luac});
    return run.exitStatus == 0
               ? std::string{}
               : "luac5.4: status " + std::to_string(run.exitStatus) + ": " + run.err;
}

// A config shaped like the ones users publish: an input table whose layout
// comes from a local, two devices, a commented-out setting, a command that
// names the key, and no line end at the end.
const std::string realConfig =
    "-- Desktop configuration\n"
    "local mod = \"SUPER\"\n"
    "local layout = \"us\" -- switched by kbcycle\n"
    "\n"
    "config({\n"
    "    input = {\n"
    "        kb_layout = layout,\n"
    "        kb_variant = \"\",\n"
    "        kb_options = \"grp:alt_shift_toggle\", -- toggle\n"
    "        -- kb_layout = \"de\",\n"
    "        follow_mouse = 1,\n"
    "    },\n"
    "})\n"
    "\n"
    "device({ name = \"at-translated-set-2-keyboard\", kb_layout = \"us\" })\n"
    "device({\r\n"
    "\tname = \"usb-keyboard\",\r\n"
    "\tkb_layout  = 'us',\t-- aligned\r\n"
    "})\r\n"
    "\n"
    "bind(mod .. \" SHIFT\", \"K\", \"exec\", \"ctl keyword input:kb_layout de\")";

std::string realConfigWith(const std::string& name) {
    std::string text = realConfig;
    for (const std::string& literal :
         {std::string("local layout = \"us\""),
          std::string("\"at-translated-set-2-keyboard\", kb_layout = \"us\""),
          std::string("kb_layout  = 'us'")}) {
        const std::size_t at = text.find(literal);
        text.replace(at + literal.size() - 3, 2, name);
    }
    return text;
}

// A whole round of the list moves the local and both devices, byte for byte,
// and brings the file back to how it was written.
TEST(ProgramLua, RealConfigStepsThroughTheListAndBack) {
    ScratchDir dir;
    writeFile(dir / "desk.lua", realConfig);
    writeFile(dir / "kb_layouts.txt", "us\nde\nfr\n");
    for (const char* name : {"de", "fr", "us", "de"}) {
        const ProgramRun run = cycle(dir, "desk.lua");
        EXPECT_EQ(run.exitStatus, 0) << run.out;
        EXPECT_EQ(run.out, "");
        ASSERT_EQ(readFile(dir / "desk.lua"), realConfigWith(name)) << "after the step to " << name;
    }
    EXPECT_EQ(realConfigWith("us"), realConfig);
}

// The interpreter as the judge: after every step the file is still valid
// Lua, and loaded with a stub of the desktop's calls it hands the desktop
// the layout of the step for the input table and for both devices.
TEST(ProgramLua, TheInterpreterLoadsEveryStepWithItsLayout) {
    if (!hasInterpreter()) {
        GTEST_SKIP() << noInterpreter;
    }
    ScratchDir dir;
    writeFile(dir / "desk.lua", realConfig);
    writeFile(dir / "kb_layouts.txt", "us\nde\nfr\n");
    writeFile(dir / "desktop.lua",
              "function config(t) print('input', t.input.kb_layout) end\n"
              "function device(t) print(t.name, t.kb_layout) end\n"
              "function bind() end\n"
              "dofile(arg[1])\n");
    for (const char* name : {"de", "fr", "us"}) {
        ASSERT_EQ(cycle(dir, "desk.lua").exitStatus, 0);
        EXPECT_EQ(luaSyntaxErrors(dir / "desk.lua"), "") << "after the step to " << name;
        const ProgramRun desktop =
            runProgram({.argv = {"lua5.4", dir / "desktop.lua", dir / "desk.lua"}, .binary = lua});
        EXPECT_EQ(desktop.exitStatus, 0) << desktop.err;
        EXPECT_EQ(desktop.out, std::string("input\t") + name + "\nat-translated-set-2-keyboard\t" +
                                   name + "\nusb-keyboard\t" + name + "\n");
    }
}

struct Row {
    std::string name;
    std::string list;
    std::string before;
    std::string after;  // empty when the run fails
    std::string error;  // after "Error cycling keyboard layout: ", with PATH for the config
};

// The rows of the issue through the whole program: a switched file comes out
// with only its literals changed and still loads as Lua; a refused one is
// left as it was, with status 1 and one line.
TEST(ProgramLua, EachShapeOfSettingThroughTheProgram) {
    const std::string expression =
        ": kb_layout is set by an expression, not a string; write the layout there as a string, "
        "kb_layout = \"us\"";
    const std::vector<Row> rows = {
        {"field after two tabs", "us\nde\n", "config({\n\t\tkb_layout = \"us\",\n})\n",
         "config({\n\t\tkb_layout = \"de\",\n})\n", ""},
        {"aligned, with a comment", "us\nde\n",
         "config({ input = {\n    kb_layout    = \"us\", -- main\n} })\n",
         "config({ input = {\n    kb_layout    = \"de\", -- main\n} })\n", ""},
        {"last field", "us\nde\n", "input = { repeat_rate = 25, kb_layout = 'us' }\n",
         "input = { repeat_rate = 25, kb_layout = 'de' }\n", ""},
        {"one line, no final line end", "us\nde\n", "config({ input = { kb_layout = \"us\" } })",
         "config({ input = { kb_layout = \"de\" } })", ""},
        {"semicolon", "us\nde\n", "input = { kb_layout = \"us\"; kb_variant = \"\" }\n",
         "input = { kb_layout = \"de\"; kb_variant = \"\" }\n", ""},
        {"both orders of two layouts", "us,ru\nru,us\n",
         "input = { kb_layout = \"us,ru\", kb_options = \"grp:caps_toggle\" }\n",
         "input = { kb_layout = \"ru,us\", kb_options = \"grp:caps_toggle\" }\n", ""},
        {"key in brackets, dotted field", "us\nde\n",
         "local M = {}\nt = { [\"input.kb_layout\"] = \"us\" }\r\nM.kb_layout = \"us\"\r\n",
         "local M = {}\nt = { [\"input.kb_layout\"] = \"de\" }\r\nM.kb_layout = \"de\"\r\n", ""},
        {"a <const> local", "us\nde\n",
         "local layout <const> = \"us\"\nconfig({ kb_layout = layout, })\n",
         "local layout <const> = \"de\"\nconfig({ kb_layout = layout, })\n", ""},
        {"# first line", "us\nde\n", "#!/usr/bin/env lua\nkb_layout = \"us\"\n",
         "#!/usr/bin/env lua\nkb_layout = \"de\"\n", ""},
        {"kept beside a switched setting", "us\nde\n",
         "-- kb_layout = \"us\",\n--[[ kb_layout = \"us\" ]]\n"
         "local kb_layout_toggle = \"grp:alt_shift_toggle\"\nt = { kb_layout = \"us\" }\n",
         "-- kb_layout = \"us\",\n--[[ kb_layout = \"us\" ]]\n"
         "local kb_layout_toggle = \"grp:alt_shift_toggle\"\nt = { kb_layout = \"de\" }\n",
         ""},
        {"a module's field beside a device", "us\nde\n",
         "local vars = require(\"vars\")\nconfig({\n    kb_layout = vars.layout,\n})\n"
         "device({ kb_layout = \"us\" })\n",
         "",
         "PATH:3" + expression +
             ", or point -c at the file that holds it (this file requires vars.lua)"},
        {"a parameter", "us\nde\n",
         "function kbd(name, layout) device({ name = name, kb_layout = layout }) end\n", "",
         "PATH:1: kb_layout is set to layout, which this file does not set once to a string "
         "before it; write the layout there as a string, kb_layout = \"us\""},
        {"a multiple assignment", "us\nde\n",
         "local main, second = \"us\", \"ru\"\nconfig({ kb_layout = main })\n", "",
         "PATH:2: kb_layout is set to main, which this file does not set once to a string before "
         "it; write the layout there as a string, kb_layout = \"us\""},
        {"only comments name the key", "us\nde\n",
         "-- kb_layout = \"us\"\n--[[ kb_layout = \"de\" ]]\nx = 1\n", "",
         "PATH holds no kb_layout setting in code; write one as a string, kb_layout = \"us\""},
        {"a key with four comments in its brackets, beside a table", "us\nde\n",
         "config({ input = { kb_layout = \"us\" } })\n"
         "device({ [--[[a]]--[[b]]--[[c]]--[[d]]\"kb_layout\"] = \"us\" })\n",
         "config({ input = { kb_layout = \"de\" } })\n"
         "device({ [--[[a]]--[[b]]--[[c]]--[[d]]\"kb_layout\"] = \"de\" })\n",
         ""},
        {"keys that Lua reads as kb_layout", "us\nde\n",
         "device({ [\"kb\\95layout\"] = \"us\" })\ndevice({ [ [[kb_layout]] ] = \"us\" })\n"
         "t = {}\nt[\"\\x6bb_layout\"] = 'us'\n",
         "device({ [\"kb\\95layout\"] = \"de\" })\ndevice({ [ [[kb_layout]] ] = \"de\" })\n"
         "t = {}\nt[\"\\x6bb_layout\"] = 'de'\n",
         ""},
        {"an index with a variable", "us\nde\n",
         "local m = \"us\"\nlocal M = {}\nM[\"kb_layout\"] = m\n",
         "local m = \"de\"\nlocal M = {}\nM[\"kb_layout\"] = m\n", ""},
        {"nil and false are left alone", "us\nde\n",
         "device({ name = \"a\", kb_layout = nil })\ndevice({ name = \"b\", kb_layout = false })\n"
         "config({ input = { kb_layout = \"us\" } })\n",
         "device({ name = \"a\", kb_layout = nil })\ndevice({ name = \"b\", kb_layout = false })\n"
         "config({ input = { kb_layout = \"de\" } })\n",
         ""},
        {"a long string, the list's first name as the example", "de\nus\n",
         "config({ kb_layout = [[us]] })\n", "",
         "PATH:1: kb_layout is set to a long string, [[...]]; write the layout in quotes, "
         "kb_layout = \"de\""},
        {"a string with an escape", "fr\nus\n", "config({ kb_layout = \"u\\x73\" })\n", "",
         "PATH:1: kb_layout is set to a string with an escape (\\); write the layout without "
         "escapes, kb_layout = \"fr\""},
        {"a module's file, named with its folders", "us\nde\n",
         "local c = require \"desk.colours\"\nconfig({ kb_layout = c.layout })\n", "",
         "PATH:2: kb_layout is set by an expression, not a string; write the layout there as a "
         "string, kb_layout = \"us\", or point -c at the file that holds it (this file requires "
         "desk/colours.lua)"},
        {"a name that cannot stand in the literal", "us\na\"b\n", "kb_layout = \"us\"\n", "",
         "layout name \"a\"b\" cannot stand in PATH: the next run would not read it back"},
        {"text that does not lex", "us\nde\n", "kb_layout = \"us\"\nx = 'unfinished\n", "",
         "PATH:2: unfinished string; the file is not valid Lua until it is closed"},
    };
    for (const Row& row : rows) {
        ScratchDir dir;
        const std::string path = dir / "desk.lua";
        writeFile(path, row.before);
        writeFile(dir / "kb_layouts.txt", row.list);
        const ProgramRun run = cycle(dir, "desk.lua");
        EXPECT_EQ(run.err, "") << row.name;
        if (row.after.empty()) {
            std::string error = row.error;
            error.replace(error.find("PATH"), 4, path);
            EXPECT_EQ(run.exitStatus, 1) << row.name;
            EXPECT_EQ(run.out, "Error cycling keyboard layout: " + error + "\n") << row.name;
            EXPECT_EQ(readFile(path), row.before) << row.name;
            continue;
        }
        EXPECT_EQ(run.exitStatus, 0) << row.name;
        EXPECT_EQ(run.out, "") << row.name;
        EXPECT_EQ(readFile(path), row.after) << row.name;
        if (hasInterpreter()) {
            EXPECT_EQ(luaSyntaxErrors(path), "") << row.name;
        }
    }
}

// Only a name that ends in ".lua", as -c gives it, is read as Lua: the same
// text named otherwise keeps the line format's rules, byte for byte as
// before, and a link named .lua is read as Lua whatever it points to.
TEST(ProgramLua, OnlyANameEndingInDotLuaIsReadAsLua) {
    const std::string text =
        "config({\n\tinput = {\n\t\tkb_layout = \"us\"\n\t},\n})\n"
        "device({ name = \"kbd\", kb_layout = \"us\", })";
    const std::string asLua =
        "config({\n\tinput = {\n\t\tkb_layout = \"de\"\n\t},\n})\n"
        "device({ name = \"kbd\", kb_layout = \"de\", })";
    // The line format rewrites the one line whose value is a quoted string
    // alone, and ends the last line.
    const std::string asLines =
        "config({\n\tinput = {\n  kb_layout = \"de\"\n\t},\n})\n"
        "device({ name = \"kbd\", kb_layout = \"us\", })\n";
    struct Case {
        std::string name;
        std::string expected;
    };
    for (const Case& c : {Case{"desk.lua", asLua}, Case{"inputs.conf", asLines},
                          Case{"desk.LUA", asLines}, Case{"desk.lua.bak", asLines}}) {
        ScratchDir dir;
        writeFile(dir / c.name, text);
        writeFile(dir / "kb_layouts.txt", "us\nde\n");
        const ProgramRun run = cycle(dir, c.name);
        EXPECT_EQ(run.exitStatus, 0) << c.name << ": " << run.out;
        EXPECT_EQ(readFile(dir / c.name), c.expected) << c.name;
    }
    ScratchDir dir;
    writeFile(dir / "inputs.conf", text);
    writeFile(dir / "kb_layouts.txt", "us\nde\n");
    ASSERT_EQ(::symlink("inputs.conf", (dir / "desk.lua").c_str()), 0);
    EXPECT_EQ(cycle(dir, "desk.lua").exitStatus, 0);
    EXPECT_EQ(readFile(dir / "inputs.conf"), asLua);
}

// A config that the reader takes in several pieces (2 MiB each), with
// settings near its start, cut by the end of a piece at their key, at their
// value, and in a comment that only looks like one, and at its very end: the
// run switches exactly the settings.
TEST(ProgramLua, AConfigOfManyPiecesIsSwitchedExactly) {
    constexpr std::size_t piece = std::size_t{2} << 20;
    std::string text = "-- generated\nlocal t = {}\nconfig({ input = { kb_layout = \"us\" } })\n";
    // Plain settings up to `offset`, then `setting`, which begins `before`
    // bytes before it.
    const auto cutAt = [&](std::size_t offset, std::size_t before, const std::string& setting) {
        const std::string filler = "t.field = \"a value of a setting\" -- kept\n";
        while (text.size() + filler.size() < offset - before) {
            text += filler;
        }
        text.append(offset - before - text.size(), ' ');
        text += setting;
    };
    cutAt(piece, 4, "kb_layout = \"us\"\n");
    cutAt(2 * piece, 14, "device({ kb_layout = \"us\" })\n");
    cutAt(3 * piece, 10, "-- \"quoted\" kb_layout = \"us\"\n");
    cutAt(4 * piece, 1, "t[\"kb_layout\"] = 'us'\nt = { [ [==[kb_layout]==] ] = \"us\" }\n");
    cutAt(4 * piece + 200, 0, "kb_layout = \"us\"");
    // Every "us" and 'us' becomes "de", but for the one in the comment.
    std::string expected = text;
    std::size_t switched = 0;
    for (std::size_t at = expected.find("us"); at != std::string::npos;
         at = expected.find("us", at + 1)) {
        const std::size_t code = expected.find_first_not_of(' ', expected.rfind('\n', at) + 1);
        if ((expected[at - 1] == '"' || expected[at - 1] == '\'') &&
            expected.compare(code, 2, "--") != 0) {
            expected.replace(at, 2, "de");
            ++switched;
        }
    }
    ASSERT_EQ(switched, 6U);
    ASSERT_GT(text.size(), 4 * piece);

    ScratchDir dir;
    writeFile(dir / "desk.lua", text);
    writeFile(dir / "kb_layouts.txt", "us\nde\n");
    const ProgramRun run = cycle(dir, "desk.lua");
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_EQ(run.out, "");
    const std::string after = readFile(dir / "desk.lua");
    EXPECT_EQ(after.size(), expected.size());
    EXPECT_TRUE(after == expected)
        << "first difference at "
        << std::mismatch(after.begin(), after.end(), expected.begin(), expected.end()).first -
               after.begin();
}

// 80,000 required modules beside a setting that cannot be switched: the
// message names the first few, found in one pass (a search of every module
// named so far took 11 seconds).
TEST(ProgramLua, ManyRequiresBesideARefusedSettingCostOnePass) {
    ScratchDir dir;
    std::string text;
    for (int i = 0; i < 80000; ++i) {
        text += "require \"m" + std::to_string(i) + "\"\n";
    }
    text += "config({ kb_layout = vars.layout })\n";
    const std::string path = dir / "desk.lua";
    writeFile(path, text);
    writeFile(dir / "kb_layouts.txt", "us\nde\n");
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = runProgram({.argv = {dir / "kbcycle", "-c", "desk.lua"},
                                       .workingDirectory = "/",
                                       .cpuSecondsLimit = 30});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "Error cycling keyboard layout: " + path +
                           ":80001: kb_layout is set by an expression, not a string; write the "
                           "layout there as a string, kb_layout = \"us\", or point -c at the file "
                           "that holds it (this file requires m0.lua, m1.lua, m2.lua, ...)\n");
    EXPECT_EQ(readFile(path), text);
    // Milliseconds in a release build, and some tens of times that under a
    // sanitizer or valgrind.
    EXPECT_LT(took, std::chrono::seconds(5));
}

// The shapes of Lua config that cost the most memory for their size, each
// of 16 MiB: back-to-back settings, table fields that only the parse can
// place, one variable taken by every setting, a name of its own for every
// setting (bound, or refused), many blocks. A run holds the file, and then
// either the edit's window of it and one four-byte entry for each place to
// switch (the settings are 13 to 14 bytes each), or, in the parse, 24
// bytes for each name that settings take; nothing else grows with the file.
TEST(ProgramLua, PeakMemoryIsTheFileTwiceAndThePlacesToSwitch) {
#if defined(__SANITIZE_ADDRESS__) || defined(KBCYCLE_TEST_HAS_ASAN)
    GTEST_SKIP() << "the address sanitizer keeps freed memory, which this bound would count";
#endif
    if (std::getenv("KBCYCLE_TEST_WRAPPER") != nullptr) {
        GTEST_SKIP() << "a wrapper such as valgrind holds memory of its own";
    }
    constexpr std::size_t size = std::size_t{16} << 20;
    struct Shape {
        std::string name;
        std::string head;
        std::string repeated;    // "#" stands for the piece's number
        std::size_t placesEach;  // places to switch per repeated piece
        std::size_t namesEach;   // names of their own that settings take, per piece
        int exitStatus = 0;
    };
    const std::vector<Shape> shapes = {
        {"back-to-back settings", "", "kb_layout=\"a\"", 1, 0},
        {"fields beside a name", "", "t={a=b,kb_layout=\"a\",kb_layout=\"a\"}\n", 2, 0},
        {"one variable for every setting", "local m=\"a\"\n", "kb_layout=m ", 0, 0},
        {"a global for every setting", "", "v#=\"a\"kb_layout=v# ", 1, 1},
        {"a name for every setting, bound nowhere", "", "kb_layout=v# ", 0, 1, 1},
        {"blocks", "local m=\"a\"kb_layout=m\n", "do end ", 0, 0},
    };
    ScratchDir small;
    writeFile(small / "kb_layouts.txt", "us\n");
    const auto smallRun = [&] {
        return runProgram({.argv = {small / "kbcycle"}, .workingDirectory = "/"});
    };
    for (const Shape& shape : shapes) {
        ScratchDir dir;
        const std::string path = dir / "desk.lua";
        // Written piece by piece: a test process that held the text would
        // lend the run its own pages, which the run's peak counts from the
        // fork on.
        std::ofstream file(path, std::ios::binary);
        file << shape.head;
        std::size_t written = shape.head.size();
        std::size_t places = shape.placesEach == 0 && shape.exitStatus == 0 ? 1 : 0;
        std::size_t names = 0;
        std::size_t lineLength = 0;
        for (std::size_t n = 0;; ++n) {
            std::string piece = shape.repeated;
            for (std::size_t at = piece.find('#'); at != std::string::npos; at = piece.find('#')) {
                piece.replace(at, 1, std::to_string(n));
            }
            if (written + piece.size() + 1 >= size) {
                break;
            }
            file << piece;
            written += piece.size();
            places += shape.placesEach;
            names += shape.namesEach;
            lineLength += piece.size();
            if (lineLength > 60000) {
                file << '\n';
                ++written;
                lineLength = 0;
            }
        }
        file.close();
        ASSERT_TRUE(file) << path;
        writeFile(dir / "kb_layouts.txt", "a\nb\n");
        const ProgramRun baseline = smallRun();
        const ProgramRun run = runProgram({.argv = {dir / "kbcycle", "-c", "desk.lua"},
                                           .workingDirectory = "/",
                                           .cpuSecondsLimit = 60});
        EXPECT_EQ(run.exitStatus, shape.exitStatus) << shape.name << ": " << run.out;
        const std::size_t held = std::max(written + 4 * places, 24 * names);
        const long bound =
            baseline.maxResidentKilobytes + static_cast<long>((written + held) / 1024) + 4 * 1024;
        EXPECT_LT(run.maxResidentKilobytes, bound) << shape.name;
        RecordProperty(shape.name, std::to_string(run.maxResidentKilobytes) + " KiB");
    }
}

}  // namespace
