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
// bytes, of which its blocks take `allocatedBytes` (st_blocks), over
// `restoreLength` old bytes that a failed write puts back.
struct PlannedWrite {
    off_t offset = 0;
    std::size_t length = 0;
    std::size_t restoreLength = 0;
    off_t fileSize = 0;
    off_t allocatedBytes = 0;
};

// Makes sure that `write` and, should it fail all the same, its restore have
// space in the file open at `fd`, on the file system that `status`
// describes: by reserving the holes of a sparse file where it can, and
// otherwise (copy-on-write, or no reserving) by counting the free space,
// less what btrfs keeps for itself (docs/design.md, "Space before the
// write"). Fails with "write PATH: reason"; passes where the system cannot
// tell.
std::optional<Error> makeSpaceForWrite(int fd, const struct statfs& status,
                                       const PlannedWrite& write, const std::string& path);

#endif  // KBCYCLE_SPACE_CHECK_H_
