// Shared fixtures: scratch directories, whole files, runs of the built
// program as a separate process, and what the whole-program tests share:
// snapshots of a folder, runs under strace, test mounts and full disks.
#ifndef KBCYCLE_TESTS_TEST_SUPPORT_H_
#define KBCYCLE_TESTS_TEST_SUPPORT_H_

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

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

// The message that starts every failure a run reports.
inline const std::string cycleError = "Error cycling keyboard layout: ";

// Every file under `root` with its type, mode and content (or link target),
// so that a test can tell that a run changed nothing on disk.
std::map<std::string, std::string> snapshot(const std::string& root);

// `text` with every `marker` replaced by `name`.
std::string withName(const std::string& text, const std::string& marker, const std::string& name);

// `text` with every "@" replaced by `path`.
std::string withPath(std::string text, const std::string& path);

// Fault injection through strace, which also reaches a static binary.
bool haveStrace();

// The program under strace with `arguments`, in which "@" stands for the
// config's path, followed by `programArguments`. strace starts the program
// by its path, which becomes its argv[0]: a link in the scratch directory
// keeps that the base directory.
Invocation underStrace(const ScratchDir& dir, const std::string& config,
                       const std::vector<std::string>& arguments,
                       const std::vector<std::string>& programArguments = {});

// A file system mounted for one test, unmounted on every path out; a loop
// device made by mount for an image is released with the unmount.
class TestMount {
public:
    // Mounts `source` of `type` at `point` with `options`; `reason` says why
    // it could not be done.
    TestMount(const std::string& type, const std::string& source, const std::string& point,
              const std::string& options);
    // Runs `command`, which mounts a file system at `point`; `failure` is the
    // reason given when it fails.
    TestMount(const std::string& command, const std::string& point, const std::string& failure);
    ~TestMount();
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;

    bool mounted() const { return !point_.empty(); }
    const std::string& reason() const { return reason_; }

private:
    std::string point_;
    std::string reason_;
};

// Writes to a new file under `directory` until the file system has no space.
void fillUp(const std::string& directory);

// Waits up to five seconds for an event on the inotify descriptor `watch`.
bool waitForEvent(int watch);

#endif  // KBCYCLE_TESTS_TEST_SUPPORT_H_
