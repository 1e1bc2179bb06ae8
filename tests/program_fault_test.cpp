// Whole-program tests under load and faults: many runs at once, runs killed
// part way, hostile files in place of the two inputs, and random configs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "file_descriptor.h"
#include "layout_list.h"
#include "line_reader.h"
#include "syntax/line_format.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string cycleError = "Error cycling keyboard layout: ";

// Every file under `root` with its type, mode and content (or link target),
// so that a test can tell that a run changed nothing on disk.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        struct stat status {};
        ::lstat(path.c_str(), &status);
        std::string description = std::to_string(status.st_mode) + ":";
        if (S_ISLNK(status.st_mode)) {
            description += std::filesystem::read_symlink(entry.path()).string();
        } else if (S_ISREG(status.st_mode) && status.st_size > (off_t{1} << 20)) {
            // A large (sparse) file by its size and time: read whole, it
            // would cost the test, and every run it forks, that much memory.
            description += std::to_string(status.st_size) + " bytes, modified " +
                           std::to_string(status.st_mtim.tv_sec) + "." +
                           std::to_string(status.st_mtim.tv_nsec);
        } else if (S_ISREG(status.st_mode) && (status.st_mode & S_IRUSR) != 0) {
            description += readFile(path);
        }
        entries[path] = description;
    }
    return entries;
}

// Lets the tests hold a few hundred pipes to children at once.
void raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 4096) {
        limit.rlim_cur = std::min<rlim_t>(4096, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// A string literal with its NUL bytes.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

std::string withName(const std::string& text, const std::string& marker, const std::string& name) {
    std::string result = text;
    for (std::size_t at = result.find(marker); at != std::string::npos;
         at = result.find(marker, at + name.size())) {
        result.replace(at, marker.size(), name);
    }
    return result;
}

// Two target lines that start at different names, around lines that look
// like them, and bytes no line reader should touch.
TEST(ProgramFault, TwoHundredRunsAtOnceAdvanceTwoHundredSteps) {
    raiseOpenFileLimit();
    ScratchDir dir;
    const std::vector<std::string> names = {"us", "de", "fr", "es", "gb-extd", "it", "pl"};
    std::string text = "# keyboard settings\ninput {\n";
    for (int i = 0; i < 400; ++i) {
        text += "    option_" + std::to_string(i) + " = " + std::to_string(i * 7) + " # note\n";
        if (i == 100) {
            text += "    kb_layout = @FIRST@ # main\n";
            text += "    exec = ~/bin/kb_layout.sh us\n# kb_layout = us\n";
            text += bytes("    raw = \0\xff\xfe\xc2\xa0 x\r y\n");
        }
        if (i == 300) {
            text += "\tkb_variant = nodeadkeys\n";
            text += "input:kb_layout = @SECOND@ # \n";
        }
    }
    text += "}\n";
    const auto contentAfter = [&](int steps) {
        const auto step = static_cast<std::size_t>(steps);
        return withName(withName(text, "@FIRST@", names[step % names.size()]), "@SECOND@",
                        names[(step + 4) % names.size()]);
    };
    writeFile(dir / "inputs.conf", contentAfter(0));
    std::string list;
    for (const std::string& name : names) {
        list += name + "\n";
    }
    writeFile(dir / "kb_layouts.txt", list);

    constexpr int runsPerRound = 200;
    int steps = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<StartedRun> started;
        started.reserve(runsPerRound);
        for (int i = 0; i < runsPerRound; ++i) {
            started.push_back(startProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/"}));
        }
        int failures = 0;
        for (const StartedRun& run : started) {
            const ProgramRun done = finishProgram(run);
            if (done.exitStatus != 0 || !done.out.empty() || !done.err.empty()) {
                ++failures;
                ADD_FAILURE() << "status " << done.exitStatus << ", out: " << done.out
                              << ", err: " << done.err;
            }
        }
        ASSERT_EQ(failures, 0) << "round " << round;
        steps += runsPerRound;
        ASSERT_EQ(readFile(dir / "inputs.conf"), contentAfter(steps)) << "round " << round;
        EXPECT_EQ(readFile(dir / "kb_layouts.txt"), list);
    }
}

// Runs started at once wait for each other before they open the config, so
// that none holds the file open while another asks for its lease: each run
// gets the lease at its first try. strace slows every run down, so that they
// overlap all the more.
TEST(ProgramFault, RunsStartedAtOnceEachGetTheLeaseAtTheFirstTry) {
    if (::access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "strace is not installed; it shows each run's lease";
    }
    ScratchDir dir;
    if (!grantsWriteLeases(dir)) {
        GTEST_SKIP() << "the scratch file system grants no write lease";
    }
    const std::string config = dir / "inputs.conf";
    writeFile(config, "input {\n    kb_layout = us # main\n}\n");
    writeFile(dir / "kb_layouts.txt", "us\nde\n");
    std::filesystem::create_symlink(KBCYCLE_BINARY, dir / "kbcycle");
    constexpr int runs = 20;
    std::vector<StartedRun> started;
    for (int i = 0; i < runs; ++i) {
        started.push_back(
            startProgram({.argv = {"strace", "-qq", "-e", "trace=fcntl", "-P", config, "-o",
                                   dir / ("trace." + std::to_string(i)), "--", dir / "kbcycle"},
                          .workingDirectory = "/",
                          .binary = "/usr/bin/strace",
                          .traced = true}));
    }
    for (const StartedRun& run : started) {
        const ProgramRun done = finishProgram(run);
        EXPECT_EQ(done.exitStatus, 0) << done.out;
    }
    EXPECT_EQ(readFile(config), "input {\n    kb_layout = us # main\n}\n");
    for (int i = 0; i < runs; ++i) {
        const std::string trace = readFile(dir / ("trace." + std::to_string(i)));
        const std::size_t first = trace.find("F_SETLEASE");
        ASSERT_NE(first, std::string::npos) << "run " << i << " asked for no lease:\n" << trace;
        const std::size_t lineEnd = trace.find('\n', first);
        EXPECT_TRUE(trace.substr(first, lineEnd - first).ends_with("= 0"))
            << "run " << i << " did not get the lease at once:\n"
            << trace;
    }
}

// Dotfiles kept in one folder and linked into place: the config reached
// through two links in two folders, to one file.
struct LinkedConfig {
    std::string file;
    std::vector<std::string> links;  // relative to the base directory
};

LinkedConfig linkConfigTwice(const ScratchDir& dir) {
    std::filesystem::create_directories(dir / "dotfiles");
    std::filesystem::create_directories(dir / "desk");
    std::filesystem::create_directories(dir / "other-desk");
    LinkedConfig linked{dir / "dotfiles/inputs.conf",
                        {"desk/inputs.conf", "other-desk/inputs.conf"}};
    writeFile(linked.file, "input {\n    kb_layout = us # main\n}\n");
    writeFile(dir / "kb_layouts.txt", "us\nde\nfr\n");
    std::filesystem::create_symlink("../dotfiles/inputs.conf", dir / linked.links[0]);
    std::filesystem::create_symlink(linked.file, dir / linked.links[1]);
    return linked;
}

std::string linkedConfigAfter(int steps) {
    const std::vector<std::string> names = {"us", "de", "fr"};
    return "input {\n    kb_layout = " + names[static_cast<std::size_t>(steps) % names.size()] +
           " # main\n}\n";
}

// Runs through two links to one file, started at once, queue on the folder
// of the file itself: each gets the lease at its first try, as runs through
// one path do, and each takes its step.
TEST(ProgramFault, RunsThroughTwoLinksToOneFileQueueOnItsFolder) {
    if (::access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "strace is not installed; it shows each run's lease";
    }
    ScratchDir dir;
    if (!grantsWriteLeases(dir)) {
        GTEST_SKIP() << "the scratch file system grants no write lease";
    }
    const LinkedConfig linked = linkConfigTwice(dir);
    std::filesystem::create_symlink(KBCYCLE_BINARY, dir / "kbcycle");
    constexpr int runs = 20;
    std::vector<StartedRun> started;
    for (int i = 0; i < runs; ++i) {
        started.push_back(
            startProgram({.argv = {"strace", "-qq", "-e", "trace=fcntl", "-P", linked.file, "-o",
                                   dir / ("trace." + std::to_string(i)), "--", dir / "kbcycle",
                                   "-c", linked.links[static_cast<std::size_t>(i) % 2]},
                          .workingDirectory = "/",
                          .binary = "/usr/bin/strace",
                          .traced = true}));
    }
    for (const StartedRun& run : started) {
        const ProgramRun done = finishProgram(run);
        EXPECT_EQ(done.exitStatus, 0) << done.out;
    }
    EXPECT_EQ(readFile(linked.file), linkedConfigAfter(runs));
    for (int i = 0; i < runs; ++i) {
        const std::string trace = readFile(dir / ("trace." + std::to_string(i)));
        const std::size_t first = trace.find("F_SETLEASE");
        ASSERT_NE(first, std::string::npos) << "run " << i << " asked for no lease:\n" << trace;
        const std::size_t lineEnd = trace.find('\n', first);
        EXPECT_TRUE(trace.substr(first, lineEnd - first).ends_with("= 0"))
            << "run " << i << " did not get the lease at once:\n"
            << trace;
    }
}

// 200 runs at once, alternating two links to one file, each take one step;
// the time they take is printed. Runs that locked the folders of the links
// kept each other from the lease, and took seconds.
TEST(ProgramFault, TwoHundredRunsThroughTwoLinksToOneFileTakeTwoHundredSteps) {
    raiseOpenFileLimit();
    ScratchDir dir;
    const LinkedConfig linked = linkConfigTwice(dir);
    constexpr int runs = 200;
    const auto start = Clock::now();
    std::vector<StartedRun> started;
    started.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        started.push_back(startProgram(
            {.argv = {dir / "kbcycle", "-c", linked.links[static_cast<std::size_t>(i) % 2]},
             .workingDirectory = "/"}));
    }
    int failures = 0;
    for (const StartedRun& run : started) {
        const ProgramRun done = finishProgram(run);
        if (done.exitStatus != 0 || !done.out.empty() || !done.err.empty()) {
            ++failures;
            ADD_FAILURE() << "status " << done.exitStatus << ", out: " << done.out
                          << ", err: " << done.err;
        }
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::cout << "[ measured ] " << runs << " runs at once through two links: " << took.count()
              << " ms\n";
    RecordProperty("milliseconds", static_cast<int>(took.count()));
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(readFile(linked.file), linkedConfigAfter(runs));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / linked.links[0]));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / linked.links[1]));
}

