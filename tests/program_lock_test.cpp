// Whole-program tests of the locks a run waits for: another program's lock
// holds a run up for a bounded time, never for ever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "file_descriptor.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string configText = "input {\n    kb_layout = us # main\n}\n";

// Another program that keeps a lock on the config itself (`flock desk.conf
// sleep 60`) makes a run give up after a few seconds, with status 1, one
// line that says so, and the file as it was; a run after it lets go takes
// its step.
TEST(ProgramLock, AConfigLockedByAnotherProgramFailsTheRunAfterAFewSeconds) {
    ScratchDir dir;
    const std::string config = dir / "inputs.conf";
    writeFile(config, configText);
    writeFile(dir / "kb_layouts.txt", "us\nde\n");
    FileDescriptor holder(::open(config.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);

    const auto start = Clock::now();
    const ProgramRun refused =
        runProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/", .hangGuardSeconds = 20});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::cout << "[ measured ] gave up on a config locked elsewhere after " << took.count()
              << " ms\n";
    EXPECT_EQ(refused.exitStatus, 1) << "the run did not end by itself: " << refused.out;
    EXPECT_EQ(refused.out, "Error cycling keyboard layout: lock " + config +
                               ": another program holds a lock on the file; nothing was written\n");
    EXPECT_EQ(readFile(config), configText);
    EXPECT_GE(took, std::chrono::milliseconds(2900)) << "the run did not wait for the lock";
    EXPECT_LT(took, std::chrono::milliseconds(10000));

    // A holder that lets go while the run waits lets it take its step.
    const StartedRun waiting =
        startProgram({.argv = {dir / "kbcycle"}, .workingDirectory = "/", .hangGuardSeconds = 20});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder = FileDescriptor();
    const ProgramRun stepped = finishProgram(waiting);
    EXPECT_EQ(stepped.exitStatus, 0) << stepped.out;
    EXPECT_EQ(stepped.out, "");
    EXPECT_EQ(readFile(config), "input {\n    kb_layout = de # main\n}\n");
}

}  // namespace
