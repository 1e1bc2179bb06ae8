#include "syntax/lua_variables.h"

#include <algorithm>

namespace {

// The fewest bytes of a setting that takes a variable, kb_layout=m and a
// byte before the next: room for that many names is reserved at once (see
// luaMinSettingSize).
constexpr std::size_t minVariableSettingSize = 12;

// Sorts the names and keeps one of each.
void sortUnique(std::vector<std::string_view>& names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

}  // namespace

LuaVariables::LuaVariables(std::size_t textSize) {
    names_.reserve(textSize / minVariableSettingSize + 1);
}

void LuaVariables::followNames() {
    sortUnique(names_);
    names_.shrink_to_fit();
    following_ = true;
    bindings_.resize(names_.size());
}

std::size_t LuaVariables::indexOf(std::string_view name) const {
    const auto found = std::lower_bound(names_.begin(), names_.end(), name);
    return found != names_.end() && *found == name
               ? static_cast<std::size_t>(found - names_.begin())
               : luaNoEnd;
}

void LuaVariables::use(std::string_view name, std::size_t key,
                       const std::vector<Block>& openBlocks) {
    if (!following_) {
        // A file that uses a few names many times would fill the list with
        // copies, so they are dropped whenever it has doubled since the last
        // time: it holds at most twice the names there are, at a cost that
        // stays linear in the names added.
        if (names_.size() >= 2 * std::max<std::size_t>(uniqueNames_, 1024)) {
            sortUnique(names_);
            uniqueNames_ = names_.size();
        }
        names_.push_back(name);
        return;
    }
    // The first reading met every name that this one meets.
    Binding& binding = bindings_[indexOf(name)];
    const bool inSight =
        binding.count > 0 && binding.pos < key &&
        std::find(openBlocks.begin(), openBlocks.end(), binding.block) != openBlocks.end();
    const auto at = static_cast<std::uint32_t>(key);
    binding.firstUse = std::min(binding.firstUse, at);
    if (inSight) {
        binding.usedInSight = true;
    } else {
        binding.firstUnsightedUse = std::min(binding.firstUnsightedUse, at);
    }
}

void LuaVariables::bind(std::string_view name, std::size_t pos, Block block, bool followable,
                        const LuaToken& literal) {
    if (!following_) {
        return;
    }
    const std::size_t index = indexOf(name);
    if (index == luaNoEnd) {
        return;
    }
    Binding& binding = bindings_[index];
    binding.count = std::min<std::uint32_t>(binding.count + 1, 2);
    binding.followable = followable;
    binding.pos = static_cast<std::uint32_t>(pos);
    binding.block = block;
    binding.literalBegin = static_cast<std::uint32_t>(literal.begin);
    binding.literalEnd = static_cast<std::uint32_t>(literal.end);
}

void LuaVariables::settle(LuaAnswer& answer, std::string_view text) const {
    for (std::size_t i = 0; i < bindings_.size(); ++i) {
        const Binding& binding = bindings_[i];
        const bool followed = binding.count == 1 && binding.followable;
        if (followed && binding.usedInSight) {
            addLuaLiteral(answer, text,
                          {LuaTokenKind::string, binding.literalBegin, binding.literalEnd});
        }
        // The names are views into the text, so the failure's stays valid.
        const std::uint32_t refused = followed ? binding.firstUnsightedUse : binding.firstUse;
        if (refused != none) {
            refuseLuaSetting(answer, refused, LuaRefusal::variable, names_[i]);
        }
    }
}
