// System calls made again when a signal interrupts them.
#ifndef KBCYCLE_INTERRUPT_RETRY_H_
#define KBCYCLE_INTERRUPT_RETRY_H_

#include <errno.h>

// Makes `call`, a system call that returns -1 and sets errno on failure, for
// as long as it fails with EINTR, and returns its result. The program
// installs no signal handler, so this is rare: without one, a stop and
// continue (Ctrl-Z, a debugger) interrupts only the few waiting calls that
// signal(7) lists (nanosleep among them; open, read, write and flock are
// not). The retry keeps a call from failing the run wherever a handler is
// in place after all.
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
