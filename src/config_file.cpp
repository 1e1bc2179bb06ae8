#include "config_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

#include "directory_lock.h"
#include "file_io.h"
#include "file_system.h"
#include "line_reader.h"
#include "signal_block.h"
#include "space_check.h"
#include "write_lease.h"
#include "write_plan.h"

namespace {

constexpr std::chrono::seconds configLockPatience{3};

// Puts back what `restore` says, the old bytes of a write that failed or is
// to be undone.
std::optional<Error> putBack(const ConfigFile& config, const Restore& restore) {
    std::size_t restored = 0;
    if (std::optional<Error> failure =
            writeAllAt(config.fd.get(), restore.bytes, static_cast<off_t>(restore.offset),
                       config.path, restored)) {
        return failure;
    }
    if (restore.cutTo) {
        return cutTo(config.fd.get(), *restore.cutTo, config.path);
    }
    return std::nullopt;
}

// The error of a failed write whose old bytes could not be put back: the
// file holds neither content for certain.
Error notPutBack(const Error& failure, const Error& restoreFailure) {
    Error error{failure.text +
                "; the old content could not be put back: " + systemReason(restoreFailure.errnum)};
    error.fileChanged = true;
    return error;
}

// Writes the plan's bytes and makes the cut; when either fails, puts back
// the old bytes the write covered before it returns the error.
std::optional<Error> writeOrPutBack(const ConfigFile& config, const WritePlan& plan) {
    const int fd = config.fd.get();
    std::size_t written = 0;
    std::optional<Error> failure =
        writeAllAt(fd, bytesToWrite(plan), static_cast<off_t>(plan.offset), config.path, written);
    if (!failure && plan.cutTo) {
        failure = cutTo(fd, *plan.cutTo, config.path);
    }
    if (!failure) {
        return std::nullopt;
    }
    if (const std::optional<Error> lost = putBack(config, restoreAfter(plan, written))) {
        return notPutBack(*failure, *lost);
    }
    return failure;
}

// Flushes the whole write to the server; when the flush fails, puts the old
// bytes back, flushes them too and returns the error.
std::optional<Error> flushOrPutBack(const ConfigFile& config, const WritePlan& plan) {
    const int fd = config.fd.get();
    std::optional<Error> lost = flushData(fd, config.path);
    if (!lost) {
        return std::nullopt;
    }
    std::optional<Error> notBack = putBack(config, restoreAll(plan));
    if (!notBack) {
        notBack = flushData(fd, config.path);
    }
    return notBack ? notPutBack(*lost, *notBack) : *lost;
}

// Whether `path` leads to the file `file` names (its device and inode).
bool leadsTo(const std::string& path, const struct stat& file) {
    struct stat atPath {};
    return ::stat(path.c_str(), &atPath) == 0 && atPath.st_dev == file.st_dev &&
           atPath.st_ino == file.st_ino;
}

// Whether the path no longer leads to the file that `plan` was written to:
// another program may have renamed a new file over it (an editor saving) or
// removed it, which the lease does not keep out. Then lets go of that file
// and its folder's lock. The file may still have another name (an editor's
// backup): it then gets its old bytes back. The config itself is not at
// stake there, so that restore's failure is of no account.
bool letGoIfReplaced(ConfigFile& config, const WritePlan& plan) {
    // On a local file system the open file keeps its inode, which no other
    // file can take while it is open: a path that leads to that inode leads
    // to this file. A network file system's inode numbers are the server's,
    // and there a removed file that is still open is renamed aside, so the
    // file's own links are looked at too.
    const bool atPath = leadsTo(config.path, config.opened);
    const bool local = config.fileSystem && !isNetworkFileSystem(*config.fileSystem);
    if (atPath && local) {
        return false;
    }
    struct stat written {};
    if (::fstat(config.fd.get(), &written) != 0 || (atPath && written.st_nlink > 0)) {
        return false;
    }
    if (written.st_nlink > 0) {
        (void)putBack(config, restoreAll(plan));
    }
    config.fd = FileDescriptor();
    config.directoryLock = FileDescriptor();
    return true;
}

// Reserves the space of `plan`, writes it, and finishes: the flush of a
// network file system, the look at the path, the close.
Result<WriteOutcome> carryOut(ConfigFile& config, const WritePlan& plan, const ConfigRead& read) {
    const int fd = config.fd.get();
    const std::optional<struct statfs>& fileSystem = config.fileSystem;
    const bool knownFileSystem = read.regular && fileSystem;
    if (knownFileSystem) {
        const PlannedWrite reserved{static_cast<off_t>(plan.offset), bytesToWrite(plan).size(),
                                    coveredOldBytes(plan), read.size, read.allocated};
        if (std::optional<Error> noSpace =
                makeSpaceForWrite(fd, *fileSystem, reserved, config.path)) {
            return {{}, noSpace};
        }
    }
    if (std::optional<Error> failure = writeOrPutBack(config, plan)) {
        return {{}, failure};
    }
    // A server that refuses the write says so when the data is flushed; the
    // close would say it too, when the old bytes can no longer be put back.
    if (knownFileSystem && isNetworkFileSystem(*fileSystem)) {
        if (std::optional<Error> lost = flushOrPutBack(config, plan)) {
            return {{}, lost};
        }
    }
    if (letGoIfReplaced(config, plan)) {
        return {WriteOutcome::replaced, std::nullopt};
    }
    return {WriteOutcome::written, closeWritten(config.fd, config.path)};
}

}  // namespace

