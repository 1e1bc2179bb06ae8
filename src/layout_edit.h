// The one edit of a run: every place that a config's syntax finds holding
// a layout name gets the name that follows it in the list.
#ifndef KBCYCLE_LAYOUT_EDIT_H_
#define KBCYCLE_LAYOUT_EDIT_H_

#include <string>
#include <string_view>

#include "error.h"
#include "syntax/syntax.h"

// The configuration text with the name of every place that `syntax` finds
// in it replaced by the name that follows it in `layouts` (the names in
// order, each followed by LF, as readLayouts gives them), and every other
// byte as the syntax prepares the text. Fails with the syntax's own errors,
// and, before anything could be written, when a written name would not read
// back as that name there, or a changed line would be longer than a line may
// be: the next run could not go on from it. `configFile` is the path the
// errors name.
Result<std::string> editLayouts(std::string_view text, std::string_view layouts,
                                const Syntax& syntax, std::string_view configFile);

#endif  // KBCYCLE_LAYOUT_EDIT_H_
