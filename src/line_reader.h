// Reading a text file of lines, with a bound on the length of a line.
#ifndef KBCYCLE_LINE_READER_H_
#define KBCYCLE_LINE_READER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "error.h"

// The most bytes a line may hold before its LF, a CR before the LF included.
inline constexpr std::size_t maxLineLength = 65535;

// The most bytes a file may hold: far above any real configuration, and low
// enough that an endless stream or a huge sparse file fails fast and costs
// bounded memory.
inline constexpr std::size_t maxFileSize = std::size_t{64} << 20;

Error lineTooLongError();

// Reads `fd` to its end and returns its bytes. Fails with "read PATH: reason"
// or, where `boundLines`, with the too-long error, which it gives as soon as a
// line is longer than `maxLineLength`, so that an endless file without LF
// costs bounded memory. A file of more than `maxSize` bytes fails with
// "read PATH: file too large": a regular file before anything is read, a
// stream once it passes the bound.
Result<std::string> readBoundedText(int fd, std::string_view path,
                                    std::size_t maxSize = maxFileSize, bool boundLines = true);

// The line that starts at `pos`, without its LF and without one CR directly
// before the LF or at the very end of `text`; moves `pos` past the LF. A
// final LF ends the last line and starts no new one.
std::string_view nextLine(std::string_view text, std::size_t& pos);

#endif  // KBCYCLE_LINE_READER_H_
