#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace {

std::string readWhole(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
}

// KBCYCLE_TEST_WRAPPER, when set, is a command that starts every run of the
// program (words split at spaces, the first an absolute path), such as
// "/usr/bin/valgrind.bin -q --error-exitcode=99". Such a wrapper is given the
// program's path and passes that path on as argv[0], so the run's argv[0]
// must lead to the binary: a link to it is made where argv[0] points, and a
// bare name is found on PATH in a folder of links. A run that cannot keep
// its argv[0] that way (no argv at all, a path relative to a directory that
// is removed, or whose folder is missing or holds another file), or that
// runs under another program already, starts the binary itself.
std::vector<std::string> wrapperCommand() {
    std::vector<std::string> words;
    if (const char* value = std::getenv("KBCYCLE_TEST_WRAPPER")) {
        std::istringstream in(value);
        for (std::string word; in >> word;) {
            words.push_back(word);
        }
    }
    return words;
}

// The folder of links for bare names, one for the test process; the
// unprivileged user of some runs must be able to pass through it.
const ScratchDir& bareNameLinks() {
    static const ScratchDir links;
    ::chmod(links.path().c_str(), 0755);
    return links;
}

// The links made for wrapped runs, each with the number of unfinished runs
// that need it: the last one to finish removes it, so that a test finds its
// folder as it left it.
std::mutex wrapperLinksMutex;
std::map<std::string, int> wrapperLinks;

// Makes `path` a link to the binary, or finds it is one already; `made` is
// set to the path when the run must give the link back.
bool linkToBinary(const std::string& path, std::string& made) {
    const std::lock_guard<std::mutex> lock(wrapperLinksMutex);
    if (const auto link = wrapperLinks.find(path); link != wrapperLinks.end()) {
        ++link->second;
        made = path;
        return true;
    }
    if (::symlink(KBCYCLE_BINARY, path.c_str()) == 0) {
        wrapperLinks[path] = 1;
        made = path;
        return true;
    }
    const int error = errno;
    std::error_code ignored;
    return error == EEXIST && std::filesystem::is_symlink(path, ignored) &&
           std::filesystem::read_symlink(path, ignored) == KBCYCLE_BINARY;
}

void releaseLink(const std::string& path) {
    const std::lock_guard<std::mutex> lock(wrapperLinksMutex);
    const auto link = wrapperLinks.find(path);
    if (link != wrapperLinks.end() && --link->second == 0) {
        ::unlink(path.c_str());
        wrapperLinks.erase(link);
    }
}

// Readies a wrapped run (its link, and the folder of links in front of
// `searchPath`); false when the run cannot be wrapped.
bool prepareWrappedRun(const Invocation& invocation, std::string& searchPath, std::string& link) {
    if (invocation.argv.empty() || invocation.traced || invocation.binary != KBCYCLE_BINARY) {
        return false;
    }
    const std::string& path = invocation.argv.front();
    if (path.find('/') == std::string::npos) {
        if (!linkToBinary(bareNameLinks() / path, link)) {
            return false;
        }
        searchPath = bareNameLinks().path() + ":" + searchPath;
        return true;
    }
    if (path.front() == '/') {
        return linkToBinary(path, link);
    }
    if (invocation.removeWorkingDirectory) {
        return false;
    }
    const std::string base = invocation.workingDirectory.empty()
                                 ? std::filesystem::current_path().string()
                                 : invocation.workingDirectory;
    return linkToBinary(base + "/" + path, link);
}

}  // namespace

ScratchDir::ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/kbcycle-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Tests take permissions away; give them back so that removal works.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            throw std::runtime_error("cannot write " + path);
        }
    }
    ::chmod(path.c_str(), mode);
}

bool grantsWriteLeases(const ScratchDir& dir) {
    const std::string probe = dir / "lease-probe";
    writeFile(probe, "");
    const int fd = ::open(probe.c_str(), O_RDWR | O_CLOEXEC);
    const bool granted = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    std::filesystem::remove(probe);
    return granted;
}

std::string readFile(const std::string& path) {
    // Close-on-exec: a run started while a test thread reads would hold the
    // file open too, and be refused its write lease.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot read " + path);
    }
    std::string bytes = readWhole(fd);
    ::close(fd);
    return bytes;
}

int memoryFile(const std::string& bytes) {
    const int fd = ::memfd_create("kbcycle-test", MFD_CLOEXEC);
    if (fd < 0 ||
        ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("memfd_create failed");
    }
    return fd;
}

