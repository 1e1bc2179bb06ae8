// Owns one file descriptor and closes it on every path out of its scope.
#ifndef KBCYCLE_FILE_DESCRIPTOR_H_
#define KBCYCLE_FILE_DESCRIPTOR_H_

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

    // Hands the descriptor over to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }

private:
    // An error from close is ignored here: where it matters, the caller
    // closes the released descriptor itself.
    void closeIfOpen() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int fd_ = -1;
};

#endif  // KBCYCLE_FILE_DESCRIPTOR_H_
