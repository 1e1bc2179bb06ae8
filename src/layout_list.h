// The layout list file: one layout name per line.
#ifndef KBCYCLE_LAYOUT_LIST_H_
#define KBCYCLE_LAYOUT_LIST_H_

#include <cstddef>
#include <string>

#include "error.h"

// The most bytes a layout list may hold: thousands of times any real list,
// and small enough that the run's memory for it stays a few MiB.
inline constexpr std::size_t maxLayoutListSize = std::size_t{1} << 20;

// The names of the layout list file, in order, each followed by LF in one
// text: its lines trimmed of white space, blank lines skipped; there is no
// comment syntax. A file of more than `maxLayoutListSize` bytes fails with
// "read PATH: file too large", and a FIFO or a socket at once. A list without
// a name fails, and so does a name that holds "#", which would start a
// comment in the line it is written into, so that the name would never move
// on.
Result<std::string> readLayouts(const std::string& layoutFile);

#endif  // KBCYCLE_LAYOUT_LIST_H_
