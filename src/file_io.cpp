#include "file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

Result<FileDescriptor> openFile(const std::string& path, int flags) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return {{}, fileError("open", path, errno)};
    }
    return {FileDescriptor(fd), std::nullopt};
}

void lockIfSupported(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

std::optional<Error> writeAllAt(int fd, std::string_view bytes, off_t offset,
                                const std::string& path, std::size_t& written) {
    written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::pwrite(fd, bytes.data() + written, bytes.size() - written,
                                       offset + static_cast<off_t>(written));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return fileError("write", path, count < 0 ? errno : EIO);
        }
        written += static_cast<std::size_t>(count);
    }
    return std::nullopt;
}

std::optional<Error> cutTo(int fd, std::size_t length, const std::string& path) {
    int status = 0;
    do {
        status = ::ftruncate(fd, static_cast<off_t>(length));
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        return fileError("write", path, errno);
    }
    return std::nullopt;
}

std::optional<Error> closeWritten(FileDescriptor& file, const std::string& path) {
    // An interrupted close has closed the descriptor all the same.
    if (::close(file.release()) != 0 && errno != EINTR) {
        return fileError("write", path, errno);
    }
    return std::nullopt;
}
