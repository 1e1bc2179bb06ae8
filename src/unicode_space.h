// White space as the Unicode White_Space property has it: the ASCII TAB, LF,
// VT, FF, CR and space, and 19 more code points decoded from UTF-8. A byte that
// is not part of well-formed UTF-8 is a character that is not white space.
#ifndef KBCYCLE_UNICODE_SPACE_H_
#define KBCYCLE_UNICODE_SPACE_H_

#include <cstddef>
#include <string_view>

// `text` without white space at either end.
std::string_view trimSpace(std::string_view text);

// The field that starts at or after `pos` (skipping white space), moving `pos`
// past it; an empty view at the end of `text`.
std::string_view nextField(std::string_view text, std::size_t& pos);

#endif  // KBCYCLE_UNICODE_SPACE_H_
