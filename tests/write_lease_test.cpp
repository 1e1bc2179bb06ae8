#include "write_lease.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "file_descriptor.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

int openConfig(const std::string& path, int flags) {
    return ::open(path.c_str(), flags | O_CLOEXEC);
}

// Another program's open waits for the holder, and one with O_NONBLOCK fails
// at once; the holder's own cut keeps the lease, and the close ends it.
TEST(WriteLease, KeepsOtherOpensOutUntilTheClose) {
    ScratchDir dir;
    if (!grantsWriteLeases(dir)) {
        GTEST_SKIP() << "the scratch file system grants no lease";
    }
    const std::string config = dir / "inputs.conf";
    writeFile(config, "kb_layout = us\n");
    FileDescriptor held(openConfig(config, O_RDWR));
    ASSERT_TRUE(held.isOpen());
    ASSERT_TRUE(takeWriteLease(held.get()));
    EXPECT_TRUE(holdsWriteLease(held.get()));
    ASSERT_EQ(::ftruncate(held.get(), 3), 0);
    EXPECT_TRUE(holdsWriteLease(held.get())) << "the holder's own cut broke its lease";

    EXPECT_EQ(openConfig(config, O_RDONLY | O_NONBLOCK), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    // That open has asked for the lease back, which the holder now sees.
    EXPECT_FALSE(holdsWriteLease(held.get()));

    const auto start = Clock::now();
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held = FileDescriptor();
    });
    const FileDescriptor waited(openConfig(config, O_RDONLY));
    const auto waitedFor = Clock::now() - start;
    release.join();
    EXPECT_TRUE(waited.isOpen());
    EXPECT_GE(waitedFor, std::chrono::milliseconds(90)) << "the open did not wait for the holder";
}

// A lease is refused while any other descriptor of the file is open: asked
// again for a bounded time, it is taken as soon as that descriptor closes,
// and given up when it does not.
TEST(WriteLease, IsAskedForAgainForAShortBoundedTime) {
    ScratchDir dir;
    if (!grantsWriteLeases(dir)) {
        GTEST_SKIP() << "the scratch file system grants no lease";
    }
    const std::string config = dir / "inputs.conf";
    writeFile(config, "kb_layout = us\n");
    {
        FileDescriptor reader(openConfig(config, O_RDONLY));
        const FileDescriptor run(openConfig(config, O_RDWR));
        std::thread close([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            reader = FileDescriptor();
        });
        const bool leased = takeWriteLease(run.get());
        close.join();
        EXPECT_TRUE(leased) << "the lease was not taken once the reader closed";
    }
    const FileDescriptor stays(openConfig(config, O_RDONLY));
    const FileDescriptor run(openConfig(config, O_RDWR));
    const auto start = Clock::now();
    EXPECT_FALSE(takeWriteLease(run.get()));
    const auto tried = Clock::now() - start;
    EXPECT_GE(tried, std::chrono::milliseconds(90));
    EXPECT_LT(tried, std::chrono::milliseconds(1000));
    EXPECT_FALSE(holdsWriteLease(run.get()));
}

}  // namespace
