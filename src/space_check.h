// Space for a write in place, made sure of before anything is written, so
// that a full disk fails the write whole instead of part way.
#ifndef KBCYCLE_SPACE_CHECK_H_
#define KBCYCLE_SPACE_CHECK_H_

#include <sys/statfs.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "error.h"

// `length` bytes to be written at `offset` of a regular file of `fileSize`
// bytes, over `restoreLength` old bytes that a failed write puts back.
struct PlannedWrite {
    off_t offset = 0;
    std::size_t length = 0;
    std::size_t restoreLength = 0;
    off_t fileSize = 0;
};

// Makes sure that `write` and, should it fail all the same, its restore have
// space in the file open at `fd`, on the file system that `status`
// describes. Allocated bytes are overwritten in place and need none; a hole
// of a sparse file in the range is reserved where the file system can. On a
// copy-on-write file system, where every overwrite takes fresh space, or
// where reserving is not supported, the free space must hold both the write
// and the restore, and a margin; a btrfs that keeps data and metadata in
// shared block groups counts its global reserve as free, so that reserve is
// not counted. Fails with "write PATH: reason" (no space, quota, file size
// limit); passes where the system cannot tell.
std::optional<Error> makeSpaceForWrite(int fd, const struct statfs& status,
                                       const PlannedWrite& write, const std::string& path);

#endif  // KBCYCLE_SPACE_CHECK_H_