// Another program holding the lock of the config's folder for as long as
// it likes (a script under flock) holds each run up for about a second, no
// more: the run then takes its step without that lock.
TEST(ProgramFault, AFolderLockedByAnotherProgramHoldsARunUpAboutASecond) {
    ScratchDir dir;
    const std::string config = dir / "inputs.conf";
    writeFile(config, "input {\n    kb_layout = us # main\n}\n");
    writeFile(dir / "kb_layouts.txt", "us\nde\n");
    const FileDescriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(folder.get(), LOCK_EX), 0);
    for (int run = 1; run <= 2; ++run) {
        const auto start = Clock::now();
        const ProgramRun done = runProgram(
            {.argv = {dir / "kbcycle"}, .workingDirectory = "/", .hangGuardSeconds = 10});
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        std::cout << "[ measured ] run " << run
                  << " with the folder locked elsewhere: " << took.count() << " ms\n";
        EXPECT_EQ(done.exitStatus, 0) << done.out;
        EXPECT_EQ(done.out, "");
        EXPECT_EQ(readFile(config), run == 1 ? "input {\n    kb_layout = de # main\n}\n"
                                             : "input {\n    kb_layout = us # main\n}\n");
        EXPECT_GE(took, std::chrono::milliseconds(950)) << "the run did not wait for the lock";
        EXPECT_LT(took, std::chrono::milliseconds(4000));
    }
}

// A run killed at a random moment while others wait for the lock. A kill
// after a shorter new content is in but before the file is cut leaves the
// new content followed by the empty lines that filled the old length; that
// window is counted and printed. Anything else must be a whole content.
TEST(ProgramFault, KilledRunsLeaveAWholeContent) {
    ScratchDir dir;
    // Names of different lengths, so that steps both grow and shrink the file.
    const std::vector<std::string> names = {"us", "de-nodeadkeys", "fr"};
    std::string text = "# desktop input settings\ninput {\n    kb_layout = @NAME@ # main\n";
    for (int i = 0; text.size() < 3000; ++i) {
        text += "    setting_" + std::to_string(i) + " = value " + std::to_string(i) + "\n";
    }
    text += "}\n";
    std::vector<std::string> wholeContents;
    for (const std::string& name : names) {
        wholeContents.push_back(withName(text, "@NAME@", name));
    }
    const std::string config = dir / "inputs.conf";
    writeFile(config, wholeContents[0]);
    writeFile(dir / "kb_layouts.txt", "us\nde-nodeadkeys\nfr\n");
    const Invocation invocation{.argv = {dir / "kbcycle"}, .workingDirectory = "/"};

    // Kill times are drawn up to `spread`, which follows the length of a
    // run: shorter when the victim had already finished, longer when it was
    // killed, so that most kills fall inside a run however fast the machine.
    ASSERT_EQ(runProgram(invocation).exitStatus, 0);
    double spread = 2000;  // microseconds
    std::mt19937 random(20261220);
    constexpr std::size_t runsPerRound = 4;
    int rounds = 0;
    int killed = 0;
    int whole = 0;
    int leftFilled = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (; rounds < 400 && Clock::now() < deadline; ++rounds) {
        // The delay counts from the victim's start; the runs started before
        // it are running or waiting for the lock, those after it start then.
        std::vector<StartedRun> started;
        const auto victim = static_cast<std::size_t>(random() % runsPerRound);
        for (std::size_t i = 0; i <= victim; ++i) {
            started.push_back(startProgram(invocation));
        }
        const auto delay = std::uniform_real_distribution<double>(0, spread)(random);
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(delay)));
        ::kill(started[victim].pid, SIGKILL);
        while (started.size() < runsPerRound) {
            started.push_back(startProgram(invocation));
        }
        for (std::size_t i = 0; i < started.size(); ++i) {
            const ProgramRun run = finishProgram(started[i]);
            if (i == victim) {
                const bool killedPartWay = run.exitStatus == -1;
                killed += killedPartWay ? 1 : 0;
                spread = std::clamp(spread * (killedPartWay ? 1.05 : 0.9), 50.0, 50000.0);
            } else {
                EXPECT_EQ(run.exitStatus, 0) << "round " << rounds;
                EXPECT_EQ(run.out, "") << "round " << rounds;
            }
        }

        const std::string after = readFile(config);
        if (std::find(wholeContents.begin(), wholeContents.end(), after) != wholeContents.end()) {
            ++whole;
            continue;
        }
        // Later runs carry the empty lines along.
        bool filled = false;
        for (const std::string& prefix : wholeContents) {
            filled = filled || (after.size() > prefix.size() && after.starts_with(prefix) &&
                                after.find_first_not_of('\n', prefix.size()) == std::string::npos);
        }
        ASSERT_TRUE(filled) << "round " << rounds << ": the file is neither a whole content nor a "
                            << "whole content followed by empty lines (" << after.size()
                            << " bytes)";
        ++leftFilled;
        writeFile(config, wholeContents[0]);
    }
    std::cout << "[ measured ] " << rounds << " rounds, " << killed
              << " runs killed before they ended, " << whole << " whole afterwards, " << leftFilled
              << " with empty lines left after the new content\n";
    RecordProperty("rounds", rounds);
    RecordProperty("killed", killed);
    RecordProperty("left_filled", leftFilled);
    EXPECT_EQ(whole + leftFilled, rounds);
    // Most kill times fall inside a run; if none did, nothing was tested.
    EXPECT_GT(killed, rounds / 10);
}

