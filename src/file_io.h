// Thin wrappers over the POSIX file calls that repeat a call a signal
// interrupted and report failure as an errno value.
#ifndef KBCYCLE_FILE_IO_H_
#define KBCYCLE_FILE_IO_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "file_descriptor.h"

// Opens `path` close-on-exec, following symbolic links. On failure the
// descriptor is not open and errno holds the reason.
FileDescriptor openFile(const std::string& path, int flags, mode_t mode = 0);

// Writes all of `bytes` at `offset` as one request, continuing a partial
// write; `written` counts the bytes that went in, also on failure. A write
// that makes no progress fails with EIO instead of being repeated for ever.
// Returns 0 or the errno of the failure.
int writeAllAt(int fd, std::string_view bytes, off_t offset, std::size_t& written);

// Takes an exclusive advisory lock, waiting for it. Returns 0 or the errno;
// callers go on without the lock where the system cannot give one.
int lockExclusive(int fd);

#endif  // KBCYCLE_FILE_IO_H_
