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
// file queue in one place, before any of them holds the file open (which
// would keep the others from a write lease). Waits about a second for a
// holder; after that, or where there is no such file or folder lock, the
// lock is closed and the run goes on without it (docs/design.md, "The
// write").
DirectoryLock lockDirectoryOf(const std::string& path);

// Whether `lock` is held, and on the folder of the file `device` and `inode`
// name: a link of the path may have changed since the lock was taken.
bool isLockOf(const DirectoryLock& lock, dev_t device, ino_t inode);

#endif  // KBCYCLE_DIRECTORY_LOCK_H_
