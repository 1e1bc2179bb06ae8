#include "syntax/line_format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "line_reader.h"
#include "syntax/line_setting.h"
#include "unicode_space.h"

namespace {

// The setting of a place of the line format: a layout setting, or the
// definition of a variable that a layout setting leads to.
LineSetting settingOf(std::string_view line) {
    if (std::optional<LineSetting> parts = parseLayoutSetting(line); parts && !parts->isReference) {
        return *parts;
    }
    // Only lines that parse as a definition are ever found.
    return parseLineSetting(line).value_or(LineSetting{});
}

// The line of `text` around text[at]: [begin, end), without its LF.
struct LineBounds {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The start of the line that holds text[at].
std::size_t lineBegin(std::string_view text, std::size_t at) {
    const void* before = ::memrchr(text.data(), '\n', at);
    return before == nullptr
               ? 0
               : static_cast<std::size_t>(static_cast<const char*>(before) - text.data()) + 1;
}

LineBounds lineAround(std::string_view text, std::size_t at) {
    return {lineBegin(text, at), std::min(text.find('\n', at), text.size())};
}

// A place of the line format is the line of its setting, known by its start.
NamePlace placeOf(std::size_t lineStart) {
    return static_cast<NamePlace>(lineStart);
}

// A line that stands where a layout would and is never switched, kept for
// the message when nothing else can be.
struct RefusedLine {
    std::size_t begin = std::string_view::npos;
    Refusal refusal = Refusal::none;
};

void noteRefused(RefusedLine& first, std::size_t begin, Refusal refusal) {
    if (begin < first.begin) {
        first = {begin, refusal};
    }
}

// A piece of the text, as offsets: a config is at most 64 MiB, and half
// the size of a view keeps a table of 300,000 definitions in the cache.
struct TextPiece {
    std::uint32_t at = 0;
    std::uint32_t length = 0;
};

TextPiece pieceOf(std::string_view text, std::string_view piece) {
    return {static_cast<std::uint32_t>(piece.data() - text.data()),
            static_cast<std::uint32_t>(piece.size())};
}

std::string_view textOf(std::string_view text, TextPiece piece) {
    return text.substr(piece.at, piece.length);
}

// One "$" line that defines a variable: with a layout value, as another
// variable, or with a value that is refused. Its line is found again from
// the variable, for the few definitions that are switched or refused.
struct Definition {
    TextPiece variable;
    TextPiece value;  // the layout, or the variable it is defined as
    // Until the table is filled, the hash of the variable; then 1 + the
    // next definition of the same variable, or 0.
    std::uint32_t next = 0;
    // Of a reference: the hash of its value until the references are
    // resolved; then 1 + the newest definition of that variable, or 0.
    std::uint32_t target = 0;
    Refusal refusal = Refusal::none;
    bool isReference = false;  // and not refused
    bool followed = false;     // kept on a variable's newest definition
};

// The hash of a variable: a multiply for each eight bytes and one for the
// bytes past them, then mixed so that the low bits, which pick the slot,
// hang on every byte.
std::uint32_t hashOf(std::string_view variable) {
    constexpr std::uint64_t multiplier = 0x100000001b3U;
    std::uint64_t hash = 0xcbf29ce484222325U ^ variable.size();
    std::size_t at = 0;
    for (; at + sizeof hash <= variable.size(); at += sizeof hash) {
        std::uint64_t word = 0;
        std::memcpy(&word, variable.data() + at, sizeof word);
        hash = (hash ^ word) * multiplier;
    }
    if (at < variable.size()) {
        std::uint64_t word = 0;
        for (unsigned shift = 0; at < variable.size(); ++at, shift += 8U) {
            word |= std::uint64_t{static_cast<unsigned char>(variable[at])} << shift;
        }
        hash = (hash ^ word) * multiplier;
    }
    hash ^= hash >> 33U;
    hash *= 0xff51afd7ed558ccdU;
    hash ^= hash >> 33U;
    hash *= 0xc4ceb9fe1a85ec53U;
    hash ^= hash >> 33U;
    return static_cast<std::uint32_t>(hash);
}

// The count of `byte` in `text`, in blocks of a fixed size that the
// compiler turns into vector compares.
std::size_t countOf(std::string_view text, char byte) {
    constexpr std::size_t block = 64;
    std::size_t count = 0;
    std::size_t at = 0;
    for (; at + block <= text.size(); at += block) {
        unsigned inBlock = 0;
        for (std::size_t i = 0; i < block; ++i) {
            inBlock += text[at + i] == byte ? 1U : 0U;
        }
        count += inBlock;
    }
    for (; at < text.size(); ++at) {
        count += text[at] == byte ? 1U : 0U;
    }
    return count;
}

// Every definition of a variable in `text`, in one array, found through
// one open addressing table of the variables, so that a chain of 300,000
// definitions costs two probes each, asked for ahead, and no allocation of
// its own. Only lines whose first field begins with "$" can define a
// variable, so only those are parsed, the plain ones in one pass over their
// bytes. Each reference is resolved to the definition it leads to in one
// pass in the order of the text, so that following a chain reads the array
// instead of probing the table at random, one step waiting for the last.
class Variables {
public:
    explicit Variables(std::string_view text) : text_(text) {
        readDefinitions();
        fillTable();
        resolveReferences();
    }

