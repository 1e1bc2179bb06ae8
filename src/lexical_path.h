// Purely textual path operations: no file system lookups.
#ifndef KBCYCLE_LEXICAL_PATH_H_
#define KBCYCLE_LEXICAL_PATH_H_

#include <string>
#include <string_view>

// Collapses slashes, drops "." elements, resolves ".." against the element
// before it, and removes a trailing slash; the empty path becomes ".".
std::string cleanPath(std::string_view path);

// Everything up to and including the last slash, cleaned; "." when there is
// no slash.
std::string directoryPart(std::string_view path);

// `base` + "/" + `value`, cleaned. An empty side is left out; both empty give
// the empty path. A `value` that begins with a slash still goes under `base`.
std::string joinPath(std::string_view base, std::string_view value);

#endif  // KBCYCLE_LEXICAL_PATH_H_
