// Writes that fail part way, make no progress or end in a failing close or
// flush, made by strace and by a file size limit, on a local file system and
// on a FUSE mount.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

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

}  // namespace
