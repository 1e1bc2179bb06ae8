// Keeps signals from ending the run while the configuration file is half
// rewritten.
#ifndef KBCYCLE_SIGNAL_BLOCK_H_
#define KBCYCLE_SIGNAL_BLOCK_H_

#include <signal.h>

// While it lives, the signals that end a process by default and can be
// caught (SIGTERM, SIGINT, SIGHUP and the like) are blocked, SIGXFSZ among
// them, so that a file size limit fails the write with EFBIG instead of
// ending the process half way. A signal that arrives meanwhile waits, and
// ends the process as usual once the block is lifted, with the file whole;
// only the SIGXFSZ of a write that failed is dropped first.
class SignalBlock {
public:
    SignalBlock();
    ~SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;
    SignalBlock(SignalBlock&&) = delete;
    SignalBlock& operator=(SignalBlock&&) = delete;

    // Drops a pending SIGXFSZ: the one a write, cut or reservation past the
    // file size limit raised as it failed with EFBIG, which the run reports
    // as an error instead.
    static void dropFileSizeSignal();

private:
    sigset_t previousMask_{};
};

#endif  // KBCYCLE_SIGNAL_BLOCK_H_