Result<ConfigFile> openConfigFile(const std::string& path) {
    Result<ConfigFile> config;
    config.value.path = path;
    DirectoryLock directoryLock = lockDirectoryOf(path);
    Result<OpenedFile> opened = openUsable(path, O_RDWR);
    if (opened.error) {
        // A file without write permission or on a read-only file system is
        // still read, and fails as a run that reads first would.
        config.value.writeError = std::move(opened.error);
        opened = openUsable(path, O_RDONLY);
    }
    if (opened.error) {
        return {{}, std::move(opened.error)};
    }
    // A directory's read fails; it fails before it is locked, since a run
    // may hold that folder's lock: another run, or this one, for "/", which
    // is its own folder.
    if (S_ISDIR(opened.value.status.st_mode)) {
        return {{}, fileError("read", path, EISDIR)};
    }
    // Where a link of the path changed after the folder was locked, the lock
    // is another file's, queues this run with no other, and is let go of.
    if (isLockOf(directoryLock, opened.value.status.st_dev, opened.value.status.st_ino)) {
        config.value.directoryLock = std::move(directoryLock.fd);
    }
    config.value.fd = std::move(opened.value.fd);
    config.value.opened = opened.value.status;
    const int fd = config.value.fd.get();
    // A file that cannot be written is only read; no lease keeps it.
    if (S_ISREG(opened.value.status.st_mode) && !config.value.writeError) {
        config.value.leased = takeWriteLease(fd);
        struct statfs fileSystem {};
        if (::fstatfs(fd, &fileSystem) == 0) {
            config.value.fileSystem = fileSystem;
        }
        config.value.leaseKeepsOutOnlyThisMachine = config.value.leased &&
                                                    config.value.fileSystem &&
                                                    isNetworkFileSystem(*config.value.fileSystem);
    }
    // Runs queue on the folder's lock; this one is for other tools, and one
    // that keeps it must not hold every run up for ever.
    if (lockWithin(fd, configLockPatience) == LockOutcome::heldElsewhere) {
        Error held{"lock " + path +
                   ": another program holds a lock on the file; nothing was written"};
        return {{}, std::move(held)};
    }
    return config;
}

Result<ConfigRead> readCurrentConfig(ConfigFile& config, bool boundLines) {
    const int fd = config.fd.get();
    if (config.hasBeenRead && ::lseek(fd, 0, SEEK_SET) != 0) {
        return {{}, fileError("read", config.path, errno)};
    }
    // Under a lease that keeps every program out, the file stays as the
    // first read finds it. The state taken at the open, just before the
    // lease, then sizes that read, which reads on past a size that moved in
    // between, and the size is the one read. isChangedSince needs no state
    // while the lease holds; times that moved in between only make a broken
    // lease's check see a change.
    const bool fromOpen =
        !config.hasBeenRead && config.leased && !config.leaseKeepsOutOnlyThisMachine;
    struct stat status = config.opened;
    if (!fromOpen && ::fstat(fd, &status) != 0) {
        return {{}, fileError("read", config.path, errno)};
    }
    config.hasBeenRead = true;
    Result<ReadBytes> content = readBoundedBytes(fd, config.path, maxFileSize, boundLines, &status);
    if (content.error) {
        return {{}, std::move(content.error)};
    }
    const off_t size = fromOpen ? static_cast<off_t>(content.value.view().size()) : status.st_size;
    return {{std::move(content.value), S_ISREG(status.st_mode), size,
             static_cast<off_t>(status.st_blocks) * 512, status.st_mtim, status.st_ctim},
            std::nullopt};
}

Result<bool> isChangedSince(const ConfigFile& config, const ConfigRead& read) {
    if (config.leased && !config.leaseKeepsOutOnlyThisMachine && holdsWriteLease(config.fd.get())) {
        return {false, std::nullopt};
    }
    struct stat now {};
    if (::fstat(config.fd.get(), &now) != 0) {
        return {{}, fileError("read", config.path, errno)};
    }
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return {read.regular && (!S_ISREG(now.st_mode) || read.size != now.st_size ||
                             !same(read.modified, now.st_mtim) || !same(read.changed, now.st_ctim)),
            std::nullopt};
}

Result<WriteOutcome> writeNewConfig(ConfigFile& config, const LayoutEdit& edit,
                                    const ConfigRead& read) {
    if (config.writeError) {
        return {{}, config.writeError};
    }
    const std::string_view text = editedText(edit, read.content.view());
    const NewContent content{text.substr(0, edit.first), edit.window, text.substr(edit.end)};
    // The next run reads no more than the bound, and would stop there.
    if (content.head.size() + content.window.size() + content.tail.size() > maxFileSize) {
        return {{}, fileError("write", config.path, EFBIG)};
    }
    const std::optional<std::size_t> oldSize =
        read.regular ? std::optional(static_cast<std::size_t>(read.size)) : std::nullopt;
    const WritePlan plan = planWrite(content, {read.content.view(), oldSize});

    const SignalBlock signalsWait;
    Result<WriteOutcome> outcome = carryOut(config, plan, read);
    // A request past a file size limit raises SIGXFSZ as it fails with
    // EFBIG; a write that went in whole raised none.
    if (outcome.error || outcome.value != WriteOutcome::written) {
        SignalBlock::dropFileSizeSignal();
    }
    return outcome;
}
