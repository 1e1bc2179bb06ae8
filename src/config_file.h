// The configuration file through one run: opened and locked, read, written
// in place, and put back when a write fails.
#ifndef KBCYCLE_CONFIG_FILE_H_
#define KBCYCLE_CONFIG_FILE_H_

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <time.h>

#include <optional>
#include <string>

#include "error.h"
#include "file_descriptor.h"
#include "layout_edit.h"
#include "line_reader.h"

struct ConfigFile {
    std::string path;
    // The lock of the folder of the file open at `fd`, held until after `fd`
    // is closed, so that the next run opens the file only once this one has
    // let go of it.
    FileDescriptor directoryLock;
    FileDescriptor fd;
    // The state of the file open at `fd`, taken at the open: which file it
    // is, and under a whole lease the state its first read goes by.
    struct stat opened {};
    // Whether the file was opened under a write lease, which keeps every
    // other program of this machine out of it until the close.
    bool leased = false;
    // On a network file system, the programs of other machines, and those
    // that reach the file another way than through this mount, do not see
    // the lease.
    bool leaseKeepsOutOnlyThisMachine = false;
    // The file system of a regular file open for writing, taken once at the
    // open for the lease and the space check.
    std::optional<struct statfs> fileSystem;
    // Why the file could not be opened for writing; reported only once it
    // has been read, so that a read error comes first.
    std::optional<Error> writeError;
    bool hasBeenRead = false;
};

// The bytes of the file, and what a write in place must find unchanged since
// they were read: a regular file's size and times, which another program that
// writes the file in place (an editor saving) changes.
struct ConfigRead {
    ReadBytes content;
    bool regular = false;
    off_t size = 0;
    // The bytes its blocks take (st_blocks), for the space check.
    off_t allocated = 0;
    timespec modified{};
    timespec changed{};
};

// Opens the configuration file for reading and, where allowed, writing,
// after the lock of its folder (directory_lock.h), under a write lease where
// the kernel grants one, and with its own lock, so that the new bytes go to
// the very file that was read and runs take their steps one by one. Fails at
// once on what is not a regular file or a character device, and after a few
// seconds on a lock another program keeps; never creates the file.
// docs/design.md, "The write", says in which order and why.
Result<ConfigFile> openConfigFile(const std::string& path);

// Reads the whole file from its start, as the line reader bounds it; its
// lines only where `boundLines`.
Result<ConfigRead> readCurrentConfig(ConfigFile& config, bool boundLines);

// Whether the file may no longer be as it was when `read` was read: never
// while the write lease is whole and keeps every program out; otherwise,
// whether its size or times moved.
Result<bool> isChangedSince(const ConfigFile& config, const ConfigRead& read);

// What became of a write that did not fail: it went into the file at the
// path, or another program had replaced that file (renamed a new one over
// it) during the run, and the step is to be taken again from the open.
enum class WriteOutcome { written, replaced };

// Writes the text that `edit` makes of `read` over the file in place, only
// the part that differs from what was read, as one write request (a plan,
// write_plan.h), with the signals that end a process held off until it is
// whole or undone; makes sure of its space first, and puts the old bytes
// back when it fails part way. A text past the size bound fails first. Where the path
// no longer leads to the file, lets go of it (its old bytes put back where
// another name still leads to it) and returns `replaced`. Otherwise closes
// the file, which ends its lease. docs/design.md, "The write", says how and
// why. An error after which the file is not as it was is marked so
// (Error::fileChanged).
Result<WriteOutcome> writeNewConfig(ConfigFile& config, const LayoutEdit& edit,
                                    const ConfigRead& read);

#endif  // KBCYCLE_CONFIG_FILE_H_
