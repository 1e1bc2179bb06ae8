// The lock that runs take on the configuration file's folder before they
// open the file, so that they queue there one by one.
#ifndef KBCYCLE_DIRECTORY_LOCK_H_
#define KBCYCLE_DIRECTORY_LOCK_H_

#include <sys/types.h>

#include <string>

#include "file_descriptor.h"

struct DirectoryLock {
    // Closed when the folder could not be locked: the run goes on without.
    FileDescriptor fd;
    // The file that the path led to when the lock was taken.
    dev_t device = 0;
    ino_t inode = 0;
};

// Takes an exclusive lock on the folder of the file that `path` leads to,
// every symbolic link resolved, so that runs through different links to one
// file queue in one place. Runs queue here and not with the file open: an
// open file is what makes the kernel refuse a write lease. The folder is
// opened read-only, and nothing is created. Another program may hold the
// lock for as long as it likes, so it is waited for about a second, asked
// for again every millisecond; after that, and when the path leads to no
// file or the folder cannot be opened or locked, the lock is closed.
DirectoryLock lockDirectoryOf(const std::string& path);

// Whether `lock` is held, and on the folder of the file `device` and `inode`
// name: a link of the path may have changed since the lock was taken.
bool isLockOf(const DirectoryLock& lock, dev_t device, ino_t inode);

#endif  // KBCYCLE_DIRECTORY_LOCK_H_