void bindSocket(const std::string& path) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(socket);
}

// `text` with every "@" replaced by `path`.
std::string withPath(std::string text, const std::string& path) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, path);
        at += path.size();
    }
    return text;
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

// Fault injection through strace, which also reaches a static binary.
bool haveStrace() {
    return ::access("/usr/bin/strace", X_OK) == 0;
}

// The program under strace with `arguments`, in which "@" stands for the
// config's path. strace starts the program by its path, which becomes its
// argv[0]: a link in the scratch directory keeps that the base directory.
Invocation underStrace(const ScratchDir& dir, const std::string& config,
                       const std::vector<std::string>& arguments) {
    std::error_code ignored;
    std::filesystem::create_symlink(KBCYCLE_BINARY, dir / "kbcycle", ignored);
    Invocation invocation{.argv = {"strace", "-f", "-qq", "-o", "/dev/null"},
                          .workingDirectory = "/"};
    for (const std::string& argument : arguments) {
        invocation.argv.push_back(argument == "@" ? config : argument);
    }
    invocation.argv.push_back("--");
    invocation.argv.push_back(dir / "kbcycle");
    invocation.binary = "/usr/bin/strace";
    invocation.traced = true;
    return invocation;
}

// A file system mounted for one test, unmounted on every path out; a loop
// device made by mount for an image is released with the unmount.
class TestMount {
public:
    // Mounts `source` of `type` at `point` with `options`; `reason` says why
    // it could not be done.
    TestMount(const std::string& type, const std::string& source, const std::string& point,
              const std::string& options)
        : TestMount("mount -t " + type + " -o " + options + " " + source + " " + point, point,
                    "mounting " + type + " is not allowed here") {}
    // Runs `command`, which mounts a file system at `point`; `failure` is the
    // reason given when it fails.
    TestMount(const std::string& command, const std::string& point, const std::string& failure) {
        std::filesystem::create_directories(point);
        if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) {
            point_ = point;
        } else {
            reason_ = failure;
        }
    }
    ~TestMount() {
        if (!point_.empty() && ::umount2(point_.c_str(), 0) != 0) {
            ::umount2(point_.c_str(), MNT_DETACH);
        }
    }
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;

    bool mounted() const { return !point_.empty(); }
    const std::string& reason() const { return reason_; }

private:
    std::string point_;
    std::string reason_;
};

// Writes to a new file under `directory` until the file system has no space.
void fillUp(const std::string& directory) {
    const int fd =
        ::open((directory + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(65536, 'f');
    for (std::size_t size = chunk.size(); size > 0; size /= 2) {
        while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    ::fsync(fd);
    ::close(fd);
}

struct WriteFault {
    std::string name;
    std::optional<unsigned long> sizeLimitAboveOld;  // bytes over the old size
    std::vector<std::string> strace;                 // empty: not traced
    std::string expectedOut;                         // after the prefix; empty for success
    enum class After { oldContent, newContent, unknown } after;
    int exitStatus;
    // The step makes the file shorter, so that the write is followed by a cut.
    bool shrinking = false;
};

// The program under strace with `arguments` ("@" stands for the config's
// path), followed by `programArguments`.
Invocation underStrace(const ScratchDir& dir, const std::string& config,
                       const std::vector<std::string>& arguments,
                       const std::vector<std::string>& programArguments) {
    Invocation invocation = underStrace(dir, config, arguments);
    invocation.argv.insert(invocation.argv.end(), programArguments.begin(), programArguments.end());
    return invocation;
}

bool haveBindfs() {
    return ::access("/usr/bin/bindfs", X_OK) == 0;
}

// A FUSE mount of `dir`/store at `dir`/net, which the run flushes the way it
// does a network file system.
std::string bindfsCommand(const ScratchDir& dir) {
    std::filesystem::create_directory(dir / "store");
    return "bindfs " + dir / "store" + " " + dir / "net";
}

// Runs each fault on a fresh config, on a FUSE mount when `onFuseMount`, and
// checks the status, the message and what the file holds.
void expectWriteFaultOutcomes(const std::vector<WriteFault>& faults, bool onFuseMount) {
    using After = WriteFault::After;
    const std::string shortText = "# settings\nkb_layout = us # main\nrepeat_rate = 25\n";
    const std::string longText = "# settings\nkb_layout = longer-name # main\nrepeat_rate = 25\n";
    for (const WriteFault& fault : faults) {
        ScratchDir dir;
        std::string configDir = dir.path();
        std::optional<TestMount> network;
        if (onFuseMount) {
            network.emplace(bindfsCommand(dir), dir / "net", "mounting bindfs failed");
            ASSERT_TRUE(network->mounted()) << fault.name << ": " << network->reason();
            configDir = dir / "net";
        }
        const std::string config = configDir + "/inputs.conf";
        const std::string& oldText = fault.shrinking ? longText : shortText;
        const std::string& newText = fault.shrinking ? shortText : longText;
        writeFile(config, oldText);
        writeFile(dir / "kb_layouts.txt",
                  fault.shrinking ? "longer-name\nus\n" : "us\nlonger-name\n");
        const std::vector<std::string> programArguments =
            onFuseMount ? std::vector<std::string>{"-c", "net/inputs.conf"}
                        : std::vector<std::string>{};
        Invocation invocation{.argv = {dir / "kbcycle"}, .workingDirectory = "/"};
        invocation.argv.insert(invocation.argv.end(), programArguments.begin(),
                               programArguments.end());
        if (!fault.strace.empty()) {
            invocation = underStrace(dir, config, fault.strace, programArguments);
        }
        if (fault.sizeLimitAboveOld) {
            invocation.fileSizeLimit = oldText.size() + *fault.sizeLimitAboveOld;
        }
        // A write repeated for ever uses the CPU; the limit ends it.
        invocation.cpuSecondsLimit = 20;
        const ProgramRun run = runProgram(invocation);
        EXPECT_EQ(run.exitStatus, fault.exitStatus) << fault.name;
        EXPECT_EQ(run.out, fault.expectedOut.empty()
                               ? ""
                               : cycleError + withPath(fault.expectedOut, config) + "\n")
            << fault.name;
        if (fault.after != After::unknown) {
            EXPECT_EQ(readFile(config), fault.after == After::oldContent ? oldText : newText)
                << fault.name;
        }
    }
}

// A write that fails part way, makes no progress or is followed by a failing
// close: the run must report it, say by its status whether the file is as it
// was, and put the old bytes back where it still can.
TEST(ProgramFault, FailedWritesSayWhatHappenedToTheFile) {
    if (!haveStrace()) {
        GTEST_SKIP() << "strace is not installed; it injects the faults";
    }
    using After = WriteFault::After;
    const std::string closed = "close @: input/output error; the file holds the new content";
    expectWriteFaultOutcomes(
        {
            {"file size limit between the old and the new size",
             3,
             {},
             "write @: file too large",
             After::oldContent,
             1},
            {"write that makes no progress",
             {},
             {"-P", "@", "-e", "inject=pwrite64:retval=0"},
             "write @: input/output error",
             After::oldContent,
             1},
            // Every byte is in: the step was taken, and status 1 would say
            // that the file is as it was.
            {"close that fails after a whole write",
             {},
             {"-P", "@", "-e", "inject=close:error=EIO"},
             closed,
             After::newContent,
             3},
            // The first write goes in up to the limit, the second fails, the
            // third would put the old bytes back.
            {"restore that fails",
             3,
             {"-P", "@", "-e", "inject=pwrite64:error=EIO:when=3"},
             "write @: file too large; the old content could not be put back: input/output error",
             After::unknown,
             3},
            // A local file system is not flushed: a failing flush is never
            // seen.
            {"flush on a local file system",
             {},
             {"-P", "@", "-e", "inject=fdatasync:error=EIO"},
             "",
             After::newContent,
             0},
        },
        false);
}

// On a network file system a write the server refuses shows at the flush,
// which comes before the close so that the old bytes can still be put back.
// A FUSE mount is flushed the same way.
TEST(ProgramFault, FailedWritesOnANetworkFileSystemSayWhatHappenedToTheFile) {
    if (!haveStrace()) {
        GTEST_SKIP() << "strace is not installed; it injects the faults";
    }
    if (!haveBindfs()) {
        GTEST_SKIP() << "bindfs is not installed; it makes the FUSE mount";
    }
    {
        ScratchDir probe;
        const TestMount mount(bindfsCommand(probe), probe / "net",
                              "mounting bindfs is not allowed here");
        if (!mount.mounted()) {
            GTEST_SKIP() << mount.reason();
        }
    }
    using After = WriteFault::After;
    const std::string closed = "close @: input/output error; the file holds the new content";
    expectWriteFaultOutcomes(
        {
            {"flush refused on a network file system",
             {},
             {"-P", "@", "-e", "inject=fdatasync:error=EIO:when=1"},
             "write @: input/output error",
             After::oldContent,
             1},
            {"flush refused after the cut of a shorter content",
             {},
             {"-P", "@", "-e", "inject=fdatasync:error=EIO:when=1"},
             "write @: input/output error",
             After::oldContent,
             1,
             true},
            {"flush refused, and refused again after the restore",
             {},
             {"-P", "@", "-e", "inject=fdatasync:error=EIO"},
             "write @: input/output error; the old content could not be put back: "
             "input/output error",
             After::unknown,
             3},
            {"close that fails after a flushed write",
             {},
             {"-P", "@", "-e", "inject=close:error=EIO"},
             closed,
             After::newContent,
             3},
            {"network file system that takes the write", {}, {}, "", After::newContent, 0},
        },
        true);
}

// SIGTERM, SIGINT and SIGHUP that arrive during the write end the run only
// once the file is whole: here they arrive as the write starts, on a config
// large enough that the write spans many pages and shrinks the file.
TEST(ProgramFault, TerminationSignalsWaitUntilTheFileIsWhole) {
    if (!haveStrace()) {
        GTEST_SKIP() << "strace is not installed; it sends the signals at the write";
    }
    std::string text = "kb_layout = @NAME@ # main\n";
    for (int i = 0; text.size() < (std::size_t{1} << 20); ++i) {
        text += "setting_" + std::to_string(i) + " = value\n";
    }
    const std::string before = withName(text, "@NAME@", "de-nodeadkeys");
    const std::string after = withName(text, "@NAME@", "us");
    for (const std::string signal : {"SIGTERM", "SIGINT", "SIGHUP"}) {
        ScratchDir dir;
        const std::string config = dir / "inputs.conf";
        writeFile(config, before);
        writeFile(dir / "kb_layouts.txt", "de-nodeadkeys\nus\n");
        const ProgramRun run = runProgram(
            underStrace(dir, config, {"-P", "@", "-e", "inject=pwrite64:signal=" + signal}));
        EXPECT_EQ(run.exitStatus, -1) << signal << ": the signal must still end the run";
        const std::string content = readFile(config);
        EXPECT_TRUE(content == after)
            << signal << ": the file is not the whole new content (" << content.size() << " bytes, "
            << after.size() << " expected)";
    }
}

// Waits for a started run to end while it watches: `onEvents` is called for
// each batch of events read from the inotify descriptor `watch`, with the
// names the events carry (those of a watched folder's files), and `watch`
// is closed once the run has ended.
ProgramRun finishWatching(const StartedRun& started, int watch,
                          const std::function<void(const std::vector<std::string>&)>& onEvents) {
    for (;;) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 50) > 0) {
            alignas(inotify_event) char buffer[4096];
            const ssize_t count = ::read(watch, buffer, sizeof buffer);
            std::vector<std::string> names;
            for (ssize_t at = 0; at < count;) {
                inotify_event event{};
                std::memcpy(&event, buffer + at, sizeof event);
                if (event.len > 0) {
                    names.emplace_back(buffer + at + sizeof event);
                }
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
            if (count > 0) {
                onEvents(names);
            }
            continue;
        }
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
                0 &&
            info.si_pid == started.pid) {
            break;
        }
    }
    ::close(watch);
    return finishProgram(started);
}

