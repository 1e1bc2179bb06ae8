// Runs ended from outside: killed at random moments, and sent termination
// signals at the write.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// A run killed at a random moment while others wait for the lock. A kill
// after a shorter new content is in but before the file is cut leaves the
// new content followed by the empty lines that filled the old length; that
// window is counted and printed. Anything else must be a whole content.
TEST(ProgramFault, KilledRunsLeaveAWholeContent) {
    ScratchDir dir;
    // Names of different lengths, so that steps both grow and shrink the file.
    const std::vector<std::string> names = {"us", "de-nodeadkeys", "fr"};
    std::string text = "# desktop input settings\ninput {\n    kb_layout = @NAME@ # main\n";
    for (int i = 0; text.size() < 3000; ++i) {
        text += "    setting_" + std::to_string(i) + " = value " + std::to_string(i) + "\n";
    }
    text += "}\n";
    std::vector<std::string> wholeContents;
    for (const std::string& name : names) {
        wholeContents.push_back(withName(text, "@NAME@", name));
    }
    const std::string config = dir / "inputs.conf";
    writeFile(config, wholeContents[0]);
    writeFile(dir / "kb_layouts.txt", "us\nde-nodeadkeys\nfr\n");
    const Invocation invocation{.argv = {dir / "kbcycle"}, .workingDirectory = "/"};

    // Kill times are drawn up to `spread`, which follows the length of a
    // run: shorter when the victim had already finished, longer when it was
    // killed, so that most kills fall inside a run however fast the machine.
    ASSERT_EQ(runProgram(invocation).exitStatus, 0);
    double spread = 2000;  // microseconds
    std::mt19937 random(20261220);
    constexpr std::size_t runsPerRound = 4;
    int rounds = 0;
    int killed = 0;
    int whole = 0;
    int leftFilled = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (; rounds < 400 && Clock::now() < deadline; ++rounds) {
        // The delay counts from the victim's start; the runs started before
        // it are running or waiting for the lock, those after it start then.
        std::vector<StartedRun> started;
        const auto victim = static_cast<std::size_t>(random() % runsPerRound);
        for (std::size_t i = 0; i <= victim; ++i) {
            started.push_back(startProgram(invocation));
        }
        const auto delay = std::uniform_real_distribution<double>(0, spread)(random);
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(delay)));
        ::kill(started[victim].pid, SIGKILL);
        while (started.size() < runsPerRound) {
            started.push_back(startProgram(invocation));
        }
        for (std::size_t i = 0; i < started.size(); ++i) {
            const ProgramRun run = finishProgram(started[i]);
            if (i == victim) {
                const bool killedPartWay = run.exitStatus == -1;
                killed += killedPartWay ? 1 : 0;
                spread = std::clamp(spread * (killedPartWay ? 1.05 : 0.9), 50.0, 50000.0);
            } else {
                EXPECT_EQ(run.exitStatus, 0) << "round " << rounds;
                EXPECT_EQ(run.out, "") << "round " << rounds;
            }
        }

        const std::string after = readFile(config);
        if (std::find(wholeContents.begin(), wholeContents.end(), after) != wholeContents.end()) {
            ++whole;
            continue;
        }
        // Later runs carry the empty lines along.
        bool filled = false;
        for (const std::string& prefix : wholeContents) {
            filled = filled || (after.size() > prefix.size() && after.starts_with(prefix) &&
                                after.find_first_not_of('\n', prefix.size()) == std::string::npos);
        }
        ASSERT_TRUE(filled) << "round " << rounds << ": the file is neither a whole content nor a "
                            << "whole content followed by empty lines (" << after.size()
                            << " bytes)";
        ++leftFilled;
        writeFile(config, wholeContents[0]);
    }
    std::cout << "[ measured ] " << rounds << " rounds, " << killed
              << " runs killed before they ended, " << whole << " whole afterwards, " << leftFilled
              << " with empty lines left after the new content\n";
    RecordProperty("rounds", rounds);
    RecordProperty("killed", killed);
    RecordProperty("left_filled", leftFilled);
    EXPECT_EQ(whole + leftFilled, rounds);
    // Most kill times fall inside a run; if none did, nothing was tested.
    EXPECT_GT(killed, rounds / 10);
}

// SIGTERM, SIGINT and SIGHUP that arrive during the write end the run only
// once the file is whole: here they arrive as the write starts, on a config
// large enough that the write spans many pages and shrinks the file.
TEST(ProgramFault, TerminationSignalsWaitUntilTheFileIsWhole) {
    if (!haveStrace()) {
        GTEST_SKIP() << "strace is not installed; it sends the signals at the write";
    }
    std::string text = "kb_layout = @NAME@ # main\n";
    for (int i = 0; text.size() < (std::size_t{1} << 20); ++i) {
        text += "setting_" + std::to_string(i) + " = value\n";
    }
    const std::string before = withName(text, "@NAME@", "de-nodeadkeys");
    const std::string after = withName(text, "@NAME@", "us");
    for (const std::string signal : {"SIGTERM", "SIGINT", "SIGHUP"}) {
        ScratchDir dir;
        const std::string config = dir / "inputs.conf";
        writeFile(config, before);
        writeFile(dir / "kb_layouts.txt", "de-nodeadkeys\nus\n");
        const ProgramRun run = runProgram(
            underStrace(dir, config, {"-P", "@", "-e", "inject=pwrite64:signal=" + signal}));
        EXPECT_EQ(run.exitStatus, -1) << signal << ": the signal must still end the run";
        const std::string content = readFile(config);
        EXPECT_TRUE(content == after)
            << signal << ": the file is not the whole new content (" << content.size() << " bytes, "
            << after.size() << " expected)";
    }
}

}  // namespace
