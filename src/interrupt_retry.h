// System calls made again when a signal interrupts them.
#ifndef KBCYCLE_INTERRUPT_RETRY_H_
#define KBCYCLE_INTERRUPT_RETRY_H_

#include <errno.h>

// Makes `call`, a system call that returns -1 and sets errno on failure, for
// as long as it fails with EINTR, and returns its result. A stop and continue
// of the process (Ctrl-Z, a debugger) interrupts a waiting call without any
// handler being installed.
template <typename Call>
auto retryOnInterrupt(Call call) {
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) {
            return result;
        }
    }
}

#endif  // KBCYCLE_INTERRUPT_RETRY_H_