ProgramRun finishWatching(const StartedRun& started, int watch,
                          const std::function<void()>& onEvents) {
    return finishWatching(started, watch, [&](const std::vector<std::string>&) { onEvents(); });
}

// A desktop reads the file when told that it changed, so no change event may
// come before the new content is in: strace holds the write back, and the
// first event must still bring the new content (a shorter one followed by
// the empty lines of the fill).
TEST(ProgramFault, TheFirstChangeEventComesWithTheNewContent) {
    if (!haveStrace()) {
        GTEST_SKIP() << "strace is not installed; it holds the write back";
    }
    struct EventCase {
        std::string name;
        std::string from;
        std::string to;
    };
    const std::vector<EventCase> cases = {
        {"same length", "us", "de"},
        {"growing", "us", "longer-name"},
        {"shrinking", "longer-name", "us"},
    };
    for (const EventCase& c : cases) {
        ScratchDir dir;
        const std::string config = dir / "inputs.conf";
        std::string text = "input {\n    kb_layout = @NAME@\n";
        for (int i = 0; text.size() < 20000; ++i) {
            text += "    setting_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
        }
        text += "}\n";
        writeFile(config, withName(text, "@NAME@", c.from));
        writeFile(dir / "kb_layouts.txt", c.from + "\n" + c.to + "\n");
        const std::string expected = withName(text, "@NAME@", c.to);

        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, config.c_str(), IN_MODIFY), 0);
        const StartedRun started = startProgram(
            underStrace(dir, config, {"-P", "@", "-e", "inject=pwrite64:delay_enter=300000"}));
        std::optional<std::string> firstRead;
        const ProgramRun run = finishWatching(started, watch, [&] {
            if (!firstRead) {
                firstRead = readFile(config);
            }
        });
        EXPECT_EQ(run.exitStatus, 0) << c.name << ": " << run.out;
        ASSERT_TRUE(firstRead) << c.name << ": no change event";
        EXPECT_TRUE(firstRead->starts_with(expected) &&
                    firstRead->find_first_not_of('\n', expected.size()) == std::string::npos)
            << c.name << ": the first event came before the new content";
        EXPECT_EQ(readFile(config), expected) << c.name;
    }
}

// Without a lease (the test keeps the file open, so the run's lease is
// refused), an editor that saves the file in place (no rename, no lock)
// between the run's read and its write. Each read of the config is an access
// event; the test saves on it, while strace holds the run's next look at the
// file's state long enough for the save to land first.
TEST(ProgramFault, WithoutALeaseAnEditorsSaveAfterTheReadIsNeverWrittenOver) {
    if (!haveStrace()) {
        GTEST_SKIP() << "strace is not installed; it holds the run between read and write";
    }
    struct EditorCase {
        std::string name;
        int saves;  // saves at most, one per read of the run
        int exitStatus;
        std::string expectedOut;  // after the prefix; empty for success
    };
    const std::vector<EditorCase> cases = {
        {"one save during the run", 1, 0, ""},
        {"a save during every read", 1000, 1,
         "write @: another program kept changing the file during the run; it was left as that "
         "program wrote it"},
    };
    for (const EditorCase& c : cases) {
        ScratchDir dir;
        const std::string config = dir / "inputs.conf";
        writeFile(config, "kb_layout = us # before the save\n");
        writeFile(dir / "kb_layouts.txt", "us\nde\nfr\n");
        const auto saved = [](int save) {
            return "# saved " + std::to_string(save) +
                   std::string(static_cast<std::size_t>(save), '!') +
                   "\nkb_layout = de # after the save\n";
        };
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, config.c_str(), IN_ACCESS), 0);
        const FileDescriptor keptOpen(::open(config.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(keptOpen.isOpen());
        const StartedRun started = startProgram(
            underStrace(dir, config, {"-P", "@", "-e", "inject=%fstat:delay_enter=50000"}));
        int saves = 0;
        const ProgramRun run = finishWatching(started, watch, [&] {
            if (saves < c.saves) {
                ++saves;
                writeFile(config, saved(saves), 0644);
            }
        });
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.name;
        ASSERT_GE(saves, 1) << c.name;
        if (c.expectedOut.empty()) {
            EXPECT_EQ(run.out, "") << c.name;
            // The step was taken from the saved content.
            EXPECT_EQ(readFile(config), withName(saved(saves), "de #", "fr #")) << c.name;
        } else {
            EXPECT_EQ(run.out, cycleError + withPath(c.expectedOut, config) + "\n") << c.name;
            EXPECT_EQ(readFile(config), saved(saves)) << c.name;
            EXPECT_GT(saves, 1) << c.name;
        }
    }
}

