#include "signal_block.h"

#include <initializer_list>

SignalBlock::SignalBlock() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &previousFileSizeAction_);

    // Everything that can be blocked, except the signals a fault of the
    // process itself raises, since blocking those would hide the fault, and
    // SIGXFSZ, which would wait while blocked instead of being dropped.
    // Signals 32 and 33, the first two of the kernel's real-time range, are
    // the C library's own (thread cancellation and set*id across threads):
    // it leaves them out of a filled set and refuses to block them, and they
    // stay out here too.
    sigset_t blocked;
    ::sigfillset(&blocked);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS, SIGXFSZ}) {
        ::sigdelset(&blocked, fault);
    }
    ::sigprocmask(SIG_BLOCK, &blocked, &previousMask_);
}

SignalBlock::~SignalBlock() {
    // The ignored SIGXFSZ of a failed write is discarded, not kept pending,
    // so putting the old action back cannot end the run.
    ::sigaction(SIGXFSZ, &previousFileSizeAction_, nullptr);
    ::sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
}
