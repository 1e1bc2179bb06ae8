// Other programs on the file during a run: editors saving in place and by
// rename, watchers reading on every change event, and the write lease that
// keeps them apart (and its fallback when the lease is refused or taken back).
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "file_descriptor.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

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
            underStrace(dir, config, {"-P", "@", "-e", "inject=%fstat:delay_enter=250000"}));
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
    // file, which finds the folder to lock, comes before it, by its name in
    // that folder, which strace does not take for the config's path).
    const std::vector<HeldCall> calls = {
        {"newfstatat", 1, false},  // the type check after the open
        {"fcntl", 1, false},       // taking the lease
        {"fstatfs", 1, true},      // whether the lease keeps every program out
        {"flock", 1, true},        // the lock for other tools
        {"read", 1, true},         // the bytes, to the end
        {"fcntl", 2, true},        // the look at the lease before the write
        {"pwrite64", 1, true},     // the write
        {"newfstatat", 2, true},   // the file at the path, which must be that one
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
            underStrace(dir, config, {"-P", "@", "-e", "inject=pwrite64:delay_exit=300000"}));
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
        startProgram(underStrace(dir, config, {"-P", "@", "-e", "inject=%fstat:delay_enter=250000"},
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

}  // namespace
