#include "write_lease.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <optional>

bool takeWriteLease(int fd) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGIO, &ignore, nullptr);

    // A desktop reading the file, or an editor writing it, has it open for
    // microseconds to a few milliseconds: short sleeps catch the moment it
    // closes without holding the run up for long.
    // The clock is read only once the lease is refused: its first read in a
    // process faults the kernel's time page in.
    constexpr timespec pause{0, 500000};
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (;;) {
        if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
            return true;
        }
        if (errno != EAGAIN && errno != EINTR) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!deadline) {
            deadline = now + std::chrono::milliseconds(100);
        } else if (now >= *deadline) {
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
