// Reading a text file of lines, with a bound on the length of a line.
#ifndef KBCYCLE_LINE_READER_H_
#define KBCYCLE_LINE_READER_H_

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// The most bytes a line may hold before its LF, a CR before the LF included.
inline constexpr std::size_t maxLineLength = 65535;

// The most bytes a file may hold: far above any real configuration, and low
// enough that an endless stream or a huge sparse file fails fast and costs
// bounded memory.
inline constexpr std::size_t maxFileSize = std::size_t{64} << 20;

// "PATH:N: line too long: a line may hold at most 65535 bytes": line N of
// PATH is longer than a line may be, in the form of the Lua messages.
Error lineTooLongError(std::string_view path, std::size_t line);

// That error's reason alone, without the place.
Error lineTooLongError();

// Bytes read from a file, in a buffer of their own that is not filled with
// zeros before the read overwrites it: for a config of tens of megabytes the
// fill costs as much as the read.
class ReadBytes {
public:
    std::string_view view() const { return {buffer_.data(), size_}; }

    // Room for `capacity` bytes in all, those held kept; the bytes past the
    // size are not initialised. Throws std::bad_alloc, as the standard
    // containers do, for cycle.cpp to report.
    void reserve(std::size_t capacity);
    std::size_t capacity() const { return buffer_.size(); }
    char* data() { return buffer_.data(); }
    void setSize(std::size_t size) { size_ = size; }

    // Whether the bytes may hold a CR: false only where the reader looked at
    // each piece as it came in, while it was still in the cache, and saw
    // none, so that the line format need not read the whole text again.
    bool mayHoldCarriageReturn() const { return mayHoldCarriageReturn_; }
    void setMayHoldCarriageReturn(bool may) { mayHoldCarriageReturn_ = may; }

private:
    // Hands out memory as the standard allocator does, and leaves a new
    // element as the memory holds it (default-initialised) instead of
    // setting it to zero.
    template <typename T>
    struct Uninitialized : std::allocator<T> {
        Uninitialized() = default;
        template <typename U>
        explicit Uninitialized(const Uninitialized<U>& /*other*/) noexcept {}
        template <typename U>
        void construct(U* place) noexcept {
            ::new (static_cast<void*>(place)) U;
        }
    };

    std::vector<char, Uninitialized<char>> buffer_;
    std::size_t size_ = 0;
    bool mayHoldCarriageReturn_ = true;
};

// Reads `fd` to its end and returns its bytes. Fails with "read PATH: reason"
// or, where `boundLines`, with the too-long error, which it gives as soon as a
// line is longer than `maxLineLength`, so that an endless file without LF
// costs bounded memory. A file of more than `maxSize` bytes fails with
// "read PATH: file too large": a regular file before anything is read, a
// stream once it passes the bound. Where `boundLines`, it also tells whether
// the bytes hold a CR. `status`, where the caller has it, is the file's,
// taken just before.
Result<ReadBytes> readBoundedBytes(int fd, std::string_view path, std::size_t maxSize,
                                   bool boundLines, const struct stat* status = nullptr);

// readBoundedBytes, with its lines bounded, as a string.
Result<std::string> readBoundedText(int fd, std::string_view path,
                                    std::size_t maxSize = maxFileSize,
                                    const struct stat* status = nullptr);

// The line that starts at `pos`, without its LF and without one CR directly
// before the LF or at the very end of `text`; moves `pos` past the LF. A
// final LF ends the last line and starts no new one.
std::string_view nextLine(std::string_view text, std::size_t& pos);

#endif  // KBCYCLE_LINE_READER_H_
