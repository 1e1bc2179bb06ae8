#include "line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

std::vector<std::string> splitAll(std::string_view text) {
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < text.size();) {
        lines.emplace_back(nextLine(text, pos));
    }
    return lines;
}

Result<std::vector<std::string>> readLines(const std::string& bytes) {
    const int fd = memoryFile(bytes);
    Result<std::string> text = readBoundedText(fd, "mem");
    ::close(fd);
    if (text.error) {
        return {{}, text.error};
    }
    return {splitAll(text.value), std::nullopt};
}

TEST(NextLine, LineEnds) {
    using Lines = std::vector<std::string>;
    const std::vector<std::pair<std::string, Lines>> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"\n", {""}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\r\n", {"a\r"}},
        {"a\rb\n", {"a\rb"}},
        {"a\r", {"a"}},
        {"\r", {""}},
        {"a\n\r", {"a", ""}},
        {"a\nb", {"a", "b"}},
        {std::string("\0\n\0", 3), {std::string(1, '\0'), std::string(1, '\0')}},
    };
    for (const auto& [text, lines] : cases) {
        EXPECT_EQ(splitAll(text), lines) << "text of " << text.size() << " bytes";
    }
}

TEST(ReadBoundedText, LineLengthLimit) {
    struct LimitCase {
        std::string bytes;
        bool fits;
        std::size_t line = 0;  // the line too long, where one is
    };
    const std::string longest(maxLineLength, 'x');
    const std::vector<LimitCase> cases = {
        {longest + "\n", true},
        {longest + "x\n", false, 1},
        {longest, true},
        {longest + "x", false, 1},
        {std::string(maxLineLength - 1, 'x') + "\r\n", true},
        {longest + "\r\n", false, 1},
        {longest + "\r", false, 1},
        {"short\n" + longest + "\n" + longest, true},
        {"short\n" + longest + "\nshort\n" + longest + "xx\nshort\n", false, 4},
    };
    for (const LimitCase& c : cases) {
        const auto lines = readLines(c.bytes);
        EXPECT_EQ(!lines.error.has_value(), c.fits) << c.bytes.size() << " bytes";
        if (lines.error) {
            EXPECT_EQ(lines.error->text, lineTooLongError("mem", c.line).text);
        }
        // Unbounded lines read whole, whatever their length.
        const int fd = memoryFile(c.bytes);
        const Result<ReadBytes> unbounded = readBoundedBytes(fd, "mem", maxFileSize, false);
        ::close(fd);
        ASSERT_FALSE(unbounded.error) << c.bytes.size() << " bytes";
        EXPECT_EQ(unbounded.value.view(), c.bytes);
    }
}

TEST(ReadBoundedText, KeepsBytesAsRead) {
    const std::string bytes = std::string("a\r\n\0b\xff\n\n\r", 10);
    const int fd = memoryFile(bytes);
    const Result<std::string> text = readBoundedText(fd, "mem");
    ::close(fd);
    ASSERT_FALSE(text.error);
    EXPECT_EQ(text.value, bytes);
}

// The size the caller took before the read is where a regular file's read
// may stop without a read more; a file that has grown or shrunk since is
// still read whole, to its end.
TEST(ReadBoundedBytes, ReadsToTheEndWhateverSizeWasTaken) {
    const std::string bytes = "input {\n    kb_layout = us\n}\n";
    for (const std::size_t taken : {std::size_t{1}, bytes.size() - 1, bytes.size(),
                                    bytes.size() + 1, bytes.size() * 3, maxLineLength + 2}) {
        const int fd = memoryFile(bytes);
        struct stat status {};
        ASSERT_EQ(::fstat(fd, &status), 0);
        status.st_size = static_cast<off_t>(taken);
        const Result<ReadBytes> read = readBoundedBytes(fd, "mem", maxFileSize, true, &status);
        ::close(fd);
        ASSERT_FALSE(read.error) << "size taken " << taken;
        EXPECT_EQ(read.value.view(), bytes) << "size taken " << taken;
    }
}

