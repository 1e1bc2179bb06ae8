// Owns one file descriptor and closes it on every path out of its scope.
#ifndef KBCYCLE_FILE_DESCRIPTOR_H_
#define KBCYCLE_FILE_DESCRIPTOR_H_

#include <errno.h>
#include <unistd.h>

#include <utility>

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            closeIfOpen();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { closeIfOpen(); }

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }

    // Closes the descriptor now, for a caller to whom the close's error
    // matters: 0, or the error number of the failed close. The descriptor is
    // closed either way, even by an interrupted close, so that is not tried
    // again.
    int close() {
        const int fd = std::exchange(fd_, -1);
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    // An error from close is ignored here: where it matters, the caller
    // closes the descriptor with close().
    void closeIfOpen() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int fd_ = -1;
};

#endif  // KBCYCLE_FILE_DESCRIPTOR_H_