    // The definitions that `references` lead to, each variable followed
    // once, so that a loop ends where it comes back; the first refused one
    // met is noted.
    std::vector<NamePlace> follow(const std::vector<std::string_view>& references,
                                  RefusedLine& refused) {
        // Each entry is 1 + the newest definition of a variable, or 0.
        std::vector<std::uint32_t> toFollow;
        toFollow.reserve(references.size());
        for (const std::string_view variable : references) {
            toFollow.push_back(slots_[slotOf(variable, hashOf(variable))].newest);
        }
        std::vector<NamePlace> found;
        while (!toFollow.empty()) {
            const std::uint32_t newest = toFollow.back();
            toFollow.pop_back();
            if (newest == 0 || definitions_[newest - 1].followed) {
                continue;
            }
            definitions_[newest - 1].followed = true;
            for (std::uint32_t at = newest; at != 0; at = definitions_[at - 1].next) {
                const Definition& definition = definitions_[at - 1];
                if (definition.isReference) {
                    toFollow.push_back(definition.target);
                    continue;
                }
                const std::size_t line = lineBegin(text_, definition.variable.at);
                if (definition.refusal != Refusal::none) {
                    noteRefused(refused, line, definition.refusal);
                } else {
                    found.push_back(placeOf(line));
                }
            }
        }
        return found;
    }

private:
    struct Slot {
        std::uint32_t newest = 0;  // 1 + the newest definition of its variable, or 0
        std::uint32_t hash = 0;    // the variable's hash
    };

    // The passes over the array ask for the slot of the definition this
    // far ahead, so that the random reads of a large table overlap instead
    // of each waiting for memory in turn.
    static constexpr std::size_t prefetchAhead = 16;

    // The definitions in the text, in its order.
    void readDefinitions() {
        // One definition at most for each "$": the array is never moved
        // while it fills.
        definitions_.reserve(countOf(text_, '$'));
        for (std::size_t from = 0, at = text_.find('$'); at != std::string_view::npos;) {
            // The line begins at `from`, where the last one read ended, or
            // after an LF between.
            const std::size_t begin = at == from ? at : lineBegin(text_, at);
            std::size_t end = 0;
            if (const std::optional<PlainDefinition> plain =
                    parsePlainDefinition(text_.substr(begin))) {
                add(plain->variable, plain->value, Refusal::none, plain->value.front() == '$');
                end = begin + plain->lineLength;
            } else {
                end = std::min(text_.find('\n', at), text_.size());
                addParsed(text_.substr(begin, end - begin));
            }
            from = end + 1;
            at = end < text_.size() ? text_.find('$', from) : std::string_view::npos;
        }
    }

    // The definition on `line`, read by the general parse, if it is one.
    void addParsed(std::string_view line) {
        std::size_t pos = 0;
        if (!nextField(line, pos).starts_with('$')) {
            return;
        }
        if (const std::optional<LineSetting> parts = parseLineSetting(line);
            parts && parts->hasEquals) {
            add(trimSpace(parts->name), parts->value, parts->refusal, parts->isReference);
        }
    }

    // Each definition in the slot of its variable, and behind the one
    // before it of the same variable.
    void fillTable() {
        // At most three quarters full, so that a probe rarely meets another
        // variable.
        std::size_t size = 16;
        while (size < definitions_.size() + definitions_.size() / 3) {
            size *= 2;
        }
        slots_.assign(size, Slot{});
        const std::size_t count = definitions_.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (i + prefetchAhead < count) {
                prefetchSlot(definitions_[i + prefetchAhead].next);
            }
            Definition& definition = definitions_[i];
            const std::uint32_t hash = definition.next;
            Slot& slot = slots_[slotOf(textOf(text_, definition.variable), hash)];
            definition.next = slot.newest;
            slot = {static_cast<std::uint32_t>(i + 1), hash};
        }
    }

    // Each reference pointed at the newest definition of the variable it
    // names.
    void resolveReferences() {
        const std::size_t count = definitions_.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (i + prefetchAhead < count && definitions_[i + prefetchAhead].isReference) {
                prefetchSlot(definitions_[i + prefetchAhead].target);
            }
            Definition& definition = definitions_[i];
            if (definition.isReference) {
                definition.target =
                    slots_[slotOf(textOf(text_, definition.value), definition.target)].newest;
            }
        }
    }

    void add(std::string_view variable, std::string_view value, Refusal refusal, bool isReference) {
        const bool leadsOn = isReference && refusal == Refusal::none;
        definitions_.push_back({pieceOf(text_, variable), pieceOf(text_, value), hashOf(variable),
                                leadsOn ? hashOf(value) : 0, refusal, leadsOn});
    }

    void prefetchSlot(std::uint32_t hash) const {
        __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    }

