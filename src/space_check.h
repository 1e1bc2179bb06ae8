// Space for a write, made sure of before anything is written, so that a full
// disk fails the write whole instead of part way.
#ifndef KBCYCLE_SPACE_CHECK_H_
#define KBCYCLE_SPACE_CHECK_H_

#include <sys/types.h>

#include <cstddef>

// Makes sure that `length` bytes can be written at `offset` of the regular
// file open at `fd`, now `oldSize` bytes long, and the old bytes put back
// over the `restoreLength` of them that lie within it should the write fail
// all the same. Where the file system can, a hole of a sparse file in the
// range is reserved; allocated bytes are overwritten in place and need none,
// and growth past the end needs none to be put back. On a copy-on-write file
// system, where every overwrite takes fresh space, or where reserving is not
// supported, the free space must hold both the write and the restore, and a
// margin. Returns 0, or the
// errno (ENOSPC, EDQUOT, EFBIG) that says the write cannot have its space;
// 0 also when the system cannot tell.
int makeSpaceForWrite(int fd, off_t offset, std::size_t length, std::size_t restoreLength,
                      off_t oldSize);

#endif  // KBCYCLE_SPACE_CHECK_H_
