// What a configuration syntax gives the one edit that switches layouts
// (layout_edit.h): the places in a text that hold a layout name, and how a
// new name is written into one of them and read back from it.
#ifndef KBCYCLE_SYNTAX_SYNTAX_H_
#define KBCYCLE_SYNTAX_SYNTAX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// A place in a configuration text that holds a layout name to switch, known
// by the offset of its first byte in the text that `findNames` was given (a
// text is far below 4 GiB); the syntax that found it spells it out
// (`spanAt`). Four bytes a place, since a text of nothing but settings holds
// one every 13 bytes, and its places are held beside the text and the
// edit's copy of it.
using NamePlace = std::uint32_t;

// A place spelled out.
struct NameSpan {
    // The bytes that the text written for the next name replaces:
    // [begin, end) of the text that `findNames` was given; `begin` is the
    // place.
    std::size_t begin = 0;
    std::size_t end = 0;
    // The current name as the text holds it, a view into that text; it is
    // compared with the list field by field.
    std::string_view name;
};

struct Syntax {
    // The text that the places index and the edit writes back: `text`
    // itself, or, where the syntax has line ends of its own to keep, a copy
    // in `storage` with them made so; `mayHoldCarriageReturn` is false where
    // the reader saw no CR in `text`.
    std::string_view (*prepareText)(std::string_view text, bool mayHoldCarriageReturn,
                                    std::string& storage);
    // The places to switch in `text`, in order and not overlapping, or the
    // error that fails the run; `configFile` is the path its messages name,
    // and `example` the layout name they show a setting with.
    Result<std::vector<NamePlace>> (*findNames)(std::string_view text, std::string_view configFile,
                                                std::string_view example);
    // The span of `place`, a place that `findNames` found in `text`.
    NameSpan (*spanAt)(std::string_view text, NamePlace place);
    // Appends to `out` the bytes that stand in the place of `span` of
    // `text` with `name` in it.
    void (*writeName)(std::string& out, std::string_view text, const NameSpan& span,
                      std::string_view name);
    // The name that `written`, standing in the place of `span` of `text`,
    // reads back as there; empty when it would not read as a layout name of
    // the same kind of place.
    std::string_view (*readName)(std::string_view text, const NameSpan& span,
                                 std::string_view written);
    // Whether a line may hold at most maxLineLength bytes (line_reader.h), so
    // that the next run, which reads line by line, can read what this one
    // wrote; a syntax to which lines mean nothing is bounded by the file
    // size alone.
    bool boundsLines;
};

// Puts `places` in order and keeps one of each: a place that two settings
// lead to is switched once.
void orderPlaces(std::vector<NamePlace>& places);

// The syntax of the configuration file at `configFile`, told by its name:
// Lua for a name that ends in ".lua", the line format for every other.
const Syntax& syntaxOf(std::string_view configFile);

#endif  // KBCYCLE_SYNTAX_SYNTAX_H_