// Each piece is looked at for a CR as it comes in, the last of a large
// file as much as the first, so that a text said to hold none holds none.
TEST(ReadBoundedBytes, TellsWhetherTheBytesHoldACarriageReturn) {
    std::string large;
    while (large.size() < (std::size_t{5} << 20)) {
        large += std::string(60, 'a') + "\n";
    }
    struct Case {
        std::string bytes;
        std::size_t crAt;  // npos: none
    };
    const std::vector<Case> cases = {
        {"kb_layout = us\n", std::string::npos},
        {"kb_layout = us\r\n", 14},
        {"\rkb_layout = us", 0},
        {large, std::string::npos},
        {large, large.size() - 1},
        {large, std::size_t{2} << 20},
        {large, (std::size_t{2} << 20) - 1},
        {large, (std::size_t{4} << 20) + 7},
    };
    for (const Case& c : cases) {
        std::string bytes = c.bytes;
        if (c.crAt != std::string::npos) {
            bytes[c.crAt] = '\r';
        }
        for (const bool boundLines : {true, false}) {
            const int fd = memoryFile(bytes);
            const Result<ReadBytes> read = readBoundedBytes(fd, "mem", maxFileSize, boundLines);
            ::close(fd);
            ASSERT_FALSE(read.error) << c.crAt;
            ASSERT_EQ(read.value.view(), bytes) << c.crAt;
            // Unbounded lines are not looked at, so they may hold one.
            EXPECT_EQ(read.value.mayHoldCarriageReturn(),
                      !boundLines || c.crAt != std::string::npos)
                << "CR at " << c.crAt << " of " << bytes.size() << ", lines bounded " << boundLines;
        }
    }
}

TEST(ReadBoundedText, DirectoryGivesReadError) {
    ScratchDir dir;
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Result<std::string> text = readBoundedText(fd, "some/dir");
    ::close(fd);
    ASSERT_TRUE(text.error);
    EXPECT_EQ(text.error->text, "read some/dir: is a directory");
}

// Endless input without a line feed stops at the line limit, having taken
// in no more than the first read and what the socket buffers ahead of it.
TEST(ReadBoundedText, EndlessInputStopsAtLimit) {
    std::array<int, 2> ends{};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);
    std::atomic<std::size_t> sent = 0;
    std::thread writer([&] {
        const std::string zeros(std::size_t{1} << 16, '\0');
        for (ssize_t count = 0; count >= 0; sent += static_cast<std::size_t>(count)) {
            count = ::send(ends[1], zeros.data(), zeros.size(), MSG_NOSIGNAL);
        }
    });
    const Result<std::string> text = readBoundedText(ends[0], "endless");
    ::close(ends[0]);  // the writer's next send fails
    writer.join();
    ::close(ends[1]);
    ASSERT_TRUE(text.error);
    EXPECT_EQ(text.error->text, lineTooLongError("endless", 1).text);
    EXPECT_LT(sent, std::size_t{16} << 20);
}

// Long runs of short lines around one long line: the limit still holds for
// the one line wherever it lies, and only for it.
TEST(ReadBoundedText, OneLongLineAmongManyShort) {
    std::string shortLines;
    for (int i = 0; i < 30000; ++i) {
        shortLines += "ab\n";
    }
    const std::string longest(maxLineLength, 'x');
    const std::vector<std::pair<std::string, bool>> cases = {
        {shortLines, true},
        {shortLines + longest + "\n" + shortLines, true},
        {shortLines + longest + "x\n" + shortLines, false},
        {shortLines + "a" + longest + "\n" + shortLines, false},
        {shortLines + longest, true},
        {shortLines + longest + "x", false},
        {shortLines + longest.substr(1) + "\r\n" + shortLines, true},
    };
    for (const auto& [bytes, fits] : cases) {
        const auto lines = readLines(bytes);
        EXPECT_EQ(!lines.error.has_value(), fits) << bytes.size() << " bytes";
        if (!lines.error) {
            EXPECT_EQ(lines.value.size(),
                      static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) +
                          (bytes.back() == '\n' ? 0 : 1));
        }
    }
}

// A pipe hands the bytes over in small pieces, so lines span many reads.
TEST(ReadBoundedText, LinesAcrossShortReads) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string fits = "kb_layout = us\n" + std::string(maxLineLength, 'y') + "\nend";
    const std::string tooLong = "a\n" + std::string(maxLineLength + 1, 'z') + "\n";
    for (const bool tooLongCase : {false, true}) {
        const std::string& bytes = tooLongCase ? tooLong : fits;
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        std::thread writer([&bytes, in = ends[1]] {
            for (std::size_t done = 0; done < bytes.size(); done += 1000) {
                const std::size_t size = std::min<std::size_t>(1000, bytes.size() - done);
                if (::write(in, bytes.data() + done, size) < 0) {
                    break;
                }
            }
            ::close(in);
        });
        const Result<std::string> text = readBoundedText(ends[0], "pipe");
        ::close(ends[0]);
        writer.join();
        if (!tooLongCase) {
            ASSERT_FALSE(text.error);
            EXPECT_EQ(text.value, fits);
        } else {
            ASSERT_TRUE(text.error);
            EXPECT_EQ(text.error->text, lineTooLongError("pipe", 2).text);
        }
    }
}

}  // namespace
