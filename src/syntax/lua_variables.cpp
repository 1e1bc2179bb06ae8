#include "syntax/lua_variables.h"

#include <algorithm>

namespace {

// The fewest bytes of a setting that takes a variable, kb_layout=m and a
// byte before the next: room for that many names is reserved at once (see
// luaMinSettingSize).
constexpr std::size_t minVariableSettingSize = 12;

}  // namespace

LuaVariables::LuaVariables(std::string_view text) : text_(text) {
    names_.reserve(text.size() / minVariableSettingSize + 1);
}

// The names in the order of their spelling, one of each.
void LuaVariables::sortUnique() {
    std::sort(names_.begin(), names_.end(),
              [this](Name a, Name b) { return spellingOf(a) < spellingOf(b); });
    names_.erase(std::unique(names_.begin(), names_.end(),
                             [this](Name a, Name b) { return spellingOf(a) == spellingOf(b); }),
                 names_.end());
}

void LuaVariables::followNames() {
    sortUnique();
    following_ = true;
    bindings_.resize(names_.size());
}

std::size_t LuaVariables::indexOf(std::string_view name) const {
    const auto found =
        std::lower_bound(names_.begin(), names_.end(), name,
                         [this](Name at, std::string_view n) { return spellingOf(at) < n; });
    return found != names_.end() && spellingOf(*found) == name
               ? static_cast<std::size_t>(found - names_.begin())
               : luaNoEnd;
}

void LuaVariables::refuse(std::size_t key, std::string_view name) {
    if (key < refused_.pos) {
        refused_ = {key, LuaRefusal::variable, name};
    }
}

void LuaVariables::use(const LuaToken& name, std::size_t key,
                       const std::vector<Block>& openBlocks) {
    if (!following_) {
        // A file that uses a few names many times would fill the list with
        // copies, so they are dropped whenever it has doubled since the last
        // time: it holds at most twice the names there are, at a cost that
        // stays linear in the names added.
        if (names_.size() >= 2 * std::max<std::size_t>(uniqueNames_, 1024)) {
            sortUnique();
            uniqueNames_ = names_.size();
        }
        names_.push_back({static_cast<std::uint32_t>(name.begin),
                          static_cast<std::uint32_t>(name.end - name.begin)});
        return;
    }
    // The first reading met every name that this one meets. A followable
    // binding is NAME = "..." and nothing else: a use past its literal is
    // past the binding.
    const std::string_view spelling = text_.substr(name.begin, name.end - name.begin);
    Binding& binding = bindings_[indexOf(spelling)];
    const bool inSight =
        binding.bound == Bound::onceToALiteral && binding.literalBegin < key &&
        std::find(openBlocks.begin(), openBlocks.end(), binding.block) != openBlocks.end();
    if (inSight) {
        binding.firstUseInSight =
            std::min(binding.firstUseInSight, static_cast<std::uint32_t>(key));
    } else {
        refuse(key, spelling);
    }
}

void LuaVariables::bind(std::string_view name, Block block, bool followable,
                        const LuaToken& literal) {
    if (!following_) {
        return;
    }
    const std::size_t index = indexOf(name);
    if (index == luaNoEnd) {
        return;
    }
    Binding& binding = bindings_[index];
    if (binding.bound == Bound::not_ && followable) {
        binding = {block, static_cast<std::uint32_t>(literal.begin), none, Bound::onceToALiteral};
        return;
    }
    // A second binding spoils the uses that had the first in sight.
    if (binding.bound == Bound::onceToALiteral && binding.firstUseInSight != none) {
        refuse(binding.firstUseInSight, name);
    }
    binding.bound = Bound::otherwise;
}

void LuaVariables::settle(LuaAnswer& answer) const {
    for (const Binding& binding : bindings_) {
        if (binding.bound == Bound::onceToALiteral && binding.firstUseInSight != none) {
            addLuaLiteral(answer, text_, switchableLuaLiteralAt(text_, binding.literalBegin));
        }
    }
    // The names are views into the text, so the failure's stays valid.
    if (refused_.pos != luaNoEnd) {
        refuseLuaSetting(answer, refused_.pos, LuaRefusal::variable, refused_.variable);
    }
}
