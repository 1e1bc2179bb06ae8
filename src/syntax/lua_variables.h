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
// binds. Places, counts and blocks are held in 32 bits (luaMaxTextSize).
class LuaVariables {
public:
    using Block = std::uint32_t;

    // Collecting the names, for a text of `textSize` bytes.
    explicit LuaVariables(std::size_t textSize);

    // Whether settings took names in the first reading.
    bool anyNames() const { return !names_.empty(); }
    // From collecting to following the names collected, for the second
    // reading.
    void followNames();

    // A setting at `key` whose value is the name `name`, with the blocks
    // open there, innermost last.
    void use(std::string_view name, std::size_t key, const std::vector<Block>& openBlocks);
    // A binding of `name` at `pos` in `block`; `followable` when it is
    // NAME = "..." or local NAME = "..." alone, with `literal` that string.
    void bind(std::string_view name, std::size_t pos, Block block, bool followable = false,
              const LuaToken& literal = {});

    // After the second reading: the literal of a name bound once, as a
    // literal, among the places to switch where a use has it in sight; every
    // other use refused (the first of them in the text counts).
    void settle(LuaAnswer& answer, std::string_view text) const;

private:
    static constexpr std::uint32_t none = UINT32_MAX;

    // The bindings of one name, and its uses: only the first of those that
    // would be refused counts, so a use costs nothing to keep.
    struct Binding {
        std::uint32_t count = 0;  // 0, 1, or 2 for more
        std::uint32_t pos = 0;
        Block block = 0;
        std::uint32_t literalBegin = 0;
        std::uint32_t literalEnd = 0;
        bool followable = false;
        bool usedInSight = false;                // a use saw a binding before it
        std::uint32_t firstUse = none;           // the key of the first use
        std::uint32_t firstUnsightedUse = none;  // of the first that saw none
    };

    std::size_t indexOf(std::string_view name) const;

    bool following_ = false;
    std::vector<std::string_view> names_;  // sorted and unique once following
    std::size_t uniqueNames_ = 0;          // of them, when last made unique
    std::vector<Binding> bindings_;        // one per name, once following
};

#endif  // KBCYCLE_SYNTAX_LUA_VARIABLES_H_
