// The configuration file through one run: opened and locked, read, written
// in place, and put back when a write fails.
#ifndef KBCYCLE_CONFIG_FILE_H_
#define KBCYCLE_CONFIG_FILE_H_

#include <sys/types.h>
#include <time.h>

#include <optional>
#include <string>

#include "error.h"
#include "file_descriptor.h"

struct ConfigFile {
    std::string path;
    // The lock of the folder of the file open at `fd`, held until after `fd`
    // is closed, so that the next run opens the file only once this one has
    // let go of it.
    FileDescriptor directoryLock;
    FileDescriptor fd;
    // Whether the file was opened under a write lease, which keeps every
    // other program of this machine out of it until the close.
    bool leased = false;
    // On a network file system, the programs of other machines, and those
    // that reach the file another way than through this mount, do not see
    // the lease.
    bool leaseKeepsOutOnlyThisMachine = false;
    // Why the file could not be opened for writing; reported only once it
    // has been read, so that a read error comes first.
    std::optional<Error> writeError;
    bool hasBeenRead = false;
};

// The bytes of the file, and what a write in place must find unchanged since
// they were read: a regular file's size and times, which another program that
// writes the file in place (an editor saving) changes.
struct ConfigRead {
    std::string content;
    bool regular = false;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};

// Opens the configuration file for reading and, where allowed, writing, and
// waits for its lock, so that the new bytes go to the very file that was read
// and locked, and runs started at once take their steps one by one. Runs
// first wait for each other on the lock of the folder of the file the path
// leads to (directory_lock.h); a writable regular file is then held under a
// write lease where the kernel grants one. An open that another program's
// lease holds up waits for it. A lock on the file that another program keeps
// for more than a few seconds fails the run, with nothing written. A missing
// file is not created. Only a regular
// file or a character device such as /dev/null is kept: a FIFO or a socket
// fails here with "open PATH: is a FIFO" ("is a socket"), and a directory
// with "read PATH: is a directory", without waiting.
Result<ConfigFile> openConfigFile(const std::string& path);

// Reads the whole file from its start, as the line reader bounds it; its
// lines only where `boundLines`.
Result<ConfigRead> readCurrentConfig(ConfigFile& config, bool boundLines);

// Whether the file may no longer be as it was when `read` was read: never
// while the write lease is whole and keeps every program out; otherwise,
// whether its size or times moved.
Result<bool> isChangedSince(const ConfigFile& config, const ConfigRead& read);

// Writes `newContent` over the file in place, the part that differs from what
// was read as one write request, so that the file keeps its inode, owner and
// mode and a watch on it sees the whole change in its first event. A regular
// file that was longer is first filled up to its old length with LF, then
// cut: in between, a reader sees the new lines and empty ones, never the
// tail of an old line. Space for the write is made sure of before anything
// is written, and the signals that end a process wait until the write is
// whole or undone. When the write fails part way, the old bytes it covered
// are put back before the error is returned. A content larger than the read
// bound fails before anything is written, with "write PATH: file too large".
// On a network file system a whole write is flushed; when the flush fails,
// the old bytes are put back and flushed too, and the flush's error is
// returned. When the path no longer leads to the file written (another
// program renamed a new file over it during the run), the file is let go of,
// with its old bytes put back where another name still leads to it, and the
// error "write PATH: another program replaced the file during the run; ..."
// is returned, marked as a replaced file: the step is to be taken again from
// the open. The file is closed after a whole write, which ends its write
// lease; a failing close is an error marked as a change of the file, as is an
// error whose old bytes could not be put back.
std::optional<Error> writeNewConfig(ConfigFile& config, std::string newContent,
                                    const ConfigRead& read);

#endif  // KBCYCLE_CONFIG_FILE_H_
