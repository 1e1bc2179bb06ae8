// The settings of a Lua config whose value is a variable, and the bindings
// of those names: the notebook that the parse (lua_parse.cpp) keeps as it
// reads. A variable is followed only to its one binding in the whole file,
// a literal made before the setting in the same or an enclosing block.
#ifndef KBCYCLE_SYNTAX_LUA_VARIABLES_H_
#define KBCYCLE_SYNTAX_LUA_VARIABLES_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "syntax/lua_lexer.h"
#include "syntax/lua_rule.h"

// The parse reads the text twice where settings take variables: the first
// time it notes the names they take, the second the bindings of those
// names only, so that this memory does not grow with every name a file
// binds. A name is kept as its place in the text (8 bytes) and its binding
// in 16, so that a file of nothing but settings that take names holds
// about its own size in them; places, counts and blocks are held in 32 bits
// (luaMaxTextSize).
class LuaVariables {
public:
    using Block = std::uint32_t;

    // Collecting the names, in `text`.
    explicit LuaVariables(std::string_view text);

    // Whether settings took names in the first reading.
    bool anyNames() const { return !names_.empty(); }
    // From collecting to following the names collected, for the second
    // reading.
    void followNames();

    // A setting at `key` whose value is the name `name`, with the blocks open
    // there, innermost last.
    void use(const LuaToken& name, std::size_t key, const std::vector<Block>& openBlocks);
    // A binding of `name` in `block`; `followable` when it is NAME = "..."
    // or local NAME = "..." alone, with `literal` that string.
    void bind(std::string_view name, Block block, bool followable = false,
              const LuaToken& literal = {});

    // After the second reading: the literal of a name bound once, as a
    // literal, among the places to switch where a use has it in sight; every
    // other use refused (the first of them in the text counts).
    void settle(LuaAnswer& answer) const;

private:
    static constexpr std::uint32_t none = UINT32_MAX;

    // What the bindings met so far make of a name's uses: none yet, so a use
    // has no binding in sight; one, followable, whose literal a use in sight
    // takes; or any other, which takes none.
    enum class Bound : std::uint8_t { not_, onceToALiteral, otherwise };

    // The binding of one name. A use that is refused is refused at once, so
    // only the first use in sight of a binding that a later one may still
    // spoil is kept.
    struct Binding {
        Block block = 0;
        std::uint32_t literalBegin = 0;
        std::uint32_t firstUseInSight = none;
        Bound bound = Bound::not_;
    };

    // A name where it stands in the text.
    struct Name {
        std::uint32_t at = 0;
        std::uint32_t length = 0;
    };

    std::string_view spellingOf(Name name) const { return text_.substr(name.at, name.length); }
    std::size_t indexOf(std::string_view name) const;
    void sortUnique();
    void refuse(std::size_t key, std::string_view name);

    std::string_view text_;
    bool following_ = false;
    std::vector<Name> names_;        // sorted and unique once following
    std::size_t uniqueNames_ = 0;    // of them, when last made unique
    std::vector<Binding> bindings_;  // one per name, once following
    LuaFailure refused_;             // the first use refused
};

#endif  // KBCYCLE_SYNTAX_LUA_VARIABLES_H_
