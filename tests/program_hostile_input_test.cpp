// Inputs a broken disk, a script or a user can leave in place of the config
// and the layout list, and names the next run could not read back.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "layout_list.h"
#include "line_reader.h"
#include "test_support.h"

namespace {

void bindSocket(const std::string& path) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(socket);
}

// Which of the two input files a hostile file takes the place of.
enum class Inputs { list, config, both };

struct Replacement {
    std::string name;
    Inputs inputs;
    // Puts the hostile file at `path` (the file is already gone).
    void (*place)(const std::string& path, const ScratchDir& dir);
    bool unprivileged;        // needs a uid that permissions apply to
    std::string expectedOut;  // after the path; empty for success
};

// Takes a write lease on `path` in a process of its own, which lets go of the
// file 50 ms after another open asks for it, or after 10 s.
void holdLeaseUntilAskedFor(const std::string& path) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The holder is left to init, so that no test waits for it.
        if (::fork() != 0) {
            ::_exit(0);
        }
        sigset_t breakSignal;
        ::sigemptyset(&breakSignal);
        ::sigaddset(&breakSignal, SIGIO);
        ::sigprocmask(SIG_BLOCK, &breakSignal, nullptr);
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        const char leased = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 1 : 0;
        (void)!::write(ready[1], &leased, 1);
        const timespec patience{10, 0};
        ::sigtimedwait(&breakSignal, nullptr, &patience);
        const timespec finishing{0, 50000000};
        ::nanosleep(&finishing, nullptr);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::waitpid(child, nullptr, 0);
    char leased = 0;
    const ssize_t count = ::read(ready[0], &leased, 1);
    ::close(ready[0]);
    ASSERT_TRUE(count == 1 && leased == 1) << "the holder could not take the lease";
}

// A layout list of one-letter names after "us" and "de", exactly at its bound.
std::string namesAtListBound() {
    std::string names = "us\nde\n";
    while (names.size() < maxLayoutListSize) {
        names += "x\n";
    }
    return names;
}

