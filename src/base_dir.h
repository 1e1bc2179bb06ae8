// The directory against which both file paths are resolved.
#ifndef KBCYCLE_BASE_DIR_H_
#define KBCYCLE_BASE_DIR_H_

#include <string>
#include <string_view>

#include "error.h"

// The directory part of the invocation path, made absolute against the
// working directory. Symbolic links are not resolved, and the executable is
// not looked up: a bare command name gives the working directory.
Result<std::string> findBaseDir(std::string_view invocationPath);

#endif  // KBCYCLE_BASE_DIR_H_
