// What the kind of file system a file lives on changes for a write in place.
#ifndef KBCYCLE_FILE_SYSTEM_H_
#define KBCYCLE_FILE_SYSTEM_H_

#include <sys/statfs.h>

// File systems that write every changed block to a new place, so that even
// an overwrite of allocated bytes can run out of space.
bool isCopyOnWrite(const struct statfs& status);

// File systems whose data lives on another machine (NFS, SMB, FUSE): a write
// that the server refuses is reported only when the data is flushed, at the
// latest by the close.
bool isNetworkFileSystem(const struct statfs& status);

#endif  // KBCYCLE_FILE_SYSTEM_H_
