#include "line_reader.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "interrupt_retry.h"
#include "page_prefault.h"

namespace {

constexpr std::size_t minimumChunk = maxLineLength + 1;
constexpr std::size_t readPiece = std::size_t{2} << 20;

// Checks the lines that end in text[scanned, used); returns false as soon as
// one of them, or the unfinished line at the end, is too long. It jumps from
// each line start to the last LF within reach of it, so a large file costs a
// few calls per 64 KiB instead of one per line; every line it jumps over is
// shorter than the jump (BENCHMARKS.md, "Changes made to the program for
// speed").
bool linesFit(std::string_view text, std::size_t& lineStart, std::size_t scanned) {
    const char* const base = text.data();
    const std::size_t used = text.size();
    for (;;) {
        // Before `scanned` there is no LF after `lineStart`.
        const std::size_t from = std::max(lineStart, scanned);
        const std::size_t reach = std::min(used, lineStart + maxLineLength + 1);
        const void* found = from < reach ? ::memrchr(base + from, '\n', reach - from) : nullptr;
        if (found == nullptr) {
            return used - lineStart <= maxLineLength;
        }
        lineStart = static_cast<std::size_t>(static_cast<const char*>(found) - base) + 1;
    }
}

// Checks the piece text[scanned, used) just read, while it is in the cache:
// its lines, as linesFit does, and whether it holds a CR, noted in
// `carriageReturn`.
bool pieceFits(std::string_view text, std::size_t& lineStart, std::size_t scanned,
               bool& carriageReturn) {
    carriageReturn = carriageReturn || text.find('\r', scanned) != std::string_view::npos;
    return linesFit(text, lineStart, scanned);
}

}  // namespace

Error lineTooLongError() {
    return Error{"line too long: a line may hold at most " + std::to_string(maxLineLength) +
                 " bytes"};
}

Error lineTooLongError(std::string_view path, std::size_t line) {
    std::string text(path);
    text.append(":").append(std::to_string(line)).append(": ").append(lineTooLongError().text);
    return Error{std::move(text)};
}

void ReadBytes::reserve(std::size_t capacity) {
    if (capacity > buffer_.size()) {
        buffer_.resize(capacity);
    }
}

Result<ReadBytes> readBoundedBytes(int fd, std::string_view path, std::size_t maxSize,
                                   bool boundLines, const struct stat* status) {
    Result<ReadBytes> result;
    ReadBytes& text = result.value;

    // A regular file is read into one buffer of its size; the extra byte
    // lets the last request see the end without growing the buffer. The
    // buffer's pages cost memory only once they are filled in, piece by
    // piece, so that a huge file whose first line is already too long, such
    // as a sparse one, fails before the rest of it costs memory.
    std::size_t expected = minimumChunk;
    // The size a regular file had just before the read, where it had one.
    std::optional<std::size_t> sizeBefore;
    struct stat own {};
    if (status == nullptr && ::fstat(fd, &own) == 0) {
        status = &own;
    }
    if (status != nullptr && S_ISREG(status->st_mode) && status->st_size > 0) {
        if (static_cast<std::uint64_t>(status->st_size) > maxSize) {
            return {{}, fileError("read", path, EFBIG)};
        }
        sizeBefore = static_cast<std::size_t>(status->st_size);
        expected = *sizeBefore + 1;
    }

    std::size_t used = 0;
    std::size_t lineStart = 0;
    bool carriageReturn = false;
    for (;;) {
        if (used == text.capacity()) {
            const std::size_t size = text.capacity();
            // One byte past the bound shows that the file passes it.
            const std::size_t grown =
                std::min(size == 0 ? expected : std::max(expected, 2 * size), maxSize + 1);
            text.reserve(grown);
        }
        // The pages of each piece are filled in just before its read, which
        // then copies into memory that is still in the cache (BENCHMARKS.md,
        // "The cost of a run against the least program").
        const std::size_t request = std::min(text.capacity() - used, readPiece);
        prefaultPages(text.data() + used, request);
        const ssize_t count =
            retryOnInterrupt([&] { return ::read(fd, text.data() + used, request); });
        if (count < 0) {
            return {{}, fileError("read", path, errno)};
        }
        if (count == 0) {
            break;
        }
        const std::size_t scanned = used;
        used += static_cast<std::size_t>(count);
        text.setSize(used);
        if (boundLines && !pieceFits(text.view(), lineStart, scanned, carriageReturn)) {
            const std::string_view before = text.view().substr(0, lineStart);
            const auto line =
                static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
            return {{}, lineTooLongError(path, line + 1)};
        }
        if (used > maxSize) {
            return {{}, fileError("read", path, EFBIG)};
        }
        // A regular file's read stops short only at its end: one that stops
        // at the size the file had needs no read more to find that end. A
        // file that grows after it is seen by its new size and times before
        // the write; one that gave fewer bytes is read on.
        if (static_cast<std::size_t>(count) < request && sizeBefore == used) {
            break;
        }
    }
    text.setMayHoldCarriageReturn(!boundLines || carriageReturn);
    return result;
}

Result<std::string> readBoundedText(int fd, std::string_view path, std::size_t maxSize,
                                    const struct stat* status) {
    Result<ReadBytes> bytes = readBoundedBytes(fd, path, maxSize, true, status);
    if (bytes.error) {
        return {{}, std::move(bytes.error)};
    }
    return {std::string(bytes.value.view()), std::nullopt};
}

std::string_view nextLine(std::string_view text, std::size_t& pos) {
    const std::size_t begin = pos;
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) {
        end = text.size();
        pos = end;
    } else {
        pos = end + 1;
    }
    if (end > begin && text[end - 1] == '\r') {
        --end;
    }
    return text.substr(begin, end - begin);
}