// The layout list and the configuration replaced by things a broken disk, a
// script or a user can leave there: each run must fail with its own message,
// change nothing and hold no more memory than a small run and the size bound,
// or, where nothing is wrong for it, succeed.
TEST(ProgramFault, HostileFilesInPlaceOfTheInputs) {
    const std::string tooLong = lineTooLongError().text;
    const std::vector<Replacement> replacements = {
        {"endless zeros", Inputs::both,
         [](const std::string& path, const ScratchDir&) {
             std::filesystem::create_symlink("/dev/zero", path);
         },
         false, tooLong},
        {"directory", Inputs::both,
         [](const std::string& path, const ScratchDir&) {
             std::filesystem::create_directory(path);
         },
         false, "read @: is a directory"},
        // A folder that is the one the run locks before it opens the
        // config: its own lock must not hold the run up.
        {"link to its own folder", Inputs::both,
         [](const std::string& path, const ScratchDir&) {
             std::filesystem::create_directory_symlink(".", path);
         },
         false, "read @: is a directory"},
        {"dangling symlink", Inputs::both,
         [](const std::string& path, const ScratchDir& dir) {
             std::filesystem::create_symlink(dir / "missing/file", path);
         },
         false, "open @: no such file or directory"},
        {"unreadable", Inputs::list,
         [](const std::string& path, const ScratchDir&) { writeFile(path, "us\nde\n", 0200); },
         true, "open @: permission denied"},
        // The config is opened for writing too, so a FIFO would hold its own
        // write end and never see its end; opened for reading alone, as the
        // list is, it would wait for a writer. Neither may wait.
        {"FIFO", Inputs::both,
         [](const std::string& path, const ScratchDir&) { ::mkfifo(path.c_str(), 0666); }, false,
         "open @: is a FIFO"},
        {"read-only FIFO", Inputs::config,
         [](const std::string& path, const ScratchDir&) { ::mkfifo(path.c_str(), 0444); }, true,
         "open @: is a FIFO"},
        {"socket", Inputs::both,
         [](const std::string& path, const ScratchDir&) { bindSocket(path); }, false,
         "open @: is a socket"},
        // Endless input with short lines, and files over the size bound: all
        // fail at the bound.
        {"endless random bytes", Inputs::both,
         [](const std::string& path, const ScratchDir&) {
             std::filesystem::create_symlink("/dev/urandom", path);
         },
         false, "read @: file too large"},
        {"sparse file past the size bound", Inputs::both,
         [](const std::string& path, const ScratchDir&) {
             writeFile(path, "kb_layout = us\n", 0666);
             ::truncate(path.c_str(), static_cast<off_t>(maxFileSize) + 1);
         },
         false, "read @: file too large"},
        {"huge sparse file", Inputs::both,
         [](const std::string& path, const ScratchDir&) {
             writeFile(path, "", 0666);
             ::truncate(path.c_str(), off_t{1} << 40);
         },
         false, "read @: file too large"},
        // Another program's lease holds the run's open up until that program
        // lets go of the file, a few milliseconds later.
        {"file under another program's lease", Inputs::config,
         [](const std::string& path, const ScratchDir&) {
             writeFile(path, "input {\n    kb_layout = us # main\n}\n", 0666);
             holdLeaseUntilAskedFor(path);
         },
         false, ""},
        // A list is a few names; one past its bound fails before it is read.
        {"list past its bound", Inputs::list,
         [](const std::string& path, const ScratchDir&) {
             writeFile(path, namesAtListBound() + "y");
         },
         false, "read @: file too large"},
        // Names each cost their bytes and little more: the run holds this list
        // within the memory bound of a small one.
        {"list of one-letter names at its bound", Inputs::list,
         [](const std::string& path, const ScratchDir&) {
             const std::string names = namesAtListBound();
             ASSERT_EQ(names.size(), maxLayoutListSize);
             writeFile(path, names);
         },
         false, ""},
        // The list is only read, so a read-only list is no fault.
        {"read-only", Inputs::list,
         [](const std::string& path, const ScratchDir&) { writeFile(path, "us\nde\n", 0444); },
         true, ""},
    };
    const bool root = ::geteuid() == 0;
    const std::optional<uid_t> nobody = root ? std::optional<uid_t>(65534) : std::nullopt;
    if (nobody && runProgram({.argv = {"kbcycle", "-h"}, .workingDirectory = "/", .uid = nobody})
                          .exitStatus != 0) {
        GTEST_SKIP() << "the unprivileged user cannot run the test binary here";
    }
    // What a run on a small list holds, for the memory bound. A run's peak
    // counts the pages of the test process it was forked from, which grow
    // where a sanitizer keeps freed buffers, so it is taken before each run.
    ScratchDir small;
    writeFile(small / "kb_layouts.txt", "us\n");
    const auto smallRun = [&] {
        return runProgram({.argv = {small / "kbcycle"}, .workingDirectory = "/"});
    };
    ASSERT_EQ(smallRun().exitStatus, 1);

    for (const Replacement& r : replacements) {
        for (const bool replacesList : {true, false}) {
            if (r.inputs != Inputs::both && (r.inputs == Inputs::list) != replacesList) {
                continue;
            }
            const std::string label = r.name + (replacesList ? " as layout list" : " as config");
            ScratchDir dir;
            ::chmod(dir.path().c_str(), 0755);
            const std::string config = dir / "inputs.conf";
            const std::string list = dir / "kb_layouts.txt";
            writeFile(config, "input {\n    kb_layout = us # main\n}\n", 0666);
            writeFile(list, "us\nde\n");
            const std::string& replaced = replacesList ? list : config;
            std::filesystem::remove(replaced);
            r.place(replaced, dir);
            // Only a failing run must leave things as they were; reading the
            // files would also end a lease that a row holds on one.
            const std::map<std::string, std::string> before =
                r.expectedOut.empty() ? std::map<std::string, std::string>{} : snapshot(dir.path());
            const std::optional<std::string> listBefore =
                r.expectedOut.empty() ? std::optional<std::string>(readFile(list)) : std::nullopt;

            const ProgramRun baseline = smallRun();
            // A run that waits for ever is stopped, so that it fails here.
            const ProgramRun run = runProgram({.argv = {dir / "kbcycle"},
                                               .workingDirectory = "/",
                                               .uid = r.unprivileged ? nobody : std::nullopt,
                                               .cpuSecondsLimit = 20,
                                               .hangGuardSeconds = 60});
            // Input that passes the line check may fill a few times the size
            // bound (twice in a release build, more where a sanitizer keeps
            // freed buffers); anything else, a few pages.
            const long bound = r.name == "endless random bytes"
                                   ? 4 * static_cast<long>(maxFileSize / 1024)
                                   : 8 * 1024;
            EXPECT_LT(run.maxResidentKilobytes, baseline.maxResidentKilobytes + bound) << label;
            if (r.expectedOut.empty()) {
                EXPECT_EQ(run.exitStatus, 0) << label;
                EXPECT_EQ(run.out, "") << label;
                EXPECT_EQ(readFile(config), "input {\n    kb_layout = de # main\n}\n") << label;
                EXPECT_TRUE(readFile(list) == listBefore) << label << ": the list changed";
                continue;
            }
            EXPECT_EQ(run.exitStatus, 1) << label;
            EXPECT_EQ(run.out, cycleError + withPath(r.expectedOut, replaced) + "\n") << label;
            EXPECT_EQ(run.err, "") << label;
            EXPECT_EQ(snapshot(dir.path()), before) << label;
        }
    }
}

