// Runs that meet: many started at once, directly and through links to one
// file, a folder locked by another program, and a link changed under a run.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "file_descriptor.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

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

// A key held down starts many runs at once; each must take its own step.
// The config has two target lines that start at different names, around
// lines that look like them, and bytes no line reader should touch; through
// links, the runs alternate two links in two folders to one file (dotfiles
// kept in one folder and linked into place), and the links stay links. The
// time of each burst is printed: runs that locked the folders of the links
// kept each other from the lease, and took seconds.
TEST(ProgramFault, RunsStartedAtOnceEachTakeOneStep) {
    raiseOpenFileLimit();
    struct Case {
        int runs;
        bool throughLinks;
    };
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
    std::string list;
    for (const std::string& name : names) {
        list += name + "\n";
    }
    for (const Case& c : {Case{40, false}, Case{200, false}, Case{200, true}}) {
        const std::string label =
            std::to_string(c.runs) + " runs" + (c.throughLinks ? " through two links" : "");
        ScratchDir dir;
        std::string config = dir / "inputs.conf";
        std::vector<std::string> links;
        if (c.throughLinks) {
            const LinkedConfig linked = linkConfigTwice(dir);
            config = linked.file;
            links = linked.links;
        }
        writeFile(config, contentAfter(0));
        writeFile(dir / "kb_layouts.txt", list);
        int steps = 0;
        for (int round = 0; round < 3; ++round) {
            const auto start = Clock::now();
            std::vector<StartedRun> started;
            started.reserve(static_cast<std::size_t>(c.runs));
            for (int i = 0; i < c.runs; ++i) {
                Invocation invocation{.argv = {dir / "kbcycle"}, .workingDirectory = "/"};
                if (c.throughLinks) {
                    invocation.argv.insert(invocation.argv.end(),
                                           {"-c", links[static_cast<std::size_t>(i) % 2]});
                }
                started.push_back(startProgram(invocation));
            }
            int failures = 0;
            for (const StartedRun& run : started) {
                const ProgramRun done = finishProgram(run);
                if (done.exitStatus != 0 || !done.out.empty() || !done.err.empty()) {
                    ++failures;
                    ADD_FAILURE() << label << ": status " << done.exitStatus
                                  << ", out: " << done.out << ", err: " << done.err;
                }
            }
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            std::cout << "[ measured ] " << label << " at once: " << took.count() << " ms\n";
            ASSERT_EQ(failures, 0) << label << ", round " << round;
            steps += c.runs;
            ASSERT_EQ(readFile(config), contentAfter(steps)) << label << ", round " << round;
            EXPECT_EQ(readFile(dir / "kb_layouts.txt"), list) << label;
            for (const std::string& link : links) {
                EXPECT_TRUE(std::filesystem::is_symlink(dir / link)) << label << ": " << link;
            }
        }
    }
}

// Starts `runs` runs at once, each under strace with its calls of fcntl on
// `file` traced, run i with `arguments(i)`: each must end with status 0,
// and its first F_SETLEASE must have been granted.
void expectEachLeaseAtTheFirstTry(const ScratchDir& dir, const std::string& file, int runs,
                                  const std::function<std::vector<std::string>(int)>& arguments) {
    std::filesystem::create_symlink(KBCYCLE_BINARY, dir / "kbcycle");
    std::vector<StartedRun> started;
    for (int i = 0; i < runs; ++i) {
        Invocation traced{.argv = {"strace", "-qq", "-e", "trace=fcntl", "-P", file, "-o",
                                   dir / ("trace." + std::to_string(i)), "--", dir / "kbcycle"},
                          .workingDirectory = "/",
                          .binary = "/usr/bin/strace",
                          .traced = true};
        const std::vector<std::string> more = arguments(i);
        traced.argv.insert(traced.argv.end(), more.begin(), more.end());
        started.push_back(startProgram(traced));
    }
    for (const StartedRun& run : started) {
        const ProgramRun done = finishProgram(run);
        EXPECT_EQ(done.exitStatus, 0) << done.out;
    }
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
    constexpr int runs = 20;
    expectEachLeaseAtTheFirstTry(dir, config, runs, [](int) { return std::vector<std::string>{}; });
    EXPECT_EQ(readFile(config), "input {\n    kb_layout = us # main\n}\n");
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
    constexpr int runs = 20;
    expectEachLeaseAtTheFirstTry(dir, linked.file, runs, [&](int i) {
        return std::vector<std::string>{"-c", linked.links[static_cast<std::size_t>(i) % 2]};
    });
    EXPECT_EQ(readFile(linked.file), linkedConfigAfter(runs));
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

}  // namespace