// An editor's save in place: open for writing and truncate, write, close.
// An open that a lease holds up fails at once with O_NONBLOCK; it is then
// made again, waiting, after `beforeWaiting`.
struct EditorSave {
    bool waited = false;
    Clock::duration took{};
};

EditorSave saveInPlace(const std::string& path, const std::string& content,
                       const std::function<void()>& beforeWaiting = {}) {
    EditorSave save;
    const auto start = Clock::now();
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EWOULDBLOCK) {
        save.waited = true;
        if (beforeWaiting) {
            beforeWaiting();
        }
        fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    }
    if (fd < 0 ||
        ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        throw std::runtime_error("the editor could not save " + path);
    }
    ::close(fd);
    save.took = Clock::now() - start;
    return save;
}

// Waits up to five seconds for an event on the inotify descriptor `watch`.
bool waitForEvent(int watch) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1) {
        return false;
    }
    alignas(inotify_event) char buffer[4096];
    return ::read(watch, buffer, sizeof buffer) > 0;
}

const std::string editedBefore = "# keyboard\ninput {\n    kb_layout = us # main\n}\n";
// Longer, with the target line further on: a write at the old offset would
// land in the middle of another line.
const std::string editedSave =
    "# keyboard, as the editor saved it\ninput {\n    repeat_delay = 600\n"
    "    kb_layout = de # main\n    repeat_rate = 25\n}\n";

// The editor saves while strace holds the run right before one of its calls
// on the config: before the lease, the save lands first and the run steps
// from it; from the lease on, the save waits for the run's close and lands
// whole over the run's step.
TEST(ProgramFault, AnEditorsSaveDuringTheRunWaitsForTheRun) {
    if (const ScratchDir probe; !grantsWriteLeases(probe)) {
        GTEST_SKIP() << "the scratch file system grants no write lease";
    }
    if (!haveStrace()) {
        GTEST_SKIP() << "strace is not installed; it holds the run at each call";
    }
    struct HeldCall {
        std::string call;
        int when;     // which of the run's calls of that name on the config
        bool leased;  // whether the run holds the lease by then
    };
    // In the order the run makes them after the open (the first look at the
    // file, which finds the folder to lock, comes before it).
    const std::vector<HeldCall> calls = {
        {"newfstatat", 2, false},  // the type check after the open
        {"fcntl", 1, false},       // taking the lease
        {"fstatfs", 1, true},      // whether the lease keeps every program out
        {"flock", 1, true},        // the lock for other tools
        {"newfstatat", 3, true},   // the state the read is checked against
        {"newfstatat", 4, true},   // the size the read is sized by
        {"read", 1, true},         // the bytes
        {"read", 2, true},         // the end
        {"fcntl", 2, true},        // the look at the lease before the write
        {"fstatfs", 2, true},      // the space check
        {"lseek", 1, true},        // the holes of a sparse file
        {"pwrite64", 1, true},     // the write
        {"newfstatat", 5, true},   // the links of the file written
        {"newfstatat", 6, true},   // the file at the path, which must be that one
        {"close", 1, true},        // the close, which ends the lease
    };
    for (const HeldCall& held : calls) {
        const std::string label = held.call + " #" + std::to_string(held.when);
        ScratchDir dir;
        const std::string config = dir / "inputs.conf";
        writeFile(config, editedBefore);
        writeFile(dir / "kb_layouts.txt", "us\nde\nfr\n");
        const FileDescriptor watch(::inotify_init1(IN_CLOEXEC));
        ASSERT_GE(::inotify_add_watch(watch.get(), config.c_str(), IN_OPEN), 0);
        const StartedRun started = startProgram(underStrace(
            dir, config,
            {"-P", "@", "-e",
             "inject=" + held.call + ":delay_enter=200000:when=" + std::to_string(held.when)}));
        ASSERT_TRUE(waitForEvent(watch.get())) << label << ": the run did not open the config";
        // The calls before the held one take microseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const EditorSave save = saveInPlace(config, editedSave);
        const ProgramRun run = finishProgram(started);
        EXPECT_EQ(run.exitStatus, 0) << label << ": " << run.out;
        EXPECT_EQ(run.out, "") << label;
        EXPECT_EQ(save.waited, held.leased) << label;
        EXPECT_EQ(readFile(config), held.leased ? editedSave : withName(editedSave, "de #", "fr #"))
            << label;
    }
}

// Reads of the run's process, taken from /proc before it is reaped.
long readCalls(const StartedRun& started) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    std::ifstream io("/proc/" + std::to_string(started.pid) + "/io");
    for (std::string key; io >> key;) {
        long value = 0;
        io >> value;
        if (key == "syscr:") {
            return value;
        }
    }
    return -1;
}

