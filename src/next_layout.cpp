/*
 * Finds the name that follows a given one in the layout list, wrapping from the last to the first;
 * an unlisted name gives the first. makeNextLayouts prepares the table once, and nextLayout then
 * answers each lookup, by a scan for a short list and through a map otherwise. Names match field
 * by field, whatever white space separates the fields. Results are views into the list text, which
 * must outlive the table.
 */
#include "next_layout.h"

#include <algorithm>

#include "unicode_space.h"

namespace {

// `text`'s fields joined by one space: `text` itself when it is written so,
// as almost every name is, else a copy in `storage`.
std::string_view joinedFields(std::string_view text, std::string& storage) {
    bool joined = true;
    std::size_t pos = 0;
    std::size_t previousEnd = 0;
    for (std::string_view field = nextField(text, pos); !field.empty();
         field = nextField(text, pos)) {
        const auto begin = static_cast<std::size_t>(field.data() - text.data());
        // The first field must begin at 0 and each later one a single space after the previous: in
        // "us", two spaces, "intl", the second begins at 4, not 3, so a copy is made.
        joined =
            joined &&
            (previousEnd == 0 ? begin == 0 : begin == previousEnd + 1 && text[previousEnd] == ' ');
        previousEnd = begin + field.size();
    }
    if (joined && previousEnd == text.size()) {
        return text;
    }
    storage.clear();
    pos = 0;
    for (std::string_view field = nextField(text, pos); !field.empty();
         field = nextField(text, pos)) {
        if (!storage.empty()) {
            storage.push_back(' ');
        }
        storage.append(field);
    }
    return storage;
}

// The name of `layouts` that starts at `pos`; moves `pos` past its LF.
std::string_view nameAt(std::string_view layouts, std::size_t& pos) {
    const std::size_t begin = pos;
    const std::size_t end = std::min(layouts.find('\n', begin), layouts.size());
    pos = std::min(end + 1, layouts.size());
    return layouts.substr(begin, end - begin);
}

}  // namespace

bool sameFields(std::string_view a, std::string_view b) {
    for (std::size_t posA = 0, posB = 0;;) {
        const std::string_view fieldA = nextField(a, posA);
        const std::string_view fieldB = nextField(b, posB);
        if (fieldA != fieldB) {
            return false;
        }
        // Both fields are empty here, so both texts ended together.
        if (fieldA.empty()) {
            return true;
        }
    }
}

NextLayouts makeNextLayouts(std::string_view layouts) {
    NextLayouts table;
    std::size_t firstEnd = 0;
    table.first = nameAt(layouts, firstEnd);
    constexpr std::ptrdiff_t shortListNames = 8;
    // Each name ends in LF, so 8 names are scanned and 9 go into the map.
    if (std::count(layouts.begin(), layouts.end(), '\n') <= shortListNames) {
        table.shortList = layouts;
        return table;
    }
    std::string storage;
    for (std::size_t pos = 0; pos < layouts.size();) {
        const std::string_view name = nameAt(layouts, pos);
        // After the last name, the list starts again.
        std::size_t after = pos;
        const std::string_view next = pos < layouts.size() ? nameAt(layouts, after) : table.first;
        std::string_view key = joinedFields(name, storage);
        // The next round overwrites storage, so a rewritten key needs a copy that the table keeps.
        if (key.data() == storage.data()) {
            key = table.joinedNames.emplace_back(storage);
        }
        // A repeated name keeps its first successor, as the scan does: in us, de, us, fr, the name
        // after us is de.
        table.next.try_emplace(key, next);
    }
    return table;
}

std::string_view nextLayout(const NextLayouts& table, std::string_view current) {
    const std::string_view list = table.shortList;
    for (std::size_t pos = 0; pos < list.size();) {
        if (sameFields(nameAt(list, pos), current)) {
            // nameAt has moved pos past the match; at the end of the list the search wraps to 0.
            std::size_t next = pos < list.size() ? pos : 0;
            return nameAt(list, next);
        }
    }
    if (!list.empty()) {
        return table.first;
    }
    std::string storage;
    const auto found = table.next.find(joinedFields(current, storage));
    return found == table.next.end() ? table.first : found->second;
}
