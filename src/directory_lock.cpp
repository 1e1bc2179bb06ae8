#include "directory_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <array>
#include <chrono>

#include "file_io.h"
#include "lexical_path.h"

namespace {

// Waits for the lock on `fd` for a bounded time. A run holds it for well
// under a millisecond when nothing holds the run up; one held for longer is
// most likely another program's, or a stopped run's, and the lock only puts
// runs in order, so the run goes on without it.
bool lockWithin(int fd, std::chrono::milliseconds patience) {
    constexpr timespec pause{0, 1000000};
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const int error = lockIfFree(fd);
        if (error != EWOULDBLOCK) {
            return error == 0;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

DirectoryLock lockDirectoryOf(const std::string& path) {
    DirectoryLock lock;
    std::array<char, PATH_MAX> resolved{};
    struct stat file {};
    if (::realpath(path.c_str(), resolved.data()) == nullptr ||
        ::stat(resolved.data(), &file) != 0) {
        return lock;
    }
    Result<FileDescriptor> directory =
        openFile(directoryPart(resolved.data()), O_RDONLY | O_DIRECTORY);
    if (directory.error || !lockWithin(directory.value.get(), std::chrono::seconds(1))) {
        return lock;
    }
    lock.fd = std::move(directory.value);
    lock.device = file.st_dev;
    lock.inode = file.st_ino;
    return lock;
}

bool isLockOf(const DirectoryLock& lock, dev_t device, ino_t inode) {
    return lock.fd.isOpen() && lock.device == device && lock.inode == inode;
}
