// Whole-program tests: the built binary runs as a separate process, with a
// chosen invocation path, working directory and PWD.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "options.h"
#include "test_support.h"

namespace {

const std::string configText =
    "# keyboard\n"
    "input {\n"
    "    kb_layout = us # main\n"
    "    repeat_rate = 25\n"
    "}\n";

std::string configWith(const std::string& name) {
    std::string text = configText;
    text.replace(text.find("= us"), 4, "= " + name);
    return text;
}

struct Files {
    std::string config;
    std::string layouts;
};

Files placeFiles(const std::string& directory, const std::string& list = "us\nde\nfr\n") {
    std::filesystem::create_directories(directory);
    Files files{directory + "/inputs.conf", directory + "/kb_layouts.txt"};
    writeFile(files.config, configText);
    writeFile(files.layouts, list);
    return files;
}

void expectQuietSuccess(const ProgramRun& run) {
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST(Program, DefaultFilesBesideAbsoluteInvocationPath) {
    ScratchDir dir;
    const Files files = placeFiles(dir / "bin");
    const std::string layoutsBefore = readFile(files.layouts);
    expectQuietSuccess(
        runProgram({.argv = {dir / "bin/kbcycle"}, .workingDirectory = "/", .pwd = "/"}));
    EXPECT_EQ(readFile(files.config), configWith("de"));
    EXPECT_EQ(readFile(files.layouts), layoutsBefore);
    expectQuietSuccess(
        runProgram({.argv = {dir / "bin/kbcycle"}, .workingDirectory = "/", .pwd = "/"}));
    EXPECT_EQ(readFile(files.config), configWith("fr"));
}

TEST(Program, RelativeInvocationPathUsesWorkingDirectory) {
    ScratchDir dir;
    const Files beside = placeFiles(dir / "bin");
    const Files here = placeFiles(dir.path());
    expectQuietSuccess(
        runProgram({.argv = {"bin/kbcycle"}, .workingDirectory = dir.path(), .pwd = dir.path()}));
    EXPECT_EQ(readFile(beside.config), configWith("de"));
    // A bare name means the working directory, not where the binary lies.
    expectQuietSuccess(runProgram({.argv = {"kbcycle"}, .workingDirectory = dir.path()}));
    EXPECT_EQ(readFile(here.config), configWith("de"));
    EXPECT_EQ(readFile(beside.config), configWith("de"));
    // No argument vector at all: the working directory too.
    expectQuietSuccess(runProgram({.argv = {}, .workingDirectory = dir.path(), .pwd = dir.path()}));
    EXPECT_EQ(readFile(here.config), configWith("fr"));
}

TEST(Program, PwdIsUsedOnlyWhenItNamesTheWorkingDirectory) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    const std::string viaLink = dir / "link";
    const std::string real = dir / "real";
    struct PwdCase {
        std::optional<std::string> pwd;
        std::string base;
    };
    const std::vector<PwdCase> cases = {
        {viaLink, viaLink},          {viaLink + "/", viaLink}, {std::nullopt, real},
        {std::string("link"), real}, {dir.path(), real},       {dir / "missing", real},
    };
    for (const PwdCase& c : cases) {
        const ProgramRun run =
            runProgram({.argv = {"kbcycle"}, .workingDirectory = real, .pwd = c.pwd});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "Error cycling keyboard layout: open " + c.base +
                               "/kb_layouts.txt: no such file or directory\n")
            << "PWD=" << c.pwd.value_or("(unset)");
    }
}

TEST(Program, OptionPathsAreJoinedUnderBaseDir) {
    ScratchDir dir;
    placeFiles(dir / "bin");
    writeFile(dir / "other.conf", configText);
    expectQuietSuccess(runProgram(
        {.argv = {dir / "bin/kbcycle", "-c", "../other.conf"}, .workingDirectory = "/"}));
    EXPECT_EQ(readFile(dir / "other.conf"), configWith("de"));

    // An absolute value goes under the base directory too.
    std::filesystem::create_directories(dir / "bin/etc");
    writeFile(dir / "bin/etc/x.conf", configText);
    expectQuietSuccess(runProgram(
        {{dir / "bin/kbcycle", "--c=/etc/x.conf", "-l", "kb_layouts.txt"}, "/", {}, {}, {}}));
    EXPECT_EQ(readFile(dir / "bin/etc/x.conf"), configWith("de"));

    // Parsing stops at "extra", so the default configuration file is used.
    expectQuietSuccess(runProgram(
        {.argv = {dir / "bin/kbcycle", "extra", "-c", "../other.conf"}, .workingDirectory = "/"}));
    EXPECT_EQ(readFile(dir / "bin/inputs.conf"), configWith("de"));
    EXPECT_EQ(readFile(dir / "other.conf"), configWith("de"));
}

