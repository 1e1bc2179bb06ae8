#include "directory_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <chrono>

#include "file_io.h"
#include "lexical_path.h"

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
    // A run holds the lock for well under a millisecond when nothing holds
    // it up; one held for longer is most likely another program's, or a
    // stopped run's, and the lock only puts runs in order, so the run goes
    // on without it.
    if (directory.error ||
        lockWithin(directory.value.get(), std::chrono::seconds(1)) != LockOutcome::locked) {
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
