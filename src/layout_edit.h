// The one edit of a run: every place that a config's syntax finds holding
// a layout name gets the name that follows it in the list.
#ifndef KBCYCLE_LAYOUT_EDIT_H_
#define KBCYCLE_LAYOUT_EDIT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "error.h"
#include "syntax/syntax.h"

// What an edit changes, without a second copy of the text: the bytes
// [first, end) of the text the syntax prepared give way to `window`. The
// text is the one the edit was given, or, where the syntax had line ends of
// its own to make, its copy in `prepared`. Nothing changes where `first`
// and `end` are equal and the window is empty.
struct LayoutEdit {
    std::string prepared;
    bool usesPrepared = false;
    std::size_t first = 0;
    std::size_t end = 0;
    std::string window;
};

// The edit that gives the name of every place that `syntax` finds in `text`
// the name that follows it in `layouts` (the names in order, each followed
// by LF, as readLayouts gives them). Where the syntax bounds its lines, the
// window holds whole lines. Fails with the syntax's own errors, and when a
// written name would not read back as that name there, or a changed line
// would be longer than a line may be: the next run could not go on from it.
// `configFile` is the path the errors name.
// `mayHoldCarriageReturn` is false where the reader saw no CR in `text`.
Result<LayoutEdit> editLayoutWindow(std::string_view text, std::string_view layouts,
                                    const Syntax& syntax, std::string_view configFile,
                                    bool mayHoldCarriageReturn = true);

// The text that `edit`'s places index: `text`, the text it was made from,
// or the syntax's copy of it.
std::string_view editedText(const LayoutEdit& edit, std::string_view text);

#endif  // KBCYCLE_LAYOUT_EDIT_H_
