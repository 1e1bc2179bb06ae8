// The layout that follows a name in the layout list.
#ifndef KBCYCLE_NEXT_LAYOUT_H_
#define KBCYCLE_NEXT_LAYOUT_H_

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

// The list's names, each with the name after it, built once for a run: a
// config with thousands of settings and a list of thousands of names then
// costs one look-up a setting, not a walk of the list. A short list, as
// almost every list is, is walked instead: building a table would cost more
// than the walks it saves.
struct NextLayouts {
    std::string_view first;
    // The whole list when it is short; empty when `next` holds it.
    std::string_view shortList;
    // Keyed by a name's fields joined by one space; a repeated name keeps
    // the entry of its first place, so that the cycle goes on from there.
    // Keys and names are views into the list, or, for a name written with
    // other white space, into `joinedNames`.
    std::unordered_map<std::string_view, std::string_view> next;
    std::deque<std::string> joinedNames;
};

// The table of `layouts`, the names in order each followed by LF as
// readLayouts gives them. It holds views into `layouts`.
NextLayouts makeNextLayouts(std::string_view layouts);

// The name after `current`, compared field by field, so that a run of white
// space matches any other and the ends do not count; after the last name the
// first, and the first for a name that is not listed.
std::string_view nextLayout(const NextLayouts& table, std::string_view current);

// Whether `a` and `b` hold the same fields, so that a run of white space
// matches any other run and the ends do not count.
bool sameFields(std::string_view a, std::string_view b);

#endif  // KBCYCLE_NEXT_LAYOUT_H_
