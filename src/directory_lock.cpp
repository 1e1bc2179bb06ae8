#include "directory_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <memory>

#include "file_io.h"
#include "lexical_path.h"

namespace {

struct FreeDeleter {
    void operator()(char* memory) const { ::free(memory); }
};

// Waits for the lock on `fd` for a bounded time. Only runs take it, and a
// run holds it for about a millisecond; a holder that keeps it longer is
// another program, or a run that was stopped.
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
    const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
    struct stat file {};
    if (resolved == nullptr || ::stat(resolved.get(), &file) != 0) {
        return lock;
    }
    Result<FileDescriptor> directory =
        openFile(directoryPart(resolved.get()), O_RDONLY | O_DIRECTORY);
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
