// The layout list file: one layout name per line.
#ifndef KBCYCLE_LAYOUT_LIST_H_
#define KBCYCLE_LAYOUT_LIST_H_

#include <string>
#include <vector>

#include "error.h"

// The names of the layout list file, in order: its lines trimmed of white
// space, blank lines skipped; there is no comment syntax. A list without a
// name fails, and so does a name that holds "#", which would start a comment
// in the line it is written into, so that the name would never move on.
Result<std::vector<std::string>> readLayouts(const std::string& layoutFile);

#endif  // KBCYCLE_LAYOUT_LIST_H_
