#include "write_lease.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>

#include "lexical_path.h"

namespace {

long long monotonicMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

FileDescriptor lockDirectoryOf(const std::string& path) {
    const std::string directory = directoryPart(path);
    int fd = -1;
    do {
        fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return {};
    }
    FileDescriptor locked(fd);
    int status = 0;
    do {
        status = ::flock(fd, LOCK_EX);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        return {};
    }
    return locked;
}

bool takeWriteLease(int fd) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGIO, &ignore, nullptr);

    // A desktop reading the file, or an editor writing it, has it open for
    // microseconds to a few milliseconds: short sleeps catch the moment it
    // closes without holding the run up for long.
    constexpr long long retryMicroseconds = 100000;
    constexpr timespec pause{0, 500000};
    const long long deadline = monotonicMicroseconds() + retryMicroseconds;
    for (;;) {
        if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
            return true;
        }
        if (errno != EAGAIN && errno != EINTR) {
            return false;
        }
        if (monotonicMicroseconds() >= deadline) {
            return false;
        }
        ::nanosleep(&pause, nullptr);
    }
}

bool holdsWriteLease(int fd) {
    // While a break is pending, or once the kernel has ended it, the lease
    // reads as the type it is being broken to.
    return ::fcntl(fd, F_GETLEASE) == F_WRLCK;
}
