/*
 * Turns the layout list file into one normalised text that later lookups can walk. The file is
 * opened, read whole within its size bound, then cut into lines, and the first failure ends the
 * work with its error.
 */
#include "layout_list.h"

#include <fcntl.h>

#include <string_view>

#include "file_io.h"
#include "line_reader.h"
#include "unicode_space.h"

Result<std::string> readLayouts(const std::string& layoutFile) {
    const Result<OpenedFile> file = openUsable(layoutFile, O_RDONLY);
    if (file.error) {
        return {{}, file.error};
    }
    Result<std::string> text =
        readBoundedText(file.value.fd.get(), layoutFile, maxLayoutListSize, &file.value.status);
    if (text.error) {
        return {{}, std::move(text.error)};
    }
    // One text instead of a string per name: a list of one-letter names
    // would otherwise cost sixteen times its size.
    Result<std::string> layouts;
    // The extra byte is for a last line without LF: "us", LF, "de" is 5 bytes and becomes 6, so
    // the appends never outgrow the reservation.
    layouts.value.reserve(text.value.size() + 1);
    for (std::size_t pos = 0; pos < text.value.size();) {
        const std::string_view name = trimSpace(nextLine(text.value, pos));
        if (name.empty()) {
            continue;
        }
        if (name.find('#') != std::string_view::npos) {
            std::string message = "layout name \"";
            message.append(name).append("\" in ").append(layoutFile);
            message.append(" holds \"#\", which starts a comment");
            return {{}, Error{std::move(message)}};
        }
        layouts.value.append(name).push_back('\n');
    }
    if (layouts.value.empty()) {
        return {{}, Error{"no layout names in " + layoutFile}};
    }
    return layouts;
}
