// One step of the layout cycle on disk, and the two file formats it owns.
#ifndef KBCYCLE_CYCLE_H_
#define KBCYCLE_CYCLE_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// Moves every target line of `configFile` to the layout that follows its
// current one in `layoutFile`. The configuration file is locked from before
// it is read until after it is written, so runs started at once take their
// steps one after another. When another program writes the file between the
// read and the write, the step starts again from the read, a few times at
// most; the run never writes over content it did not read.
std::optional<Error> cycleKbLayout(const std::string& configFile, const std::string& layoutFile);

// The names of the layout list file: its lines trimmed of white space, blank
// lines skipped.
Result<std::vector<std::string>> readLayouts(const std::string& layoutFile);

// The bytes of the configuration file open at `fd`.
Result<std::string> readCurrentConfig(int fd, const std::string& configFile);

// The configuration text with every target line rewritten and every line,
// the last included, ending in one LF. Fails with the too-long error when a
// rewritten line would be longer than a line may be, since no later run could
// read it.
Result<std::string> rewriteConfig(std::string_view configText,
                                  std::span<const std::string> layouts);

#endif  // KBCYCLE_CYCLE_H_