// An editor that saves in place every millisecond while runs go one after
// another: every state of the file is one of the editor's saves, whole, or
// that save with its layout moved on; never a mix of a save and a run's
// write.
TEST(ProgramFault, AnEditorSavingEveryMillisecondDuringManyRunsKeepsItsSaves) {
    ScratchDir dir;
    if (!grantsWriteLeases(dir)) {
        GTEST_SKIP() << "the scratch file system grants no write lease";
    }
    const std::string config = dir / "inputs.conf";
    const std::vector<std::string> names = {"us", "de", "fr"};
    // Saves of different lengths, with the target line at different offsets.
    const auto save = [](long number, const std::string& name) {
        return "# keyboard, save " + std::to_string(number) + "\n" +
               std::string(static_cast<std::size_t>(number % 7), '#') + "\ninput {\n" +
               std::string(static_cast<std::size_t>(number % 5), ' ') + "    kb_layout = " + name +
               " # main\n    repeat_rate = 25\n}\n";
    };
    const auto isWhole = [&](const std::string& content) {
        const std::string prefix = "# keyboard, save ";
        if (!content.starts_with(prefix)) {
            return false;
        }
        const long number = std::atol(content.c_str() + prefix.size());
        return std::any_of(names.begin(), names.end(),
                           [&](const std::string& name) { return content == save(number, name); });
    };
    writeFile(config, save(0, "us"));
    writeFile(dir / "kb_layouts.txt", "us\nde\nfr\n");
    const Invocation invocation{.argv = {dir / "kbcycle"}, .workingDirectory = "/"};
    // A run that reads the config once; each read more is a second pass.
    const StartedRun first = startProgram(invocation);
    const long readsOfOneRun = readCalls(first);
    ASSERT_EQ(finishProgram(first).exitStatus, 0);

    std::mutex editing;  // the checks below read between two saves
    std::atomic<bool> stop = false;
    std::atomic<long> saves = 0;
    std::atomic<long> waits = 0;
    std::thread editor([&] {
        for (long number = 1; !stop; ++number) {
            {
                const std::lock_guard<std::mutex> lock(editing);
                if (saveInPlace(config, save(number, names[static_cast<std::size_t>(number) % 3]))
                        .waited) {
                    ++waits;
                }
                ++saves;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int runs = 0;
    long extraReads = 0;
    int damaged = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (; runs < 1000 && Clock::now() < deadline; ++runs) {
        const StartedRun started = startProgram(invocation);
        extraReads += std::max(0L, readCalls(started) - readsOfOneRun);
        const ProgramRun run = finishProgram(started);
        EXPECT_EQ(run.exitStatus, 0) << run.out;
        const std::lock_guard<std::mutex> lock(editing);
        const std::string content = readFile(config);
        if (!isWhole(content)) {
            ++damaged;
            ADD_FAILURE() << "after run " << runs << " the file is not a whole save:\n" << content;
            writeFile(config, save(0, "us"));
        }
        if (damaged > 5) {
            break;
        }
    }
    stop = true;
    editor.join();
    // A second pass reads the config twice, its content and the end.
    std::cout << "[ measured ] " << runs << " runs, " << saves << " saves, " << waits
              << " saves waited for a run's lease, " << extraReads / 2
              << " runs read the config again\n";
    EXPECT_EQ(damaged, 0);
    EXPECT_GT(runs, 100);
    EXPECT_GT(saves, runs / 4);
}

// The kernel takes a lease back after its lease-break time and lets the
// waiting editor through: the run must then find the save before it writes.
// The break time is lowered only for the open that starts the break (the
// open that waits keeps that start), and put back at once.
class LeaseBreakTime {
public:
    static constexpr const char* path = "/proc/sys/fs/lease-break-time";

    explicit LeaseBreakTime(int seconds) {
        std::ifstream in(path);
        if (!(in >> previous_)) {
            return;
        }
        std::ofstream out(path);
        out << seconds << "\n";
        out.close();
        lowered_ = static_cast<bool>(out);
    }
    ~LeaseBreakTime() { restore(); }
    LeaseBreakTime(const LeaseBreakTime&) = delete;
    LeaseBreakTime& operator=(const LeaseBreakTime&) = delete;

    bool lowered() const { return lowered_; }
    void restore() {
        if (lowered_) {
            std::ofstream(path) << previous_ << "\n";
            lowered_ = false;
        }
    }

private:
    int previous_ = 45;
    bool lowered_ = false;
};

TEST(ProgramFault, ALeaseTheKernelTookBackFallsBackToTheChangeCheck) {
    if (const ScratchDir probe; !grantsWriteLeases(probe)) {
        GTEST_SKIP() << "the scratch file system grants no write lease";
    }
    if (!haveStrace()) {
        GTEST_SKIP() << "strace is not installed; it holds the run past the lease-break time";
    }
    if (::access(LeaseBreakTime::path, W_OK) != 0) {
        GTEST_SKIP() << LeaseBreakTime::path << " is not writable here (needs root)";
    }
    ScratchDir dir;
    const std::string config = dir / "inputs.conf";
    writeFile(config, editedBefore);
    writeFile(dir / "kb_layouts.txt", "us\nde\nfr\n");
    const FileDescriptor watch(::inotify_init1(IN_CLOEXEC));
    ASSERT_GE(::inotify_add_watch(watch.get(), config.c_str(), IN_ACCESS), 0);
    // Held after its read for three seconds, past a break time of one.
    const StartedRun started = startProgram(
        underStrace(dir, config, {"-P", "@", "-e", "inject=read:delay_exit=3000000:when=1"}));
    ASSERT_TRUE(waitForEvent(watch.get())) << "the run did not read the config";
    EditorSave save;
    {
        LeaseBreakTime breakTime(1);
        ASSERT_TRUE(breakTime.lowered());
        save = saveInPlace(config, editedSave, [&] { breakTime.restore(); });
    }
    const ProgramRun run = finishProgram(started);
    EXPECT_TRUE(save.waited) << "the run held no lease";
    EXPECT_GE(save.took, std::chrono::milliseconds(800)) << "the editor did not wait for the run";
    EXPECT_LT(save.took, std::chrono::milliseconds(2900)) << "the kernel did not end the lease";
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_EQ(readFile(config), withName(editedSave, "de #", "fr #"));
}

// An editor that saves by renaming a new file over the config (and may keep
// the old file under another name, as a backup) while the run writes: strace
// holds the run right after each of its writes, and the test saves on the
// change event of the write. The run must see that the path leads to
// another file, put a backup's old bytes back, and take its step in the new
// file; when that happens at every try, it gives up, leaving the last save.
TEST(ProgramFault, AnEditorsSaveByRenameDuringTheWriteGetsTheStep) {
    if (!haveStrace()) {
        GTEST_SKIP() << "strace is not installed; it holds the run after its write";
    }
    struct RenameCase {
        std::string name;
        int saves;  // saves at most, one per write of the run
        bool keepsBackup;
        int exitStatus;
        std::string expectedOut;  // after the prefix; empty for success
    };
    const std::vector<RenameCase> cases = {
        {"one save during the run", 1, false, 0, ""},
        {"one save that keeps the old file as a backup", 1, true, 0, ""},
        {"a save during every write", 1000, false, 1,
         "write @: another program replaced the file during the run; it was left as that "
         "program wrote it"},
    };
    const std::string before = "kb_layout = us # before the save\n";
    const auto saved = [](int save) {
        return "# saved " + std::to_string(save) +
               std::string(static_cast<std::size_t>(save), '!') +
               "\nkb_layout = de # after the save\n";
    };
    for (const RenameCase& c : cases) {
        ScratchDir dir;
        const std::string config = dir / "inputs.conf";
        const std::string backup = dir / "inputs.conf~";
        writeFile(config, before);
        writeFile(dir / "kb_layouts.txt", "us\nde\nfr\n");
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_MODIFY), 0);
        const StartedRun started = startProgram(
            underStrace(dir, config, {"-P", "@", "-e", "inject=pwrite64:delay_exit=100000"}));
        int saves = 0;
        const ProgramRun run = finishWatching(started, watch, [&](const auto& names) {
            if (saves == c.saves ||
                std::find(names.begin(), names.end(), "inputs.conf") == names.end()) {
                return;
            }
            ++saves;
            if (c.keepsBackup) {
                std::filesystem::remove(backup);
                std::filesystem::create_hard_link(config, backup);
            }
            writeFile(dir / "inputs.conf.new", saved(saves));
            std::filesystem::rename(dir / "inputs.conf.new", config);
        });
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.name;
        ASSERT_GE(saves, 1) << c.name;
        if (c.expectedOut.empty()) {
            EXPECT_EQ(run.out, "") << c.name;
            EXPECT_EQ(saves, 1) << c.name;
            EXPECT_EQ(readFile(config), withName(saved(1), "de #", "fr #")) << c.name;
        } else {
            EXPECT_EQ(run.out, cycleError + withPath(c.expectedOut, config) + "\n") << c.name;
            EXPECT_EQ(saves, 4) << c.name << ": the run did not try four times";
            EXPECT_EQ(readFile(config), saved(saves)) << c.name;
        }
        if (c.keepsBackup) {
            EXPECT_EQ(readFile(backup), before) << c.name << ": the backup kept the step";
        }
    }
}

// The config's link is pointed elsewhere between the run's lock of the
// folder it led to and the open (strace holds the open): the run opens the
// new file, lets go of the lock of the old file's folder, which would queue
// it with no run of this file, and takes its step in the new file. strace
// then holds the write, while the test finds the old folder free.
TEST(ProgramFault, ALinkChangedBeforeTheOpenLetsGoOfTheOtherFoldersLock) {
    if (!haveStrace()) {
        GTEST_SKIP() << "strace is not installed; it holds the run at its open";
    }
    ScratchDir dir;
    std::filesystem::create_directories(dir / "first");
    std::filesystem::create_directories(dir / "second");
    std::filesystem::create_directories(dir / "desk");
    const std::string first = dir / "first/inputs.conf";
    const std::string second = dir / "second/inputs.conf";
    const std::string link = dir / "desk/inputs.conf";
    writeFile(first, "kb_layout = us # first\n");
    writeFile(second, "kb_layout = us # second\n");
    writeFile(dir / "kb_layouts.txt", "us\nde\n");
    std::filesystem::create_symlink("../first/inputs.conf", link);
    const FileDescriptor watch(::inotify_init1(IN_CLOEXEC));
    ASSERT_GE(::inotify_add_watch(watch.get(), (dir / "first").c_str(), IN_OPEN), 0);
    ASSERT_GE(::inotify_add_watch(watch.get(), second.c_str(), IN_OPEN), 0);
    Invocation traced =
        underStrace(dir, link,
                    {"-P", "@", "-P", second, "-e", "inject=openat:delay_enter=300000:when=1", "-e",
                     "inject=pwrite64:delay_enter=300000"},
                    {"-c", "desk/inputs.conf"});
    const StartedRun started = startProgram(traced);
    // The folder is opened to be locked; the open of the config waits.
    ASSERT_TRUE(waitForEvent(watch.get())) << "the run did not open the first folder";
    std::filesystem::create_symlink("../second/inputs.conf", dir / "desk/inputs.conf.new");
    std::filesystem::rename(dir / "desk/inputs.conf.new", link);
    // The run opens the second file, and its write waits.
    ASSERT_TRUE(waitForEvent(watch.get())) << "the run did not open the second file";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const FileDescriptor folder(
        ::open((dir / "first").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(::flock(folder.get(), LOCK_EX | LOCK_NB), 0)
        << "the run still holds the lock of the folder of the file it did not open";
    ::flock(folder.get(), LOCK_UN);
    const ProgramRun run = finishProgram(started);
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(readFile(second), "kb_layout = de # second\n");
    EXPECT_EQ(readFile(first), "kb_layout = us # first\n");
}

// On a FUSE mount, as on NFS or SMB, a lease keeps out only the programs
// that reach the file through that mount on this machine: an editor saving
// in place through the folder behind the mount does not wait for it. The run
// must still compare the file's size and times before it writes, and step
// from the save. The mount keeps no attributes cached, so that the run sees
// the save at once; strace holds the run's looks at the file's state long
// enough for the save to land first.
TEST(ProgramFault, OnANetworkFileSystemTheLeaseKeepsTheChangeCheck) {
    if (!haveStrace()) {
        GTEST_SKIP() << "strace is not installed; it holds the run between read and write";
    }
    if (::access("/usr/bin/bindfs", X_OK) != 0) {
        GTEST_SKIP() << "bindfs is not installed; it makes the FUSE mount";
    }
    ScratchDir dir;
    std::filesystem::create_directory(dir / "store");
    const TestMount network("bindfs -o attr_timeout=0 " + dir / "store" + " " + dir / "net",
                            dir / "net", "mounting bindfs is not allowed here");
    if (!network.mounted()) {
        GTEST_SKIP() << network.reason();
    }
    const std::string config = dir / "net/inputs.conf";
    const std::string behind = dir / "store/inputs.conf";
    {
        writeFile(config, "");
        const FileDescriptor probe(::open(config.c_str(), O_RDWR | O_CLOEXEC));
        if (::fcntl(probe.get(), F_SETLEASE, F_WRLCK) != 0) {
            GTEST_SKIP() << "the FUSE mount grants no write lease here";
        }
    }
    writeFile(behind, "kb_layout = us # before the save\n");
    writeFile(dir / "kb_layouts.txt", "us\nde\nfr\n");
    const std::string save = "# saved by an editor beside the mount\nkb_layout = de # after\n";
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, behind.c_str(), IN_ACCESS), 0);
    const StartedRun started =
        startProgram(underStrace(dir, config, {"-P", "@", "-e", "inject=%fstat:delay_enter=50000"},
                                 {"-c", "net/inputs.conf"}));
    bool savedOnce = false;
    const ProgramRun run = finishWatching(started, watch, [&] {
        if (!savedOnce) {
            savedOnce = true;
            writeFile(behind, save);
        }
    });
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_EQ(run.out, "");
    ASSERT_TRUE(savedOnce) << "the run's read did not reach the folder behind the mount";
    EXPECT_EQ(readFile(behind), withName(save, "de #", "fr #"));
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

// A full disk on three kinds of file system: tmpfs and ext4, which reserve
// space ahead, and btrfs, which writes every change to fresh space. The
// config has a hole before its target line (a restore of the whole old file
// would need space for it) and ends on a block boundary, so that the longer
// name needs a new block. The run must fail before it writes anything.
TEST(ProgramFault, AFullDiskFailsTheWriteBeforeItStarts) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting test file systems needs root";
    }
    struct FileSystem {
        std::string type;
        std::string makeImage;  // empty for a memory file system; "@" is the image
    };
    const std::vector<FileSystem> fileSystems = {
        {"tmpfs", ""},
        {"ext4", "mkfs.ext4 -q -F -b 4096 @"},
        {"btrfs", "mkfs.btrfs -q -f --mixed @"},
    };
    constexpr std::size_t block = 4096;
    const std::string tail = "kb_layout = us # main\n";
    std::vector<std::string> skipped;
    for (const FileSystem& fs : fileSystems) {
        ScratchDir dir;
        writeFile(dir / "kb_layouts.txt", "us\nlonger-name\n");
        const std::string image = dir / "image";
        std::string source = fs.type;
        std::string options = "size=1m";
        if (!fs.makeImage.empty()) {
            writeFile(image, "");
            ASSERT_EQ(::truncate(image.c_str(), off_t{32} << 20), 0);
            const std::string make = withPath(fs.makeImage, image) + " >/dev/null 2>&1";
            if (std::system(make.c_str()) != 0) {
                skipped.push_back(fs.type + ": its mkfs is not installed or failed");
                continue;
            }
            source = image;
            options = "loop";
        }
        const TestMount mount(fs.type, source, dir / "disk", options);
        if (!mount.mounted()) {
            skipped.push_back(fs.type + ": " + mount.reason());
            continue;
        }
        // A first line, two blocks of hole in a line of NUL bytes, and the
        // target line with a padding line up to the end of the fourth block.
        const std::string config = dir / "disk/inputs.conf";
        std::string ending = tail + "# " + std::string(block - tail.size() - 3, 'p') + "\n";
        {
            const int fd = ::open(config.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, "# head\n", 7, 0), 7);
            ASSERT_EQ(::pwrite(fd, "\n", 1, 3 * block - 1), 1);
            ASSERT_EQ(::pwrite(fd, ending.data(), ending.size(), 3 * block),
                      static_cast<ssize_t>(ending.size()));
            ::fsync(fd);
            ::close(fd);
        }
        const std::string before = readFile(config);
        ASSERT_EQ(before.size(), 4 * block);
        fillUp(dir / "disk");

        const ProgramRun run = runProgram(
            {.argv = {dir / "kbcycle", "-c", "disk/inputs.conf"}, .workingDirectory = "/"});
        EXPECT_EQ(run.exitStatus, 1) << fs.type;
        EXPECT_EQ(run.out, cycleError + "write " + config + ": no space left on device\n")
            << fs.type;
        EXPECT_TRUE(readFile(config) == before) << fs.type << ": the file changed";

        // A longer first name moves every byte of a 256 KiB config, with
        // 128 KiB free: enough to overwrite in place, too little where every
        // overwrite takes fresh space, and a write that stops part way there
        // could not be undone.
        std::filesystem::remove(config);
        std::filesystem::remove(dir / "disk/filler");
        std::string large = tail;
        while (large.size() < 256 * 1024) {
            large += "setting = " + std::to_string(large.size()) + "\n";
        }
        writeFile(config, large);
        writeFile(dir / "disk/spare", std::string(128 * 1024, 's'));
        ::sync();
        fillUp(dir / "disk");
        std::filesystem::remove(dir / "disk/spare");
        ::sync();
        const ProgramRun moved = runProgram(
            {.argv = {dir / "kbcycle", "-c", "disk/inputs.conf"}, .workingDirectory = "/"});
        if (fs.type == "btrfs") {
            EXPECT_EQ(moved.exitStatus, 1) << fs.type;
            EXPECT_EQ(moved.out, cycleError + "write " + config + ": no space left on device\n")
                << fs.type;
            EXPECT_TRUE(readFile(config) == large) << fs.type << ": the large file changed";
        } else {
            EXPECT_EQ(moved.exitStatus, 0) << fs.type << ": " << moved.out;
            EXPECT_TRUE(readFile(config) == withName(large, "= us #", "= longer-name #"))
                << fs.type << ": the large file is not the new content";
        }
    }
    for (const std::string& reason : skipped) {
        std::cout << "[ skipped  ] " << reason << "\n";
    }
    if (skipped.size() == fileSystems.size()) {
        GTEST_SKIP() << "no test file system could be made: " << skipped.front();
    }
}

