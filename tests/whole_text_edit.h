// The edit of a run as one whole new text, for the tests, the fuzz targets
// and the benchmarks, which compare texts; a run writes from the window.
#ifndef KBCYCLE_TESTS_WHOLE_TEXT_EDIT_H_
#define KBCYCLE_TESTS_WHOLE_TEXT_EDIT_H_

#include <string>
#include <string_view>

#include "error.h"
#include "layout_edit.h"
#include "syntax/syntax.h"

inline Result<std::string> editLayouts(std::string_view text, std::string_view layouts,
                                       const Syntax& syntax, std::string_view configFile) {
    const Result<LayoutEdit> edit = editLayoutWindow(text, layouts, syntax, configFile);
    if (edit.error) {
        return {{}, edit.error};
    }
    const std::string_view base = editedText(edit.value, text);
    std::string whole(base.substr(0, edit.value.first));
    whole.append(edit.value.window).append(base.substr(edit.value.end));
    return {std::move(whole), std::nullopt};
}

#endif  // KBCYCLE_TESTS_WHOLE_TEXT_EDIT_H_
