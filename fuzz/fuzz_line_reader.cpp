// The bounded line reader, on bytes held in memory: a memfd (one read of
// the whole file) or a pipe (several reads, lines across their ends).
//
// The first byte chooses the way in. Its low bit set: the rest is the text
// as it is. Otherwise the rest is taken three bytes at a time, a byte and a
// 16-bit count of repeats, so that short inputs reach lines of any length.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "line_reader.h"

namespace {

constexpr std::size_t largestText = 140000;

std::string decodeText(std::string_view input) {
    if ((static_cast<unsigned char>(input[0]) & 1U) != 0) {
        return std::string(input.substr(1));
    }
    std::string text;
    for (std::size_t at = 1; at + 3 <= input.size() && text.size() < largestText; at += 3) {
        const auto count = static_cast<std::size_t>(static_cast<unsigned char>(input[at + 1]) |
                                                    static_cast<unsigned char>(input[at + 2]) << 8);
        text.append(std::min(count, largestText - text.size()), input[at]);
    }
    return text;
}

// A descriptor that reads back `text`, or -1.
int memoryFile(const std::string& text) {
    const int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The read end of a pipe that holds all of `text`, or -1 when it does not fit.
int filledPipe(const std::string& text) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return -1;
    }
    const int capacity = ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    if (capacity < 0 || text.size() > static_cast<std::size_t>(capacity) ||
        ::write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ::close(ends[0]);
        ::close(ends[1]);
        return -1;
    }
    ::close(ends[1]);
    return ends[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string text = decodeText(input);

    // What the reader must make of it: every line (the bytes before its LF, a
    // CR included; the last line needs no LF) fits the limit, or it fails.
    bool fits = true;
    std::string joined;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        end = end == std::string::npos ? text.size() : end;
        fits = fits && end - begin <= maxLineLength;
        const bool cr = end > begin && text[end - 1] == '\r';
        if (begin > 0) {
            joined.push_back('\n');
        }
        joined.append(text, begin, end - begin - (cr ? 1 : 0));
        begin = next;
    }

    const bool throughPipe = (static_cast<unsigned char>(input[0]) & 2U) != 0;
    int fd = throughPipe ? filledPipe(text) : -1;
    if (fd < 0) {
        fd = memoryFile(text);
    }
    FUZZ_CHECK(fd >= 0);
    const Result<std::string> read = readBoundedText(fd, "mem");
    ::close(fd);

    FUZZ_CHECK(read.error.has_value() == !fits);
    if (read.error) {
        FUZZ_CHECK(read.error->text.starts_with("mem:") &&
                   read.error->text.ends_with(": " + lineTooLongError().text));
        return 0;
    }
    FUZZ_CHECK(read.value == text);
    std::string lines;
    for (std::size_t pos = 0; pos < read.value.size();) {
        if (pos > 0) {
            lines.push_back('\n');
        }
        lines.append(nextLine(read.value, pos));
    }
    FUZZ_CHECK(lines == joined);
    return 0;
}
