#include "syntax/lua_chunk.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "syntax/lua_searches.h"

namespace {

// The regions of the first `length` bytes, one letter a byte: s in a string
// (its opening quote included), q a closing quote, c in a comment, . in
// code; and ! at the lowest unsettled byte.
std::string picture(const LuaChunkRegions& regions, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if ((regions.unsettled & (bit | (bit - 1))) == bit) {
            out += '!';
        } else if ((regions.strings & bit) != 0) {
            out += 's';
        } else if ((regions.closers & bit) != 0) {
            out += 'q';
        } else if ((regions.comments & bit) != 0) {
            out += 'c';
        } else {
            out += '.';
        }
    }
    return out;
}

struct ChunkCase {
    std::string text;     // at most 64 bytes, read as the last chunk
    std::string regions;  // picture() of its regions
    bool inString;        // a string is open at its end
    bool inComment;
};

// One chunk that begins in code, with each search: the strings, comments and
// the first byte left to the lexer.
TEST(LuaChunk, TellsTheStringsAndCommentsOfAChunkFromItsMasks) {
    const std::vector<ChunkCase> cases = {
        {"x = \"ab\" .. 'c' ..''", "....sssq....ssq...sq", false, false},
        {"y = \"--\" -- \"z\n", "....sssq.ccc!ss", false, true},
        {"a -- it\nb = 'd'", "..ccccc.....ssq", false, false},
        {"---[ x\r\n-- y", "cccccc..cccc", false, true},
        {"x = \"it's\"", "....sss!ss", true, false},
        {"x = 'say \"hi\"'", "....sssss!sssq", true, false},
        {"x = \"a\nb\"", "....ss!sq", true, false},
        {"x = \"a\\\"b\"", "....ss!q.s", true, false},
        {"--[[ x ]]", "cc!cccccc", false, true},
        {"t = [=[ x ]=]", "....!........", false, false},
        {"kb_layout = 1", "!............", false, false},
        {"x = \"open", "....sssss", true, false},
        {"-- open", "ccccccc", false, true},
    };
    for (const LuaSearch search : luaSearchesRun()) {
        for (const ChunkCase& c : cases) {
            LuaChunk chunk;
            readLuaLastChunk(search, c.text, 0, chunk);
            LuaChunkCarry carry;
            const LuaChunkRegions regions = settleLuaChunk(search, chunk, carry);
            EXPECT_EQ(picture(regions, c.text.size()), c.regions) << c.text;
            if (regions.unsettled == 0) {
                EXPECT_EQ(carry.inDoubleQuoted != 0 || carry.inSingleQuoted != 0, c.inString)
                    << c.text;
                EXPECT_EQ(carry.inComment != 0, c.inComment) << c.text;
            }
        }
    }
}

// A string and a comment carried into the chunk after, where they end; and
// where the one carried in began, for the lexer.
TEST(LuaChunk, CarriesAStringOrACommentIntoTheNextChunk) {
    for (const LuaSearch search : luaSearchesRun()) {
        for (const std::string opener : {"\"", "'", "--"}) {
            const std::string closer = opener == "--" ? "\n" : opener;
            const std::string text =
                std::string(60, ' ') + opener + std::string(10, 'a') + closer + "x\\";
            LuaChunk chunk;
            LuaChunkCarry carry;
            readLuaChunk(search, text, 0, chunk);
            EXPECT_EQ(settleLuaChunk(search, chunk, carry).unsettled, 0U) << opener;
            EXPECT_EQ(carry.openedAt, 60U) << opener;
            readLuaLastChunk(search, text, 64, chunk);
            const LuaChunkRegions regions = settleLuaChunk(search, chunk, carry);
            const std::size_t closedAt = 60 + opener.size() + 10 - 64;
            const std::uint64_t inside = (std::uint64_t{1} << closedAt) - 1;
            EXPECT_EQ(opener == "--" ? regions.comments : regions.strings, inside) << opener;
            EXPECT_EQ(regions.closers, opener == "--" ? 0 : std::uint64_t{1} << closedAt) << opener;
            // The byte after the end is in code, and a backslash there goes
            // to the lexer.
            EXPECT_EQ(std::countr_zero(regions.unsettled), static_cast<int>(closedAt + 2))
                << opener;
        }
    }
}

// Where the string or comment open at a chunk's end began, which the lexer
// reads it from: right after the chunk's last byte in code, or the chunk's
// end where nothing is open.
TEST(LuaChunk, TellsWhereWhatItLeavesOpenBegan) {
    struct OpenCase {
        std::string text;  // 64 bytes
        std::size_t openedAt;
    };
    const std::vector<OpenCase> cases = {
        {std::string(60, ' ') + "\"abc", 60},
        {std::string(63, ' ') + "'", 63},
        {std::string(50, ' ') + "\"a\"'b" + std::string(9, 'c'), 53},
        {std::string(40, ' ') + "-- a\n-- b" + std::string(15, 'c'), 45},
        {std::string(40, ' ') + "---" + std::string(21, '-'), 40},
        {"\"" + std::string(62, 'a') + "\"", 64},
        {std::string(63, ' ') + "\n", 64},
    };
    for (const LuaSearch search : luaSearchesRun()) {
        for (const OpenCase& c : cases) {
            const std::string text = c.text + std::string(70, ' ');
            LuaChunk chunk;
            LuaChunkCarry carry;
            readLuaChunk(search, text, 0, chunk);
            ASSERT_EQ(settleLuaChunk(search, chunk, carry).unsettled, 0U) << c.text;
            EXPECT_EQ(carry.openedAt, c.openedAt) << c.text;
        }
        // A string or comment that fills a whole chunk began before it.
        for (const std::string opener : {"\"", "'", "--"}) {
            const std::string closer = opener == "--" ? "\n" : opener;
            const std::string text = std::string(30, ' ') + opener + std::string(130, 'a') +
                                     closer + std::string(70, ' ');
            const std::vector<std::size_t> openedAt = {30, 30, 192};
            LuaChunk chunk;
            LuaChunkCarry carry;
            for (std::size_t i = 0; i < openedAt.size(); ++i) {
                readLuaChunk(search, text, 64 * i, chunk);
                ASSERT_EQ(settleLuaChunk(search, chunk, carry).unsettled, 0U) << opener;
                EXPECT_EQ(carry.openedAt, openedAt[i]) << opener << " in chunk " << i;
            }
        }
    }
}

}  // namespace