    // The slot of `variable`, whose hash is `hash`: the one that holds its
    // newest definition, or the empty one where it would go. The hash kept
    // in a slot spares most slots of other variables a look at their
    // definition.
    std::size_t slotOf(std::string_view variable, std::uint32_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.newest == 0 ||
                (slot.hash == hash &&
                 textOf(text_, definitions_[slot.newest - 1].variable) == variable)) {
                return at;
            }
        }
    }

    std::string_view text_;
    std::vector<Definition> definitions_;
    std::vector<Slot> slots_;
};

std::size_t lineNumberAt(std::string_view text, std::size_t at) {
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
}

Error refusedError(std::string_view text, std::string_view configFile, RefusedLine refused) {
    std::string message(configFile);
    message.append(":").append(std::to_string(lineNumberAt(text, refused.begin))).append(": ");
    if (refused.refusal == Refusal::template_) {
        message.append(
            "the layout value is a template, not a layout; point -c at the config "
            "made from it");
    } else {
        message.append(
            "the layout value ends with a comma, which no layout name does; a config "
            "written in Lua needs a name that ends in .lua");
    }
    return Error{std::move(message)};
}

std::string_view prepareLines(std::string_view text, bool mayHoldCarriageReturn,
                              std::string& storage) {
    const bool carriageReturn = mayHoldCarriageReturn && text.find('\r') != std::string_view::npos;
    if (!carriageReturn && (text.empty() || text.back() == '\n')) {
        return text;
    }
    storage.reserve(text.size() + 1);
    for (std::size_t pos = 0; pos < text.size();) {
        storage.append(nextLine(text, pos)).push_back('\n');
    }
    return storage;
}

Result<std::vector<NamePlace>> findSettings(std::string_view text, std::string_view configFile,
                                            std::string_view /*example*/) {
    Result<std::vector<NamePlace>> result;
    std::vector<NamePlace>& places = result.value;
    // Every layout setting holds the key, so only the lines around it are
    // parsed; the rest of the text is not looked at.
    std::vector<std::string_view> references;
    RefusedLine refused;
    for (std::size_t at = text.find(settingKey); at != std::string_view::npos;) {
        const LineBounds bounds = lineAround(text, at);
        const std::string_view line = text.substr(bounds.begin, bounds.end - bounds.begin);
        if (const std::optional<LineSetting> parts = parseLayoutSetting(line)) {
            if (parts->refusal != Refusal::none) {
                noteRefused(refused, bounds.begin, parts->refusal);
            } else if (parts->isReference) {
                references.push_back(parts->value);
            } else {
                places.push_back(placeOf(bounds.begin));
            }
        }
        at = bounds.end < text.size() ? text.find(settingKey, bounds.end) : std::string_view::npos;
    }
    if (!references.empty()) {
        // A line such as "$kb_layout = us" is both a setting and a definition,
        // and is switched once.
        const std::vector<NamePlace> definitions = Variables(text).follow(references, refused);
        places.insert(places.end(), definitions.begin(), definitions.end());
        orderPlaces(places);
    }
    if (!places.empty()) {
        return result;
    }
    // Nothing to switch: a refused line says why, before a variable that
    // leads nowhere does.
    if (refused.refusal != Refusal::none) {
        return {{}, refusedError(text, configFile, refused)};
    }
    if (!references.empty()) {
        const std::string_view variable = references.front();
        std::string message = "variable ";
        message.append(variable).append(" leads to no layout in ").append(configFile);
        message.append(": define it in that file, as ").append(variable).append(" = us");
        return {{}, Error{std::move(message)}};
    }
    return result;
}

// The line that starts at `place`, and the value of its setting.
NameSpan settingLineAt(std::string_view text, NamePlace place) {
    const std::size_t end = std::min(text.find('\n', place), text.size());
    const std::string_view line = text.substr(place, end - place);
    return {place, end, settingOf(line).value};
}

void writeSettingLine(std::string& out, std::string_view text, const NameSpan& span,
                      std::string_view name) {
    appendLineSetting(out, settingOf(text.substr(span.begin, span.end - span.begin)), name);
}

// The written line must read back as a layout setting, or as a definition
// of a variable. It keeps the name of the line it replaces, so a
// definition reads back as one of the same variable, and a layout setting,
// whose name holds the key, cannot pass for a definition that is not one.
std::string_view readSettingLine(std::string_view /*text*/, const NameSpan& /*span*/,
                                 std::string_view written) {
    std::optional<LineSetting> readBack = parseLayoutSetting(written);
    if (!readBack) {
        std::size_t pos = 0;
        if (!nextField(written, pos).starts_with('$')) {
            return {};
        }
        readBack = parseLineSetting(written);
        if (!readBack || !readBack->hasEquals) {
            return {};
        }
    }
    return readBack->refusal == Refusal::none && !readBack->isReference ? readBack->value
                                                                        : std::string_view{};
}

constexpr Syntax lineFormat{prepareLines,     findSettings,    settingLineAt,
                            writeSettingLine, readSettingLine, true};

}  // namespace

const Syntax& lineFormatSyntax() {
    return lineFormat;
}