// A list name or a toggled line that the next run could not read back:
// the run fails before it writes, the name before the config is opened.
TEST(ProgramFault, WhatTheNextRunCouldNotReadIsNeverWritten) {
    struct Case {
        std::string name;
        std::string list;
        std::optional<std::string> config;  // none: there is no config
        std::string expectedOut;            // "@" is the path of `named`
        std::string named = "kb_layouts.txt";
    };
    const std::string padded = "kb_layout" + std::string(maxLineLength - 14, 'x') + " = us\n";
    // A config of `size` bytes whose one layout setting is "us".
    const auto configOfSize = [](std::size_t size) {
        std::string text = "kb_layout = us # main\n";
        const std::string line = "# " + std::string(1000, 'p') + "\n";
        while (text.size() + line.size() < size) {
            text += line;
        }
        text += "#" + std::string(size - text.size() - 2, 'q') + "\n";
        return text;
    };
    const std::vector<Case> cases = {
        {"a name with a number sign", "us\nde#nodeadkeys\n", "kb_layout = us\n",
         "layout name \"de#nodeadkeys\" in @ holds \"#\", which starts a comment"},
        {"a name with a number sign, and no config", "#us\n", std::nullopt,
         "layout name \"#us\" in @ holds \"#\", which starts a comment"},
        {"a line at the limit that would grow", "us\nlonger\n", padded, lineTooLongError().text},
        {"a name with white space, in a setting without \"=\"", "us\npl, ru\n",
         "input {\n    xkb_layout us # main\n}\n",
         "layout name \"pl, ru\" cannot stand in @: the next run would not read it back",
         "inputs.conf"},
        {"a name that would read as a variable", "us\n$kbl\n", "kb_layout = \"us\"\n",
         "layout name \"$kbl\" cannot stand in @: the next run would not read it back",
         "inputs.conf"},
        {"a config at the size bound that would grow", "us\nlonger-name\n",
         configOfSize(maxFileSize), "write @: file too large", "inputs.conf"},
        // The key would do nothing, and say nothing.
        {"a variable defined nowhere", "us\nde\n", "input {\r\n    kb_layout = $kbl\r\n}",
         "variable $kbl leads to no layout in @: define it in that file, as $kbl = us",
         "inputs.conf"},
        {"a loop of variables", "us\nde\n", "$a = $b\n$b = $a\nkb_layout = $a\n",
         "variable $a leads to no layout in @: define it in that file, as $a = us", "inputs.conf"},
    };
    ASSERT_EQ(padded.size(), maxLineLength + 1);
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string list = dir / "kb_layouts.txt";
        writeFile(list, c.list);
        if (c.config) {
            writeFile(dir / "inputs.conf", *c.config);
        }
        const ProgramRun run = runProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/"});
        EXPECT_EQ(run.exitStatus, 1) << c.name;
        EXPECT_EQ(run.out, cycleError + withPath(c.expectedOut, dir / c.named) + "\n") << c.name;
        if (c.config) {
            EXPECT_TRUE(readFile(dir / "inputs.conf") == *c.config) << c.name << ": it changed";
        }
    }

    // Growing up to the bound itself is fine.
    ScratchDir dir;
    writeFile(dir / "kb_layouts.txt", "us\nlonger-name\n");
    const std::string below = configOfSize(maxFileSize - 9);
    ASSERT_EQ(below.size(), maxFileSize - 9);
    writeFile(dir / "inputs.conf", below);
    const ProgramRun run = runProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/"});
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    const std::string grown = readFile(dir / "inputs.conf");
    EXPECT_EQ(grown.size(), maxFileSize);
    EXPECT_TRUE(grown.starts_with("kb_layout = longer-name # main\n"));
}

// Names that hold white space, "=" or the key itself are whole values in a
// setting with "=": each run moves one step, and a round of the list brings
// the file back byte for byte.
TEST(ProgramFault, NamesThatLookLikeSyntaxCycleAsWholeValues) {
    ScratchDir dir;
    const std::vector<std::string> names = {"pl, ru", "us = intl", "kb_layout", "de\tnodeadkeys"};
    const std::string text = "input {\n    kb_layout = @NAME@ # main\n    kb_variant = ,\n}\n";
    std::string list;
    for (const std::string& name : names) {
        list += "  " + name + " \r\n";
    }
    writeFile(dir / "kb_layouts.txt", list);
    writeFile(dir / "inputs.conf", withName(text, "@NAME@", names.front()));
    for (std::size_t step = 1; step <= names.size(); ++step) {
        const ProgramRun run = runProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/"});
        ASSERT_EQ(run.exitStatus, 0) << run.out;
        EXPECT_EQ(readFile(dir / "inputs.conf"),
                  withName(text, "@NAME@", names[step % names.size()]))
            << "step " << step;
    }
}

}  // namespace
