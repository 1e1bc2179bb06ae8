#include "file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "interrupt_retry.h"

Result<FileDescriptor> openFile(const std::string& path, int flags) {
    const int fd = retryOnInterrupt([&] { return ::open(path.c_str(), flags | O_CLOEXEC); });
    if (fd < 0) {
        return {{}, fileError("open", path, errno)};
    }
    return {FileDescriptor(fd), std::nullopt};
}

namespace {

// Why a file of this type cannot be read as lines, or null when it can.
const char* unusableType(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "is a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "is a socket";
    }
    if (S_ISBLK(mode)) {
        return "is a block device";
    }
    return nullptr;
}

Error unusableTypeError(const std::string& path, const char* reason) {
    return Error{"open " + path + ": " + reason};
}

}  // namespace

Result<OpenedFile> openUsable(const std::string& path, int flags) {
    // Without O_NONBLOCK, the open of a FIFO would wait for a writer. An open
    // that another program's lease holds up fails the same way; a regular
    // file is then opened again, waiting for that program to let go of it.
    Result<FileDescriptor> opened = openFile(path, flags | O_NONBLOCK);
    struct stat status {};
    if (opened.error && opened.error->errnum == EWOULDBLOCK && ::stat(path.c_str(), &status) == 0 &&
        S_ISREG(status.st_mode)) {
        opened = openFile(path, flags);
    }
    if (opened.error) {
        // A socket cannot be opened at all; say what it is.
        if (opened.error->errnum == ENXIO && ::stat(path.c_str(), &status) == 0 &&
            unusableType(status.st_mode) != nullptr) {
            return {{}, unusableTypeError(path, unusableType(status.st_mode))};
        }
        return {{}, std::move(opened.error)};
    }
    const int fd = opened.value.get();
    if (::fstat(fd, &status) != 0) {
        return {{}, fileError("open", path, errno)};
    }
    if (const char* reason = unusableType(status.st_mode); reason != nullptr) {
        return {{}, unusableTypeError(path, reason)};
    }
    // A character device reads and writes as usual again.
    if (!S_ISREG(status.st_mode) && ::fcntl(fd, F_SETFL, 0) != 0) {
        return {{}, fileError("open", path, errno)};
    }
    return {{std::move(opened.value), status}, std::nullopt};
}

LockOutcome lockIfFree(int fd) {
    if (retryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
        return LockOutcome::locked;
    }
    return errno == EWOULDBLOCK ? LockOutcome::heldElsewhere : LockOutcome::unsupported;
}

LockOutcome lockWithin(int fd, std::chrono::milliseconds patience) {
    constexpr timespec pause{0, 1000000};
    LockOutcome outcome = lockIfFree(fd);
    if (outcome != LockOutcome::heldElsewhere) {
        return outcome;
    }
    // The clock is read only once the lock is refused: its first read in a
    // process faults the kernel's time page in.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        ::nanosleep(&pause, nullptr);
        outcome = lockIfFree(fd);
        if (outcome != LockOutcome::heldElsewhere || std::chrono::steady_clock::now() >= deadline) {
            return outcome;
        }
    }
}

std::optional<Error> writeAllAt(int fd, std::string_view bytes, off_t offset,
                                const std::string& path, std::size_t& written) {
    written = 0;
    while (written < bytes.size()) {
        const ssize_t count = retryOnInterrupt([&] {
            return ::pwrite(fd, bytes.data() + written, bytes.size() - written,
                            offset + static_cast<off_t>(written));
        });
        if (count <= 0) {
            return fileError("write", path, count < 0 ? errno : EIO);
        }
        written += static_cast<std::size_t>(count);
    }
    return std::nullopt;
}

std::optional<Error> cutTo(int fd, std::size_t length, const std::string& path) {
    if (retryOnInterrupt([&] { return ::ftruncate(fd, static_cast<off_t>(length)); }) != 0) {
        return fileError("write", path, errno);
    }
    return std::nullopt;
}

std::optional<Error> flushData(int fd, const std::string& path) {
    if (retryOnInterrupt([&] { return ::fdatasync(fd); }) != 0) {
        return fileError("write", path, errno);
    }
    return std::nullopt;
}

std::optional<Error> closeWritten(FileDescriptor& file, const std::string& path) {
    // An interrupted close has closed the descriptor all the same. Every
    // byte went in before it (and, on a network file system, was flushed),
    // so a failing close no longer undoes the step.
    const int closeErrno = file.close();
    if (closeErrno != 0 && closeErrno != EINTR) {
        Error error = fileError("close", path, closeErrno);
        error.text += "; the file holds the new content";
        error.fileChanged = true;
        return error;
    }
    return std::nullopt;
}
