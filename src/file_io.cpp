#include "file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FileDescriptor openFile(const std::string& path, int flags, mode_t mode) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return FileDescriptor(fd);
}

int writeAllAt(int fd, std::string_view bytes, off_t offset, std::size_t& written) {
    std::size_t& done = written;
    done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                       offset + static_cast<off_t>(done));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (count == 0) {
            return EIO;
        }
        done += static_cast<std::size_t>(count);
    }
    return 0;
}

int lockExclusive(int fd) {
    int status = 0;
    do {
        status = ::flock(fd, LOCK_EX);
    } while (status < 0 && errno == EINTR);
    return status < 0 ? errno : 0;
}
