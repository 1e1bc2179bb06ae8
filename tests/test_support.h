// Shared fixtures: scratch directories, whole files, and runs of the built
// program as a separate process.
#ifndef KBCYCLE_TESTS_TEST_SUPPORT_H_
#define KBCYCLE_TESTS_TEST_SUPPORT_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// toggleLine, which tests/program_fault_test.cpp takes its expected lines
// from, left the line format's header for the rule's own.
#include "syntax/line_setting.h"

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);

// Whether the file system of `dir` grants a write lease to a file's owner, as
// a run takes one; some do not, and leases can be turned off.
bool grantsWriteLeases(const ScratchDir& dir);
std::string readFile(const std::string& path);

// A file descriptor that reads back `bytes`, held in memory.
int memoryFile(const std::string& bytes);

struct Invocation {
    // argv as the program sees it; empty means no arguments at all, not even
    // an invocation path.
    std::vector<std::string> argv;
    std::string workingDirectory;
    std::optional<std::string> pwd;  // unset when empty
    std::optional<unsigned long> fileSizeLimit;
    std::optional<uid_t> uid;
    // Removed by the child after it enters it, so that the program starts
    // in a directory that no longer exists.
    bool removeWorkingDirectory = false;
    std::string binary = KBCYCLE_BINARY;
    // A bound on the child's CPU time, so that a run that never ends is
    // killed instead of hanging the test.
    std::optional<unsigned long> cpuSecondsLimit = std::nullopt;
    // For a run that may wait for ever without using the CPU (a bug this
    // guards against, not a bound on speed): SIGALRM ends it after that long.
    std::optional<unsigned> hangGuardSeconds = std::nullopt;
    // The program runs under a tracer such as strace, where the leak checker
    // of a sanitizer build cannot run.
    bool traced = false;
};

struct ProgramRun {
    int exitStatus = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
    long maxResidentKilobytes = 0;  // the child's peak resident set size
};

// Starts the built program and waits for it.
ProgramRun runProgram(const Invocation& invocation);

// Starts the program without waiting; `finishProgram` waits and collects.
struct StartedRun {
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    std::string link;  // made for a wrapper (KBCYCLE_TEST_WRAPPER), removed when finished
};
StartedRun startProgram(const Invocation& invocation);
ProgramRun finishProgram(StartedRun started);

#endif  // KBCYCLE_TESTS_TEST_SUPPORT_H_