// The free space that statfs reports under `directory`, in bytes.
std::uint64_t freeBytes(const std::string& directory) {
    struct statfs status {};
    if (::statfs(directory.c_str(), &status) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(status.f_bavail) * static_cast<std::uint64_t>(status.f_bsize);
}

// A btrfs whose data and metadata share block groups, filled to the last
// block, reports its global reserve and a little more as free; the reserve
// grows with the data written (to 7 MiB on 8 GiB filled by writing). The
// run must fail before the write there, on a small disk and a large one, and
// must still write where there is room. The checksums of 32 bytes grow the
// reserve eight times faster per byte written than the default's 4, so a
// second of writing stands for a disk full of data.
TEST(ProgramFault, AFullCopyOnWriteDiskFailsTheWriteOnEverySize) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting test file systems needs root";
    }
    if (std::system("command -v mkfs.btrfs >/dev/null && command -v losetup >/dev/null") != 0) {
        GTEST_SKIP() << "mkfs.btrfs or losetup is not installed";
    }
    {
        // The images are sparse, but the data written into them is real.
        const ScratchDir probe;
        if (freeBytes(probe.path()) < (std::uint64_t{3} << 30)) {
            GTEST_SKIP() << "the images need 3 GiB free where the scratch folders are";
        }
    }
    struct Disk {
        std::string name;
        off_t gibibytes;
        std::size_t writtenMebibytes;   // real data, before the rest is filled
        std::size_t leftFreeMebibytes;  // 0: filled to the last block
    };
    const std::vector<Disk> disks = {
        {"1 GiB, full", 1, 850, 0},
        {"8 GiB, full", 8, 1024, 0},
        {"16 GiB with 1 GiB free", 16, 0, 1024},
    };
    // A longer name moves every byte after it: a write of 3 MiB, more than
    // the 2 MiB that btrfs takes at a time. Once the disk is full, a spare
    // file of 2.7 MiB is removed: its space takes the first part of such a
    // write, and the rest fails, as does a restore over fresh space.
    std::string text = "input {\n    kb_layout = us # main\n";
    for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) {
        text += "    setting_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    }
    text += "}\n";
    for (const Disk& disk : disks) {
        ScratchDir dir;
        const std::string image = dir / "image";
        writeFile(image, "");
        ASSERT_EQ(::truncate(image.c_str(), disk.gibibytes << 30), 0);
        const std::string make =
            "mkfs.btrfs -q -f --mixed --csum sha256 " + image + " >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            GTEST_SKIP() << "mkfs.btrfs cannot make a mixed image with sha256 checksums here";
        }
        const TestMount mount("btrfs", image, dir / "disk", "loop");
        if (!mount.mounted()) {
            GTEST_SKIP() << mount.reason();
        }
        const std::string config = dir / "disk/inputs.conf";
        writeFile(config, text);
        writeFile(dir / "kb_layouts.txt", "us\nlonger-name\n");
        {
            const int fd =
                ::open((dir / "disk/data").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            const std::string chunk(std::size_t{1} << 20, 'd');
            for (std::size_t i = 0; i < disk.writtenMebibytes; ++i) {
                ASSERT_EQ(::write(fd, chunk.data(), chunk.size()),
                          static_cast<ssize_t>(chunk.size()));
            }
            ::close(fd);
        }
        writeFile(dir / "disk/spare", std::string(2800 * 1024, 's'));
        ::sync();
        // Most of the space goes at once; on a full disk, what is left is
        // written, so that nothing the file system could give out remains.
        const bool full = disk.leftFreeMebibytes == 0;
        const std::uint64_t keep = std::uint64_t{full ? 300 : disk.leftFreeMebibytes} << 20;
        const std::uint64_t available = freeBytes(dir / "disk");
        ASSERT_TRUE(full || available > keep) << disk.name;
        if (available > keep) {
            const int fd =
                ::open((dir / "disk/bulk").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::fallocate(fd, 0, 0, static_cast<off_t>(available - keep)), 0) << disk.name;
            ::close(fd);
        }
        ::sync();
        for (int round = 0; full && round < 3; ++round) {
            fillUp(dir / "disk");
            ::sync();
        }
        std::filesystem::remove(dir / "disk/spare");
        ::sync();
        const std::uint64_t reported = freeBytes(dir / "disk");
        const ProgramRun run = runProgram(
            {.argv = {dir / "kbcycle", "-c", "disk/inputs.conf"}, .workingDirectory = "/"});
        std::cout << "[ measured ] " << disk.name << ": " << reported / 1024
                  << " KiB reported free, exit status " << run.exitStatus << "\n";
        if (full) {
            EXPECT_EQ(run.exitStatus, 1) << disk.name;
            EXPECT_EQ(run.out, cycleError + "write " + config + ": no space left on device\n")
                << disk.name;
            EXPECT_TRUE(readFile(config) == text) << disk.name << ": the file changed";
        } else {
            EXPECT_GE(reported, std::uint64_t{900} << 20) << disk.name;
            EXPECT_LE(reported, std::uint64_t{1100} << 20) << disk.name;
            EXPECT_EQ(run.exitStatus, 0) << disk.name << ": " << run.out;
            EXPECT_TRUE(readFile(config) == withName(text, "= us #", "= longer-name #"))
                << disk.name << ": the file is not the new content";
        }
    }
}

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
                return std::string(1, static_cast<char>(pick(0x21, 0x7E)));
        }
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