StartedRun startProgram(const Invocation& invocation) {
    StartedRun started;
    // Pipes, not files: a file size limit set for the child must not cut
    // its messages. They are small enough to wait in the pipe.
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    started.outFd = outPipe[0];
    started.errFd = errPipe[0];

    // Everything the child needs is built before fork, so that the child
    // only makes system calls.
    std::string binary = invocation.binary;
    std::vector<std::string> arguments = invocation.argv;
    std::string searchPath = "/usr/bin:/bin";
    if (const std::vector<std::string> wrapper = wrapperCommand();
        !wrapper.empty() && prepareWrappedRun(invocation, searchPath, started.link)) {
        binary = wrapper.front();
        arguments.insert(arguments.begin(), wrapper.begin(), wrapper.end());
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"PATH=" + searchPath, "LC_ALL=C"};
    // Sanitizer builds of the program read their settings from these, so
    // that a report in the child cannot pass for a normal exit status.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            std::string entry = std::string(name) + "=" + value;
            if (invocation.traced && entry.starts_with("ASAN_OPTIONS=")) {
                entry += ":detect_leaks=0";
            }
            environment.push_back(entry);
        }
    }
    if (invocation.pwd) {
        environment.push_back("PWD=" + *invocation.pwd);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    started.pid = ::fork();
    if (started.pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (started.pid > 0) {
        ::close(outPipe[1]);
        ::close(errPipe[1]);
    }
    if (started.pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        if (!invocation.workingDirectory.empty() &&
            ::chdir(invocation.workingDirectory.c_str()) != 0) {
            ::_exit(126);
        }
        if (invocation.removeWorkingDirectory &&
            ::rmdir(invocation.workingDirectory.c_str()) != 0) {
            ::_exit(126);
        }
        if (invocation.fileSizeLimit) {
            const rlimit limit{*invocation.fileSizeLimit, *invocation.fileSizeLimit};
            // The program must ignore the signal of the limit itself.
            ::signal(SIGXFSZ, SIG_DFL);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(126);
            }
        }
        if (invocation.cpuSecondsLimit) {
            const rlimit limit{*invocation.cpuSecondsLimit, *invocation.cpuSecondsLimit};
            if (::setrlimit(RLIMIT_CPU, &limit) != 0) {
                ::_exit(126);
            }
        }
        if (invocation.hangGuardSeconds) {
            // A pending alarm survives execve.
            ::alarm(*invocation.hangGuardSeconds);
        }
        if (invocation.uid && (::setgroups(0, nullptr) != 0 || ::setgid(*invocation.uid) != 0 ||
                               ::setuid(*invocation.uid) != 0)) {
            ::_exit(126);
        }
        // An empty argv, not even the invocation path, is a case the
        // program must survive.
        char* const* childArgv = invocation.argv.empty() ? &argv.back() : argv.data();
        ::execve(binary.c_str(), childArgv, envp.data());
        ::_exit(127);
    }
    return started;
}

ProgramRun finishProgram(StartedRun started) {
    ProgramRun run;
    int status = 0;
    rusage usage{};
    while (::wait4(started.pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (!started.link.empty()) {
        releaseLink(started.link);
    }
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.maxResidentKilobytes = usage.ru_maxrss;
    run.out = readWhole(started.outFd);
    run.err = readWhole(started.errFd);
    ::close(started.outFd);
    ::close(started.errFd);
    return run;
}

ProgramRun runProgram(const Invocation& invocation) {
    return finishProgram(startProgram(invocation));
}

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

std::string withName(const std::string& text, const std::string& marker, const std::string& name) {
    std::string result = text;
    for (std::size_t at = result.find(marker); at != std::string::npos;
         at = result.find(marker, at + name.size())) {
        result.replace(at, marker.size(), name);
    }
    return result;
}

std::string withPath(std::string text, const std::string& path) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, path);
        at += path.size();
    }
    return text;
}

bool haveStrace() {
    return ::access("/usr/bin/strace", X_OK) == 0;
}

Invocation underStrace(const ScratchDir& dir, const std::string& config,
                       const std::vector<std::string>& arguments,
                       const std::vector<std::string>& programArguments) {
    std::error_code ignored;
    std::filesystem::create_symlink(KBCYCLE_BINARY, dir / "kbcycle", ignored);
    Invocation invocation;
    invocation.argv = {"strace", "-f", "-qq", "-o", "/dev/null"};
    invocation.workingDirectory = "/";
    for (const std::string& argument : arguments) {
        invocation.argv.push_back(argument == "@" ? config : argument);
    }
    invocation.argv.push_back("--");
    invocation.argv.push_back(dir / "kbcycle");
    invocation.argv.insert(invocation.argv.end(), programArguments.begin(), programArguments.end());
    invocation.binary = "/usr/bin/strace";
    invocation.traced = true;
    return invocation;
}

TestMount::TestMount(const std::string& type, const std::string& source, const std::string& point,
                     const std::string& options)
    : TestMount("mount -t " + type + " -o " + options + " " + source + " " + point, point,
                "mounting " + type + " is not allowed here") {}

TestMount::TestMount(const std::string& command, const std::string& point,
                     const std::string& failure) {
    std::filesystem::create_directories(point);
    if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) {
        point_ = point;
    } else {
        reason_ = failure;
    }
}

TestMount::~TestMount() {
    if (!point_.empty() && ::umount2(point_.c_str(), 0) != 0) {
        ::umount2(point_.c_str(), MNT_DETACH);
    }
}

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

bool waitForEvent(int watch) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1) {
        return false;
    }
    alignas(inotify_event) char buffer[4096];
    return ::read(watch, buffer, sizeof buffer) > 0;
}
