#include "signal_block.h"

#include <errno.h>
#include <time.h>

#include <initializer_list>

SignalBlock::SignalBlock() {
    // Everything that can be blocked, except the signals a fault of the
    // process itself raises, since blocking those would hide the fault.
    // Signals 32 and 33, the first two of the kernel's real-time range, are
    // the C library's own (thread cancellation and set*id across threads):
    // it leaves them out of a filled set and refuses to block them, and they
    // stay out here too.
    sigset_t blocked;
    ::sigfillset(&blocked);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
        ::sigdelset(&blocked, fault);
    }
    ::sigprocmask(SIG_BLOCK, &blocked, &previousMask_);
}

SignalBlock::~SignalBlock() {
    ::sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
}

void SignalBlock::dropFileSizeSignal() {
    sigset_t fileSize;
    ::sigemptyset(&fileSize);
    ::sigaddset(&fileSize, SIGXFSZ);
    constexpr timespec now{0, 0};
    while (::sigtimedwait(&fileSize, nullptr, &now) < 0 && errno == EINTR) {
    }
}
