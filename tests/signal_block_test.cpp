#include "signal_block.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace {

// The calling thread's blocked signals as the kernel holds them, which is
// what a signal meets, whatever the C library shows of the mask.
std::uint64_t kernelBlockedSignals() {
    std::ifstream status("/proc/thread-self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigBlk:")) {
            return std::stoull(line.substr(7), nullptr, 16);
        }
    }
    ADD_FAILURE() << "no SigBlk line in /proc/thread-self/status";
    return 0;
}

bool has(std::uint64_t set, int signal) {
    return (set >> (signal - 1) & 1) != 0;
}

std::uint64_t kernelPendingSignals() {
    std::ifstream status("/proc/thread-self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigPnd:")) {
            return std::stoull(line.substr(7), nullptr, 16);
        }
    }
    ADD_FAILURE() << "no SigPnd line in /proc/thread-self/status";
    return 0;
}

// The signals that end a process wait, the file size limit's among them;
// the faults of the process itself and the C library's own signals 32 and
// 33 do not, and the old mask comes back.
TEST(SignalBlock, BlocksTheEndingSignalsOnly) {
    const std::uint64_t before = kernelBlockedSignals();
    {
        const SignalBlock block;
        const std::uint64_t blocked = kernelBlockedSignals();
        for (const int signal :
             {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGIO, SIGXFSZ}) {
            EXPECT_TRUE(has(blocked, signal)) << "signal " << signal;
        }
        for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, 32, 33}) {
            EXPECT_FALSE(has(blocked, signal)) << "signal " << signal;
        }
    }
    EXPECT_EQ(kernelBlockedSignals(), before);
}

// The SIGXFSZ of a failed write is dropped before the block is lifted, where
// it would end the process (its default action); other waiting signals stay.
TEST(SignalBlock, DropsTheFileSizeSignalOnly) {
    const std::uint64_t before = kernelBlockedSignals();
    {
        const SignalBlock block;
        ASSERT_EQ(::raise(SIGXFSZ), 0);
        ASSERT_EQ(::raise(SIGUSR2), 0);
        ASSERT_TRUE(has(kernelPendingSignals(), SIGXFSZ));
        SignalBlock::dropFileSizeSignal();
        EXPECT_FALSE(has(kernelPendingSignals(), SIGXFSZ));
        EXPECT_TRUE(has(kernelPendingSignals(), SIGUSR2));
        // Nothing pending: returns at once.
        SignalBlock::dropFileSizeSignal();
        // SIGUSR2 would end the test process once the block is lifted.
        sigset_t usr2;
        ::sigemptyset(&usr2);
        ::sigaddset(&usr2, SIGUSR2);
        ASSERT_EQ(::sigtimedwait(&usr2, nullptr, nullptr), SIGUSR2);
    }
    EXPECT_EQ(kernelBlockedSignals(), before);
}

}  // namespace