TEST(Program, EmptyConfigValueNamesTheBaseDirectory) {
    ScratchDir dir;
    const Files files = placeFiles(dir.path());
    const ProgramRun run = runProgram({.argv = {dir / "kbcycle", "-c="}, .workingDirectory = "/"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "Error cycling keyboard layout: read " + dir.path() + ": is a directory\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(files.config), configText);
}

// A config path that leads to a folder, however it gets there, fails at
// once as a plain subfolder does, even when that folder is the one whose
// lock the run takes before it opens the config.
TEST(Program, AConfigPathThatNamesAFolderFailsAtOnce) {
    ScratchDir dir;
    const Files files = placeFiles(dir.path());
    std::filesystem::create_directory(dir / "subfolder");
    std::filesystem::create_directory_symlink(".", dir / "selflink");
    std::filesystem::create_directory_symlink("..", dir / "subfolder/up");
    // One ".." more than the scratch directory is deep ends at "/".
    std::string pastTheRoot;
    for (const char c : dir.path()) {
        pastTheRoot += c == '/' ? "../" : "";
    }
    pastTheRoot += "..";
    struct FolderCase {
        std::string option;
        std::string named;  // the path in the message
    };
    const std::vector<FolderCase> cases = {
        {"subfolder", dir / "subfolder"},
        {"selflink", dir / "selflink"},
        {"subfolder/up", dir / "subfolder/up"},
        {pastTheRoot, "/"},
    };
    for (const FolderCase& c : cases) {
        const ProgramRun run = runProgram({.argv = {dir / "kbcycle", "-c", c.option},
                                           .workingDirectory = "/",
                                           .hangGuardSeconds = 10});
        EXPECT_EQ(run.exitStatus, 1) << c.option;
        EXPECT_EQ(run.out, "Error cycling keyboard layout: read " + c.named + ": is a directory\n")
            << c.option;
        EXPECT_EQ(run.err, "") << c.option;
    }
    EXPECT_EQ(readFile(files.config), configText);
}

TEST(Program, HelpAndOptionErrorsTouchNothing) {
    ScratchDir dir;
    const Files files = placeFiles(dir.path());
    const std::string invocation = dir / "kbcycle";
    const std::string usage = usageText(invocation);
    struct CommandLineCase {
        std::vector<std::string> arguments;
        int exitStatus;
        std::string err;
    };
    const std::vector<CommandLineCase> cases = {
        {{"-h"}, 0, usage},
        {{"--help"}, 0, usage},
        {{"-c", "x", "-help=yes"}, 0, usage},
        {{"-x"}, 2, "flag provided but not defined: -x\n" + usage},
        {{"--nope=1", "-c"}, 2, "flag provided but not defined: -nope\n" + usage},
        {{"-l", "x", "-c"}, 2, "flag needs an argument: -c\n" + usage},
        {{"---c"}, 2, "bad flag syntax: ---c\n" + usage},
        {{"-=c"}, 2, "bad flag syntax: -=c\n" + usage},
    };
    for (const CommandLineCase& c : cases) {
        std::vector<std::string> argv = {invocation};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const ProgramRun run = runProgram({.argv = argv, .workingDirectory = "/"});
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.arguments.front();
        EXPECT_EQ(run.out, "") << c.arguments.front();
        EXPECT_EQ(run.err, c.err) << c.arguments.front();
    }
    EXPECT_EQ(readFile(files.config), configText);
}

TEST(Program, MissingFilesAreReportedAndNothingIsCreated) {
    ScratchDir dir;
    writeFile(dir / "inputs.conf", configText);
    ProgramRun run = runProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "Error cycling keyboard layout: open " + (dir / "kb_layouts.txt") +
                           ": no such file or directory\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(dir / "inputs.conf"), configText);

    writeFile(dir / "kb_layouts.txt", "us\nde\n");
    run = runProgram({.argv = {dir / "kbcycle", "-c", "none.conf"}, .workingDirectory = "/"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "Error cycling keyboard layout: open " + (dir / "none.conf") +
                           ": no such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "none.conf"));

    writeFile(dir / "empty.txt", "\n\t\n");
    run = runProgram({.argv = {dir / "kbcycle", "-l", "empty.txt"}, .workingDirectory = "/"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out,
              "Error cycling keyboard layout: no layout names in " + (dir / "empty.txt") + "\n");
    EXPECT_EQ(readFile(dir / "inputs.conf"), configText);
}

// The reader tells the line format whether a CR came in, piece by piece;
// one far past the first piece of a large config still has its line end
// made LF, with the key's line switched.
TEST(Program, ACarriageReturnFarIntoALargeConfigStillEndsItsLineWithLf) {
    ScratchDir dir;
    const Files files = placeFiles(dir.path());
    std::string comments;
    while (comments.size() < (std::size_t{5} << 20)) {
        comments += "# " + std::string(60, 'c') + "\n";
    }
    const std::string tail = "misc {\r\n    vfr = true\r\n}\r\n";
    writeFile(files.config, configText + comments + tail);
    expectQuietSuccess(runProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/"}));
    // Compared whole, not by EXPECT_EQ, whose report of two texts of
    // megabytes would cost more memory than the test may take.
    const std::string expected = configWith("de") + comments + "misc {\n    vfr = true\n}\n";
    const std::string after = readFile(files.config);
    const auto differ = std::mismatch(after.begin(), after.end(), expected.begin(), expected.end());
    const auto at = static_cast<std::size_t>(differ.first - after.begin());
    EXPECT_TRUE(after == expected)
        << "first difference at byte " << at << ": " << after.substr(at, 40);
}

TEST(Program, LostWorkingDirectoryFallsBackToOptionValues) {
    ScratchDir dir;
    Invocation invocation{.argv = {"kbcycle"}, .workingDirectory = dir / "gone"};
    invocation.removeWorkingDirectory = true;
    std::filesystem::create_directory(invocation.workingDirectory);
    const ProgramRun run = runProgram(invocation);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out,
              "Error getting directory: getwd: no such file or directory\n"
              "Error cycling keyboard layout: open kb_layouts.txt: no such file or directory\n");
    EXPECT_EQ(run.err, "");
}

// The line is still printed, and not lost in a buffer, when the step that
// follows it succeeds.
TEST(Program, LostWorkingDirectoryIsReportedBeforeAStepThatSucceeds) {
    ScratchDir dir;
    const Files files = placeFiles(dir / "files");
    Invocation invocation{.argv = {"kbcycle", "-c", files.config, "-l", files.layouts},
                          .workingDirectory = dir / "gone"};
    invocation.removeWorkingDirectory = true;
    std::filesystem::create_directory(invocation.workingDirectory);
    const ProgramRun run = runProgram(invocation);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "Error getting directory: getwd: no such file or directory\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(files.config), configWith("de"));
}

TEST(Program, SymlinkedConfigIsFollowedAndStaysALink) {
    ScratchDir dir;
    const Files files = placeFiles(dir.path());
    std::filesystem::create_directories(dir / "real");
    writeFile(dir / "real/inputs.conf", configText, 0640);
    std::filesystem::remove(files.config);
    std::filesystem::create_symlink("real/inputs.conf", files.config);
    expectQuietSuccess(runProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/"}));
    EXPECT_TRUE(std::filesystem::is_symlink(files.config));
    EXPECT_EQ(readFile(dir / "real/inputs.conf"), configWith("de"));
}

TEST(Program, WritesInPlaceKeepingInodeAndMode) {
    ScratchDir dir;
    const Files files = placeFiles(dir.path(), "us\nlongname\n");
    ::chmod(files.config.c_str(), 0604);
    struct stat before {};
    ASSERT_EQ(::stat(files.config.c_str(), &before), 0);
    for (const char* name : {"longname", "us"}) {
        expectQuietSuccess(runProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/"}));
        EXPECT_EQ(readFile(files.config), configWith(name));
        struct stat after {};
        ASSERT_EQ(::stat(files.config.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
    }
}

// Runs the program on `config` once per step; after each, the file must be
// `expected` of the step's two names, the only lines that move.
void expectEachStep(
    const std::string& config, const std::string& list,
    const std::vector<std::pair<std::string, std::string>>& steps,
    const std::function<std::string(const std::string&, const std::string&)>& expected) {
    ScratchDir dir;
    writeFile(dir / "inputs.conf", config);
    writeFile(dir / "kb_layouts.txt", list);
    for (const auto& [first, second] : steps) {
        expectQuietSuccess(runProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/"}));
        ASSERT_EQ(readFile(dir / "inputs.conf"), expected(first, second))
            << "after the step to " << first << " and " << second;
    }
}

// A config shaped like the ones users publish: only the two layout settings
// ever change, and a whole round of the list brings the file back.
TEST(Program, RealConfigChangesOnlyItsLayoutSettings) {
    const std::string realConfig =
        "# Input devices\n"
        "input {\n"
        "    kb_layout = pl, ru # first is default\n"
        "    kb_variant = ,\n"
        "    kb_options = grp:alt_shift_toggle\n"
        "    # kb_layout = us\n"
        "    follow_mouse = 1\n"
        "}\n"
        "\n"
        "device {\n"
        "\tname = at-translated-set-2-keyboard\n"
        "\tkb_layout=us\n"
        "}\n"
        "\n"
        "bind = SUPER, K, exec, ~/bin/set-layout kb_layout dk\n"
        "exec-once = ~/bin/kb_layout.sh init\n"
        "bindsym $mod+k exec kb_layout_switch\n";
    const auto withLayouts = [&realConfig](const std::string& input, const std::string& device) {
        std::string text = realConfig;
        text.replace(text.find("kb_layout = pl, ru"), 18, "kb_layout = " + input);
        text.replace(text.find("\tkb_layout=us"), 13, " kb_layout = " + device);
        return text;
    };
    expectEachStep(realConfig, "pl, ru\nus\nde\n",
                   {{"us", "de"}, {"de", "pl, ru"}, {"pl, ru", "us"}, {"us", "de"}}, withLayouts);
}

// A config in the style that keeps the layout in a variable: only the
// variable's definition and the quoted device setting move, and a round of
// the list brings the file back byte for byte.
TEST(Program, VariablesQuotesAndCommandsInARealConfig) {
    const std::string realConfig =
        "# Variables, set once and used below\n"
        "$mod = SUPER\n"
        "$kbl = us # the layout for every keyboard\n"
        "$term = foot\n"
        "\n"
        "input {\n"
        "    kb_layout = $kbl\n"
        "    kb_variant = ,\n"
        "    kb_options = grp:alt_shift_toggle\n"
        "}\n"
        "\n"
        "device {\n"
        "    name = at-translated-set-2-keyboard\n"
        "    xkb_layout \"us,ru\"\n"
        "}\n"
        "\n"
        "exec 'set-layout xkb_layout \"$(query-layout | cut -d: -f2)\"'\n"
        "exec-once = $term\n"
        "bind = $mod, K, exec, ~/bin/set-layout kb_layout dk\n";
    const auto withLayouts = [&realConfig](const std::string& variable, const std::string& device) {
        std::string text = realConfig;
        text.replace(text.find("$kbl = us"), 9, "$kbl = " + variable);
        text.replace(text.find("xkb_layout \"us,ru\""), 18, "xkb_layout \"" + device + "\"");
        return text;
    };
    // The last step is the config as it was written.
    expectEachStep(realConfig, "us\nus,ru\nde\n", {{"us,ru", "de"}, {"de", "us"}, {"us", "us,ru"}},
                   withLayouts);
    EXPECT_EQ(withLayouts("us", "us,ru"), realConfig);
}

// Blocks on one line and settings separated by ";", as some users write
// them: only the layout moves, the rest of each line stays byte for byte,
// and a round of the list brings the file back.
TEST(Program, SettingsOnOneLineKeepTheRestOfTheLine) {
    const std::string realConfig =
        "# one block a line\n"
        "input { kb_layout=us,ru; follow_mouse=1 }\n"
        "input type:keyboard { xkb_layout us,ru }\n"
        "general { gaps_in = 5; gaps_out = 10 }\n"
        "\n"
        "  services.desk = {\n"
        "    xkb_layout = \"us,ru\";\n"
        "    xkbOptions = \"grp:alt_shift_toggle\";\n"
        "  };\n";
    // The first step writes the compact setting as "name = value"; after
    // that only the names change, so no step widens a line.
    const auto withLayouts = [&realConfig](const std::string& first, const std::string&) {
        std::string text = realConfig;
        text.replace(text.find("kb_layout=us,ru;"), 16, "kb_layout = " + first + ";");
        text.replace(text.find("xkb_layout us,ru }"), 18, "xkb_layout " + first + " }");
        text.replace(text.find("xkb_layout = \"us,ru\";"), 21, "xkb_layout = \"" + first + "\";");
        return text;
    };
    expectEachStep(realConfig, "us,ru\nru,us\n", {{"ru,us", ""}, {"us,ru", ""}, {"ru,us", ""}},
                   withLayouts);
}

// A value that ends with a comma (a config written in Lua, under a name that
// does not end in .lua) or that is a template is never switched; with nothing
// else to switch, the run fails with one line that names the line and why,
// and the file is untouched.
TEST(Program, RefusedValueWithNothingElseToSwitchFails) {
    const std::string comma =
        "the layout value ends with a comma, which no layout name does; a config written in Lua "
        "needs a name that ends in .lua";
    const std::string layoutTemplate =
        "the layout value is a template, not a layout; point -c at the config made from it";
    struct Case {
        std::string config;
        std::string message;  // after "PATH:"
    };
    const std::vector<Case> cases = {
        {"-- made into desk.lua by the dotfiles manager\n"
         "local layouts = \"us,de\"\n"
         "config({\n"
         "    input = {\n"
         "        kb_layout = layouts,\n"
         "        kb_options = \"grp:alt_shift_toggle\",\n"
         "    },\n"
         "})\n",
         "5: " + comma},
        {"input type:keyboard {\n"
         "    xkb_layout \"us,es\",\n"
         "    xkb_options grp:win_space_toggle\n"
         "}\n",
         "2: " + comma},
        {"input {\n"
         "    kb_layout = {{ .keyboard.layout }}\n"
         "    kb_options = {{ .keyboard.options }}\n"
         "}\n",
         "2: " + layoutTemplate},
        {"$kbl = ${DESK_LAYOUT}\r\ninput {\r\n    kb_layout = $kbl\r\n}\r\n",
         "1: " + layoutTemplate},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        writeFile(dir / "desk-config", c.config);
        writeFile(dir / "kb_layouts.txt", "us\nde\n");
        const ProgramRun run =
            runProgram({.argv = {dir / "kbcycle", "-c", "desk-config"}, .workingDirectory = "/"});
        EXPECT_EQ(run.exitStatus, 1) << c.config;
        EXPECT_EQ(run.out, "Error cycling keyboard layout: " + (dir / "desk-config") + ":" +
                               c.message + "\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(readFile(dir / "desk-config"), c.config);
    }
}

// Beside a setting that is switched, a template line stays byte for byte,
// as a variable that leads nowhere does.
TEST(Program, TemplateBesideASettingStays) {
    const std::string config =
        "input {\n"
        "    kb_layout = {{ .keyboard.layout }}\n"
        "}\n"
        "device {\n"
        "    name = at-translated-set-2-keyboard\n"
        "    kb_layout = us\n"
        "}\n";
    const auto withLayouts = [&config](const std::string& device, const std::string&) {
        std::string text = config;
        text.replace(text.find("kb_layout = us"), 14, "kb_layout = " + device);
        return text;
    };
    expectEachStep(config, "us\nde\n", {{"de", ""}, {"us", ""}}, withLayouts);
}

// /dev/null cannot be cut: the run must not fail trying.
TEST(Program, SpecialFileIsNotCut) {
    ScratchDir dir;
    const Files files = placeFiles(dir.path());
    std::filesystem::remove(files.config);
    std::filesystem::create_symlink("/dev/null", files.config);
    expectQuietSuccess(runProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/"}));
}

enum class Lease { granted, refused };

// A watcher like a desktop's reads the file on every modify event. Under the
// run's lease, its open waits for the run's close, so every read is an old
// or a new content, whole, even while runs follow each other at once.
// Without a lease (the test keeps the file open), a shorter new content may
// be followed by the empty lines of the fill until the cut, and the next run
// starts only once the watcher has read the file for every event of this
// one: a read that overlaps the next run's write is then a race between two
// writes, not a view of one. With names of one length, one run is one event.
void watchRuns(const std::string& list, const std::vector<std::string>& names, Lease lease) {
    ScratchDir dir;
    if (lease == Lease::granted && !grantsWriteLeases(dir)) {
        GTEST_SKIP() << "the file system of the scratch directory grants no write lease";
    }
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "# padding line " + std::to_string(i) + "\n";
        if (i == 10000) {
            text += "kb_layout = " + names.front() + "\n";
        }
    }
    writeFile(dir / "inputs.conf", text);
    writeFile(dir / "kb_layouts.txt", list);
    std::vector<std::string> whole;
    for (const std::string& name : names) {
        std::string variant = text;
        variant.replace(variant.find("= " + names.front() + "\n"), names.front().size() + 2,
                        "= " + name);
        whole.push_back(variant);
    }
    // Without a lease, the cut of a shrinking file zeroes the rest of its
    // last page, and a read that saw the old length can copy those zeros:
    // NUL bytes are whole-content padding too, but only up to the end of
    // that page.
    const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::atomic<int> zeroedReads = 0;
    const auto isWhole = [&](const std::string& read) {
        if (lease == Lease::granted) {
            return std::find(whole.begin(), whole.end(), read) != whole.end();
        }
        for (const std::string& variant : whole) {
            if (read.compare(0, variant.size(), variant) != 0 ||
                read.find_first_not_of(std::string_view("\n\0", 2), variant.size()) !=
                    std::string::npos) {
                continue;
            }
            const std::size_t lastZero = read.rfind('\0');
            if (lastZero == std::string::npos || lastZero < variant.size()) {
                return true;
            }
            ++zeroedReads;
            return lastZero / pageSize == variant.size() / pageSize;
        }
        return false;
    };

    const int keptOpen =
        lease == Lease::refused ? ::open((dir / "inputs.conf").c_str(), O_RDONLY | O_CLOEXEC) : -1;
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (dir / "inputs.conf").c_str(), IN_MODIFY), 0);
    std::atomic<bool> stop = false;
    std::atomic<bool> busy = false;
    std::atomic<int> events = 0;
    std::atomic<int> reads = 0;
    std::atomic<int> badReads = 0;
    std::thread watcher([&] {
        alignas(inotify_event) char buffer[4096];
        while (!stop) {
            pollfd ready{watch, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) {
                continue;
            }
            busy = true;
            const ssize_t count = ::read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < count;) {
                inotify_event event{};
                std::memcpy(&event, buffer + at, sizeof event);
                at += static_cast<ssize_t>(sizeof event + event.len);
                if (!isWhole(readFile(dir / "inputs.conf"))) {
                    ++badReads;
                }
                ++reads;
                ++events;
            }
            busy = false;
        }
    });
    const int runs = lease == Lease::granted ? 300 : 20;
    for (int i = 0; i < runs; ++i) {
        expectQuietSuccess(runProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/"}));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (int pending = 1;
             lease == Lease::refused && std::chrono::steady_clock::now() < deadline;) {
            if (::ioctl(watch, FIONREAD, &pending) == 0 && pending == 0 && !busy) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    watcher.join();
    ::close(watch);
    if (keptOpen >= 0) {
        ::close(keptOpen);
    }
    EXPECT_EQ(badReads, 0) << "of " << reads << " reads";
    std::cout << "[ measured ] " << reads << " reads during " << runs << " runs";
    if (zeroedReads > 0) {
        std::cout << ", " << zeroedReads << " saw the zeroed end of the last page";
    }
    std::cout << "\n";
    EXPECT_EQ(readFile(dir / "inputs.conf"), whole[static_cast<std::size_t>(runs) % whole.size()]);
    bool sameLengths = true;
    for (const std::string& name : names) {
        sameLengths = sameLengths && name.size() == names.front().size();
    }
    if (lease == Lease::refused && sameLengths) {
        EXPECT_EQ(events, runs);
    }
    // Back to back, events of runs in a row merge, but most runs are seen.
    EXPECT_GT(reads, runs / 4);
}

TEST(Program, WatcherSeesOnlyWholeContents) {
    watchRuns("us\nde\nfr\n", {"us", "de", "fr"}, Lease::granted);
}

TEST(Program, WatcherSeesOnlyWholeContentsWhenTheFileShrinks) {
    watchRuns("us\nlongname\n", {"us", "longname"}, Lease::granted);
}

TEST(Program, WatcherWithoutALeaseMaySeeEmptyLinesAfterAShorterContent) {
    watchRuns("us\nlongname\n", {"us", "longname"}, Lease::refused);
}

TEST(Program, UnreadableAndUnwritableConfig) {
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const Files files = placeFiles(dir.path());
    // Root passes every permission check, so the run drops to nobody.
    const std::optional<uid_t> uid = ::geteuid() == 0 ? std::optional<uid_t>(65534) : std::nullopt;
    if (uid &&
        runProgram({.argv = {"kbcycle", "-h"}, .workingDirectory = "/", .uid = uid}).exitStatus !=
            0) {
        GTEST_SKIP() << "the unprivileged user cannot run the test binary here";
    }
    for (const mode_t mode : {mode_t{0200}, mode_t{0444}}) {
        ::chmod(files.config.c_str(), mode);
        const ProgramRun run =
            runProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/", .uid = uid});
        EXPECT_EQ(run.exitStatus, 1) << std::oct << mode;
        EXPECT_EQ(run.out,
                  "Error cycling keyboard layout: open " + files.config + ": permission denied\n")
            << std::oct << mode;
        ::chmod(files.config.c_str(), 0644);
        EXPECT_EQ(readFile(files.config), configText);
    }
    // A file that can be read but not written is read first, so its read
    // error comes before the open error.
    const std::string tooLong = configText + std::string(70000, 'x') + "\n";
    writeFile(files.config, tooLong, 0444);
    const ProgramRun run =
        runProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/", .uid = uid});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "Error cycling keyboard layout: " + files.config +
                           ":6: line too long: a line may hold at most 65535 bytes\n");
    ::chmod(files.config.c_str(), 0644);
    EXPECT_EQ(readFile(files.config), tooLong);
}

TEST(Program, UnreachableWorkingDirectory) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to enter a directory it then cannot search";
    }
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string locked = dir / "locked";
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0);
    const ProgramRun run = runProgram(
        {.argv = {"kbcycle"}, .workingDirectory = locked, .pwd = locked, .uid = uid_t{65534}});
    if (run.exitStatus == 126 || run.exitStatus == 127) {
        GTEST_SKIP() << "the unprivileged user cannot run the test binary here";
    }
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out,
              "Error getting directory: stat .: permission denied\n"
              "Error cycling keyboard layout: open kb_layouts.txt: permission denied\n");
}

// An editor that saves by renaming a new file over the old one, while a run
// waits for the lock, must keep its version, and the step must land in it:
// the run writes to the file it read, sees that the path leads to another
// file by then, and steps again from the new one.
TEST(Program, RenamedOverConfigKeepsTheEditorsVersion) {
    ScratchDir dir;
    const Files files = placeFiles(dir.path());
    const int held = ::open(files.config.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const StartedRun started = startProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/"});

    // Wait until the program itself, not the child before its exec with the
    // descriptors of this test, has the configuration file open; the program
    // may run under a wrapper (memcheck), so the child is told by having
    // left this test's binary.
    struct stat config {};
    ASSERT_EQ(::fstat(held, &config), 0);
    const std::string proc = "/proc/" + std::to_string(started.pid);
    const auto opened = [&] {
        std::error_code ignored;
        if (std::filesystem::equivalent(proc + "/exe", "/proc/self/exe", ignored) || ignored) {
            return false;
        }
        const std::string fds = proc + "/fd";
        for (const auto& entry : std::filesystem::directory_iterator(fds, ignored)) {
            struct stat status {};
            if (::stat(entry.path().c_str(), &status) == 0 && status.st_ino == config.st_ino &&
                status.st_dev == config.st_dev) {
                return true;
            }
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!opened() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string edited = configText + "repeat_delay = 600 # edited\n";
    writeFile(dir / "inputs.conf.new", edited);
    ASSERT_EQ(::rename((dir / "inputs.conf.new").c_str(), files.config.c_str()), 0);
    ::close(held);

    expectQuietSuccess(finishProgram(started));
    EXPECT_EQ(readFile(files.config), configWith("de") + "repeat_delay = 600 # edited\n");
}

}  // namespace
