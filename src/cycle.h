// One step of the layout cycle on disk.
#ifndef KBCYCLE_CYCLE_H_
#define KBCYCLE_CYCLE_H_

#include <optional>
#include <string>

#include "error.h"

// Moves every layout setting of `configFile` to the layout that follows its
// current one in `layoutFile`. The configuration file is locked from before
// it is read until after it is written, so runs started at once take their
// steps one after another. When another program writes the file between the
// read and the write, the step starts again from the read, a few times at
// most; the run never writes over content it did not read.
std::optional<Error> cycleKbLayout(const std::string& configFile, const std::string& layoutFile);

#endif  // KBCYCLE_CYCLE_H_