// The expected output, split by the line rules on its own: a line ends at
// LF, one CR before it is dropped, and so is a CR at the very end.
std::string expectedToggle(const std::string& text, const std::string& layouts) {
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
        out += line.find("kb_layout") == std::string::npos ? line : toggleLine(line, layouts);
        out += '\n';
        begin = next;
    }
    return out;
}

TEST(ProgramFault, RandomConfigsComeBackToggled) {
    const std::string layouts = "us\nde\nfr\n\xC3\xA9t\xC3\xA9\n";
    ScratchDir dir;
    // Indented names, blank lines and CR LF in the list too.
    writeFile(dir / "kb_layouts.txt", " us\r\n\n\tde \r\n\xE2\x80\x83\x66r\n\xC3\xA9t\xC3\xA9");
    int targetLines = 0;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        const std::string text = RandomConfig(seed).make();
        writeFile(dir / "inputs.conf", text);
        const std::string once = expectedToggle(text, layouts);
        const std::string twice = expectedToggle(once, layouts);
        for (const std::string& expected : {once, twice}) {
            const ProgramRun run = runProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/"});
            ASSERT_EQ(run.exitStatus, 0) << "seed " << seed << ": " << run.out;
            ASSERT_EQ(readFile(dir / "inputs.conf"), expected) << "seed " << seed;
        }
        for (std::size_t at = once.find("kb_layout"); at != std::string::npos;
             at = once.find("kb_layout", at + 1)) {
            ++targetLines;
        }
    }
    // The generator must have made lines to toggle.
    EXPECT_GT(targetLines, 100);
}

}  // namespace
