// The configuration file held open for one cycle, and its rewrite in place.
#ifndef KBCYCLE_CONFIG_WRITER_H_
#define KBCYCLE_CONFIG_WRITER_H_

#include <sys/types.h>
#include <time.h>

#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "file_descriptor.h"

struct ConfigFile {
    FileDescriptor fd;
    // Why the file could not be opened for writing, 0 when it could; reported
    // only once it has been read, so that a read error comes first.
    int writeErrno = 0;
};

// What a write in place must find unchanged since the file was read: a
// regular file's size and times. Another program that writes the file in
// place (an editor saving) changes them.
struct ConfigState {
    bool regular = false;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};

// Opens the configuration file for reading and, where allowed, writing, so
// that the new bytes go to the very file that was read and locked, even when
// the path is renamed over meanwhile. A missing file is not created. Only a
// regular file, a character device such as /dev/null or a directory (whose
// read then fails) is kept: a FIFO or a socket fails here, without waiting.
Result<ConfigFile> openConfigFile(const std::string& configFile);

Result<ConfigState> readConfigState(int fd, const std::string& configFile);

// True when a regular file still has the size and times it had in `read`.
bool isUnchanged(const ConfigState& read, const ConfigState& now);

// Writes `newContent` over the file in place, the part that differs from
// `oldContent` (read when the file was in state `read`) as one write request,
// so that the file keeps its inode, owner and mode and a watch on it sees the
// whole change in its first event. A regular file that was longer is first
// filled up to its old length with LF, then cut: in between, a reader sees the
// new lines and empty ones, never the tail of an old line. Space for the
// write is made sure of before anything is written, and the signals that end
// a process wait until the write is whole or undone. When the write fails part
// way, the old bytes it covered are put back before the error is returned.
// The file is closed after a whole write, and a failing close is an error:
// a network file system reports a lost write there.
std::optional<Error> writeNewConfig(ConfigFile& config, std::string newContent,
                                    std::string_view oldContent, const ConfigState& read,
                                    const std::string& configFile);

#endif  // KBCYCLE_CONFIG_WRITER_H_
