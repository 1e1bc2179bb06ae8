#include "config_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>

#include "directory_lock.h"
#include "file_io.h"
#include "file_system.h"
#include "line_reader.h"
#include "signal_block.h"
#include "space_check.h"
#include "write_lease.h"

namespace {

constexpr std::chrono::seconds configLockPatience{3};

// The part of `newContent` that differs from `oldContent`, the bytes the file
// holds now: [first, end). Empty when nothing differs.
struct ChangedRange {
    std::size_t first = 0;
    std::size_t end = 0;
};

ChangedRange changedRange(std::string_view newContent, std::string_view oldContent) {
    // memcmp over blocks first: the configuration can be tens of megabytes
    // (BENCHMARKS.md, "Changes made to the program for speed").
    constexpr std::size_t block = 4096;
    const std::size_t common = std::min(newContent.size(), oldContent.size());
    std::size_t first = 0;
    while (first + block <= common &&
           std::memcmp(newContent.data() + first, oldContent.data() + first, block) == 0) {
        first += block;
    }
    while (first < common && newContent[first] == oldContent[first]) {
        ++first;
    }
    std::size_t end = newContent.size();
    // Past a change of length every byte moves, so only equal lengths share
    // an end that need not be written.
    if (newContent.size() == oldContent.size()) {
        while (end >= first + block && std::memcmp(newContent.data() + end - block,
                                                   oldContent.data() + end - block, block) == 0) {
            end -= block;
        }
        while (end > first && newContent[end - 1] == oldContent[end - 1]) {
            --end;
        }
    }
    return {first, std::max(first, end)};
}

// Puts back the old bytes over the `written` bytes that went in at `first`,
// and cuts a file that grew past its old size back to it. Only those bytes
// are written: on a full disk, writing more could need space the failed
// write did not have.
std::optional<Error> restore(const ConfigFile& config, const ConfigRead& read, std::size_t first,
                             std::size_t written) {
    const std::string_view oldContent = read.content;
    const std::size_t end = first + written;
    if (first < oldContent.size()) {
        const std::size_t oldEnd = std::min(end, oldContent.size());
        std::size_t restored = 0;
        if (std::optional<Error> failure =
                writeAllAt(config.fd.get(), oldContent.substr(first, oldEnd - first),
                           static_cast<off_t>(first), config.path, restored)) {
            return failure;
        }
    }
    if (read.regular && end > static_cast<std::size_t>(read.size)) {
        return cutTo(config.fd.get(), static_cast<std::size_t>(read.size), config.path);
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

// Flushes the whole write of [first, end) to the server; when the flush
// fails, puts the old bytes back, flushes them too and returns the error.
std::optional<Error> flushOrPutBack(const ConfigFile& config, const ConfigRead& read,
                                    std::size_t first, std::size_t end) {
    const int fd = config.fd.get();
    std::optional<Error> lost = flushData(fd, config.path);
    if (!lost) {
        return std::nullopt;
    }
    // After a cut the old tail is gone too, so all of it goes back.
    const std::size_t restoreEnd = std::max(end, read.content.size());
    std::optional<Error> notBack = restore(config, read, first, restoreEnd - first);
    if (!notBack) {
        notBack = flushData(fd, config.path);
    }
    return notBack ? notPutBack(*lost, *notBack) : *lost;
}

// Whether `path` still leads to the file open for the run, whose state is
// `open`. Another program may have renamed a new file over it (an editor
// saving) or removed it, which the lease does not keep out. On a network
// file system a removed file that is still open is renamed aside, so it is
// told by its inode.
bool leadsTo(const std::string& path, const struct stat& open) {
    struct stat atPath {};
    return open.st_nlink > 0 && ::stat(path.c_str(), &atPath) == 0 &&
           atPath.st_dev == open.st_dev && atPath.st_ino == open.st_ino;
}

// Whether the path no longer leads to the file that [range) was written to.
// Then lets go of that file and its folder's lock. The file may still have
// another name (an editor's backup): it then gets its old bytes back. The
// config itself is not at stake there, so that restore's failure is of no
// account.
bool letGoIfReplaced(ConfigFile& config, const ConfigRead& read, ChangedRange range) {
    struct stat written {};
    if (::fstat(config.fd.get(), &written) != 0 || leadsTo(config.path, written)) {
        return false;
    }
    if (written.st_nlink > 0) {
        const std::size_t restoreEnd = std::max(range.end, read.content.size());
        (void)restore(config, read, range.first, restoreEnd - range.first);
    }
    config.fd = FileDescriptor();
    config.directoryLock = FileDescriptor();
    return true;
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
    if (opened.value.directory) {
        return {{}, fileError("read", path, EISDIR)};
    }
    // Where a link of the path changed after the folder was locked, the lock
    // is another file's, queues this run with no other, and is let go of.
    if (isLockOf(directoryLock, opened.value.device, opened.value.inode)) {
        config.value.directoryLock = std::move(directoryLock.fd);
    }
    config.value.fd = std::move(opened.value.fd);
    const int fd = config.value.fd.get();
    // A file that cannot be written is only read; no lease keeps it.
    if (opened.value.regular && !config.value.writeError) {
        config.value.leased = takeWriteLease(fd);
        struct statfs fileSystem {};
        config.value.leaseKeepsOutOnlyThisMachine = config.value.leased &&
                                                    ::fstatfs(fd, &fileSystem) == 0 &&
                                                    isNetworkFileSystem(fileSystem);
    }
    // Runs queue on the folder's lock; this one is for other tools, and one
    // that keeps it must not hold every run up for ever.
    if (lockWithin(fd, configLockPatience) == LockOutcome::heldElsewhere) {
        return {{},
                Error{"lock " + path +
                      ": another program holds a lock on the file; "
                      "nothing was written"}};
    }
    return config;
}

Result<ConfigRead> readCurrentConfig(ConfigFile& config, bool boundLines) {
    const int fd = config.fd.get();
    if (config.hasBeenRead && ::lseek(fd, 0, SEEK_SET) != 0) {
        return {{}, fileError("read", config.path, errno)};
    }
    config.hasBeenRead = true;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return {{}, fileError("read", config.path, errno)};
    }
    Result<std::string> content = readBoundedText(fd, config.path, maxFileSize, boundLines);
    if (content.error) {
        return {{}, std::move(content.error)};
    }
    return {{std::move(content.value), S_ISREG(status.st_mode), status.st_size, status.st_mtim,
             status.st_ctim},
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

Result<WriteOutcome> writeNewConfig(ConfigFile& config, std::string newContent,
                                    const ConfigRead& read) {
    if (config.writeError) {
        return {{}, config.writeError};
    }
    // The next run reads no more than the bound, and would stop there.
    if (newContent.size() > maxFileSize) {
        return {{}, fileError("write", config.path, EFBIG)};
    }
    const std::string_view oldContent = read.content;
    const off_t oldSize = read.regular ? read.size : -1;
    const std::size_t length = newContent.size();
    const bool shrinks = oldSize > static_cast<off_t>(length);
    if (shrinks) {
        newContent.append(static_cast<std::size_t>(oldSize) - length, '\n');
    }
    // Bytes already in place are not written again: the less one write
    // spans, the less a run killed during it can leave half done. Where
    // nothing differs, or the file is not the one that was read, all of it
    // is written, so that the file is still rewritten.
    ChangedRange range{0, newContent.size()};
    if (oldSize == static_cast<off_t>(oldContent.size())) {
        range = changedRange(newContent, oldContent);
        if (range.first == range.end) {
            range = {0, newContent.size()};
        }
    }
    const std::string_view changed =
        std::string_view(newContent).substr(range.first, range.end - range.first);
    const int fd = config.fd.get();

    const SignalBlock signalsWait;
    struct statfs fileSystem {};
    const bool knownFileSystem = read.regular && ::fstatfs(fd, &fileSystem) == 0;
    if (knownFileSystem) {
        const std::size_t restoreLength = range.first < oldContent.size()
                                              ? std::min(range.end, oldContent.size()) - range.first
                                              : 0;
        const PlannedWrite write{static_cast<off_t>(range.first), changed.size(), restoreLength,
                                 oldSize};
        if (std::optional<Error> noSpace = makeSpaceForWrite(fd, fileSystem, write, config.path)) {
            return {{}, noSpace};
        }
    }
    std::size_t written = 0;
    std::optional<Error> failure =
        writeAllAt(fd, changed, static_cast<off_t>(range.first), config.path, written);
    if (!failure && shrinks) {
        failure = cutTo(fd, length, config.path);
    }
    if (failure) {
        if (const std::optional<Error> lost = restore(config, read, range.first, written)) {
            return {{}, notPutBack(*failure, *lost)};
        }
        return {{}, failure};
    }
    // A server that refuses the write says so when the data is flushed; the
    // close would say it too, when the old bytes can no longer be put back.
    if (knownFileSystem && isNetworkFileSystem(fileSystem)) {
        if (std::optional<Error> lost = flushOrPutBack(config, read, range.first, range.end)) {
            return {{}, lost};
        }
    }
    if (letGoIfReplaced(config, read, range)) {
        return {WriteOutcome::replaced, std::nullopt};
    }
    return {WriteOutcome::written, closeWritten(config.fd, config.path)};
}
