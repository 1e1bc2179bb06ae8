// Thin wrappers over the POSIX file calls. Each repeats a call that a signal
// interrupted and returns a failure as the error "OPERATION PATH: reason".
#ifndef KBCYCLE_FILE_IO_H_
#define KBCYCLE_FILE_IO_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "file_descriptor.h"

// Opens `path` close-on-exec, following symbolic links, and never creating
// it. Fails with "open PATH: reason".
Result<FileDescriptor> openFile(const std::string& path, int flags);

// An open file that can be read as lines, and its state when it was opened:
// its type, its size, and which file it is.
struct OpenedFile {
    FileDescriptor fd;
    struct stat status {};
};

// Opens `path` with `flags`, without waiting on it: a FIFO, a socket or a
// block device fails at once with "open PATH: is a FIFO" ("is a socket", "is
// a block device"), a FIFO would wait or never end and a block device is a
// disk. Only an open that another program's lease holds up waits, for that
// program to let go of the file.
Result<OpenedFile> openUsable(const std::string& path, int flags);

// What asking for an exclusive advisory lock came to: taken, held by another
// open of the file, or not to be had on this file system, where the caller
// goes on without one.
enum class LockOutcome { locked, heldElsewhere, unsupported };

// Takes an exclusive advisory lock on `fd` only if no one holds it now.
LockOutcome lockIfFree(int fd);

// Takes the lock on `fd`, asking again every millisecond without blocking
// while another open holds it, for at most `patience`: a holder that never
// lets go (a stopped process, a script under flock) must not hold a run up
// for ever.
LockOutcome lockWithin(int fd, std::chrono::milliseconds patience);

// Writes all of `bytes` at `offset` as one request, continuing a partial
// write; `written` counts the bytes that went in, also on failure. A write
// that makes no progress fails with EIO instead of being repeated for ever.
// Fails with "write PATH: reason".
std::optional<Error> writeAllAt(int fd, std::string_view bytes, off_t offset,
                                const std::string& path, std::size_t& written);

// Cuts the file open at `fd` to `length` bytes. Fails with "write PATH: reason".
std::optional<Error> cutTo(int fd, std::size_t length, const std::string& path);

// Flushes the data written to `fd` to its storage, which on a network file
// system is the server. Fails with "write PATH: reason".
std::optional<Error> flushData(int fd, const std::string& path);

// Closes a file that was written whole. Fails with "close PATH: reason; the
// file holds the new content", marked as a change of the file.
std::optional<Error> closeWritten(FileDescriptor& file, const std::string& path);

#endif  // KBCYCLE_FILE_IO_H_
