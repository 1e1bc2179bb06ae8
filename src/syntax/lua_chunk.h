// The bytes that begin and end Lua's strings and comments, read 64 at a time
// into bit masks with the widest search the processor runs, and the strings
// and line comments of a chunk told from them. Inline, so that the scan
// built for each search (lua_scan.cpp) reads every chunk without a call.
#ifndef KBCYCLE_SYNTAX_LUA_CHUNK_H_
#define KBCYCLE_SYNTAX_LUA_CHUNK_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#endif

// The ways the scan can read the text into masks: one byte at a time, 16,
// 32 or 64 at a time. Each gives the same answer. AVX2 and AVX-512 are used
// only with the carry-less multiply, which tells the strings of a chunk in
// one instruction.
enum class LuaSearch : unsigned char { portable, sse2, avx2, avx512 };

// The widest search this processor runs, asked of it once.
LuaSearch luaWidestSearch();

// The text is read 64 bytes at a time, from where the scan stands, into one
// mask for each kind of byte that can begin or end a string or a comment,
// and one of the few bytes after which the lexer must read on: a backslash,
// which escapes in a string, and the pairs "[[", "[=" (a long bracket) and
// "kb" (the key, and every string that can name it without an escape).
struct LuaChunk {
    std::size_t base = 0;
    std::uint64_t doubleQuotes = 0;
    std::uint64_t singleQuotes = 0;
    std::uint64_t lineEnds = 0;   // CR and LF
    std::uint64_t dashPairs = 0;  // "--"
    std::uint64_t rare = 0;
};

// The readers of one chunk, one for each search.
namespace lua_chunk_detail {

// Each reader sets the masks of a chunk whose masks are clear; `bytes` holds
// its 64 bytes and the one after them.
inline void readChunkPortable(const char* bytes, LuaChunk& chunk) {
    for (unsigned i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        const char next = bytes[i + 1];
        switch (bytes[i]) {
            case '"':
                chunk.doubleQuotes |= bit;
                break;
            case '\'':
                chunk.singleQuotes |= bit;
                break;
            case '-':
                chunk.dashPairs |= next == '-' ? bit : 0;
                break;
            case '[':
                chunk.rare |= next == '[' || next == '=' ? bit : 0;
                break;
            case 'k':
                chunk.rare |= next == 'b' ? bit : 0;
                break;
            case '\\':
                chunk.rare |= bit;
                break;
            case '\n':
            case '\r':
                chunk.lineEnds |= bit;
                break;
            default:
                break;
        }
    }
}

#if defined(__x86_64__) && defined(__SSE2__)
inline __m128i is(__m128i bytes16, char c) {
    return _mm_cmpeq_epi8(bytes16, _mm_set1_epi8(c));
}

inline std::uint64_t bits16(__m128i hits, unsigned at) {
    return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hits))} << at;
}

inline void readChunkSse2(const char* bytes, LuaChunk& chunk) {
    for (unsigned i = 0; i < 64; i += 16) {
        __m128i block;
        __m128i next;
        std::memcpy(&block, bytes + i, sizeof block);
        std::memcpy(&next, bytes + i + 1, sizeof next);
        chunk.doubleQuotes |= bits16(is(block, '"'), i);
        chunk.singleQuotes |= bits16(is(block, '\''), i);
        chunk.lineEnds |= bits16(_mm_or_si128(is(block, '\n'), is(block, '\r')), i);
        chunk.dashPairs |= bits16(_mm_and_si128(is(block, '-'), is(next, '-')), i);
        chunk.rare |= bits16(
            _mm_or_si128(_mm_or_si128(_mm_and_si128(is(block, '['),
                                                    _mm_or_si128(is(next, '['), is(next, '='))),
                                      _mm_and_si128(is(block, 'k'), is(next, 'b'))),
                         is(block, '\\')),
            i);
    }
}

[[gnu::target("avx2")]] inline __m256i is(__m256i bytes32, char c) {
    return _mm256_cmpeq_epi8(bytes32, _mm256_set1_epi8(c));
}

[[gnu::target("avx2")]] inline std::uint64_t bits32(__m256i hits, unsigned at) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hits))} << at;
}

[[gnu::target("avx2")]] inline void readChunkAvx2(const char* bytes, LuaChunk& chunk) {
    for (unsigned i = 0; i < 64; i += 32) {
        __m256i block;
        __m256i next;
        std::memcpy(&block, bytes + i, sizeof block);
        std::memcpy(&next, bytes + i + 1, sizeof next);
        chunk.doubleQuotes |= bits32(is(block, '"'), i);
        chunk.singleQuotes |= bits32(is(block, '\''), i);
        chunk.lineEnds |= bits32(_mm256_or_si256(is(block, '\n'), is(block, '\r')), i);
        chunk.dashPairs |= bits32(_mm256_and_si256(is(block, '-'), is(next, '-')), i);
        chunk.rare |= bits32(
            _mm256_or_si256(
                _mm256_or_si256(
                    _mm256_and_si256(is(block, '['), _mm256_or_si256(is(next, '['), is(next, '='))),
                    _mm256_and_si256(is(block, 'k'), is(next, 'b'))),
                is(block, '\\')),
            i);
    }
}

// The bytes of `bytes64` that are `c`, of those in `where`.
[[gnu::target("avx512bw")]] inline std::uint64_t isAt(__mmask64 where, const __m512i& bytes64,
                                                      char c) {
    return _mm512_mask_cmpeq_epi8_mask(where, bytes64, _mm512_set1_epi8(c));
}

[[gnu::target("avx512bw")]] inline std::uint64_t is(const __m512i& bytes64, char c) {
    return isAt(~__mmask64{0}, bytes64, c);
}

[[gnu::target("avx512bw")]] inline void readChunkAvx512(const char* bytes, LuaChunk& chunk) {
    const __m512i block = _mm512_loadu_si512(bytes);
    const __m512i next = _mm512_loadu_si512(bytes + 1);
    chunk.doubleQuotes = is(block, '"');
    chunk.singleQuotes = is(block, '\'');
    chunk.lineEnds = is(block, '\n') | is(block, '\r');
    chunk.dashPairs = isAt(is(block, '-'), next, '-');
    const std::uint64_t brackets = is(block, '[');
    chunk.rare = isAt(brackets, next, '[') | isAt(brackets, next, '=') |
                 isAt(is(block, 'k'), next, 'b') | is(block, '\\');
}
#endif

// Reads the masks of the 64 bytes at `bytes` with `search`.
inline void readChunkAt(LuaSearch search, const char* bytes, LuaChunk& chunk) {
#if defined(__x86_64__) && defined(__SSE2__)
    if (search == LuaSearch::avx512) {
        readChunkAvx512(bytes, chunk);
        return;
    }
    if (search == LuaSearch::avx2) {
        readChunkAvx2(bytes, chunk);
        return;
    }
    if (search == LuaSearch::sse2) {
        readChunkSse2(bytes, chunk);
        return;
    }
#endif
    (void)search;
    readChunkPortable(bytes, chunk);
}

}  // namespace lua_chunk_detail

// Reads the chunk at `base`, from which the text holds more than 64 bytes:
// a pair is known by the byte after the chunk too.
inline void readLuaChunk(LuaSearch search, std::string_view text, std::size_t base,
                         LuaChunk& chunk) {
    chunk = LuaChunk{base};
    lua_chunk_detail::readChunkAt(search, text.data() + base, chunk);
}

// Reads the last chunk, which the end of the text cuts short, from a copy
// padded with zero bytes, which none of those sought is.
inline void readLuaLastChunk(LuaSearch search, std::string_view text, std::size_t base,
                             LuaChunk& chunk) {
    chunk = LuaChunk{base};
    std::array<char, 65> tail{};
    std::memcpy(tail.data(), text.data() + base, text.size() - base);
    lua_chunk_detail::readChunkAt(search, tail.data(), chunk);
}

// What one chunk passes on to the chunk that follows it: the string or the
// comment that is still open at its end, and where it began (the chunk's
// end where none is open).
struct LuaChunkCarry {
    std::uint64_t inDoubleQuoted = 0;  // all ones or none
    std::uint64_t inSingleQuoted = 0;
    std::uint64_t inComment = 0;  // 1 or 0
    std::size_t openedAt = 0;
};

// The strings and line comments of a chunk, told from its masks alone as if
// every quote and "--" in it were read in order, without a branch for each.
// Each bit of `unsettled` is a byte where that reading may differ from the
// lexer's, or where the scan has more to do than pass: a quote inside a
// string of the other kind or inside a comment, a line end in a string, and
// every rare byte. Below its lowest bit, the reading is the lexer's, and a
// byte in code (a closing quote or a line end at least) comes between any
// two strings or comments.
struct LuaChunkRegions {
    std::uint64_t strings = 0;   // from the opening quote to before the closing one
    std::uint64_t closers = 0;   // the closing quotes
    std::uint64_t comments = 0;  // from "--" to before the line end
    std::uint64_t unsettled = 0;
};

namespace lua_chunk_detail {

// Bit i set where an odd number of the bits 0 to i of `bits` are.
inline std::uint64_t prefixXorPortable(std::uint64_t bits) {
    for (unsigned shift = 1; shift < 64; shift *= 2) {
        bits ^= bits << shift;
    }
    return bits;
}

#if defined(__x86_64__) && defined(__SSE2__)
// The same, as the product of `bits` and all ones without carries.
[[gnu::target("pclmul")]] inline std::uint64_t prefixXorClmul(std::uint64_t bits) {
    const __m128i product =
        _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(bits)), _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}
#endif

// `a` + `b` + `carryIn` (0 or 1) into `sum`, giving the carry out.
inline std::uint64_t addCarrying(std::uint64_t a, std::uint64_t b, std::uint64_t carryIn,
                                 std::uint64_t& sum) {
#if defined(__x86_64__) && defined(__SSE2__)
    unsigned long long out = 0;
    const unsigned char carryOut = _addcarry_u64(static_cast<unsigned char>(carryIn), a, b, &out);
    sum = out;
    return carryOut;
#else
    std::uint64_t partial = 0;
    const bool overflow = __builtin_add_overflow(a, b, &partial);
    const bool overflowAgain = __builtin_add_overflow(partial, carryIn, &sum);
    return static_cast<std::uint64_t>(overflow || overflowAgain);
#endif
}

inline std::uint64_t prefixXor(LuaSearch search, std::uint64_t bits) {
#if defined(__x86_64__) && defined(__SSE2__)
    if (search >= LuaSearch::avx2) {
        return prefixXorClmul(bits);
    }
#endif
    (void)search;
    return prefixXorPortable(bits);
}

}  // namespace lua_chunk_detail

// The place right after the highest bit of `bits`, which has one, in the
// chunk at `base`.
inline std::size_t luaAfterHighest(std::size_t base, std::uint64_t bits) {
    return base + 64 - static_cast<std::size_t>(std::countl_zero(bits));
}

// Reads the regions of `chunk`, which begins where `carry` left off, and
// sets `carry` for the chunk right after it.
inline LuaChunkRegions settleLuaChunk(LuaSearch search, const LuaChunk& chunk,
                                      LuaChunkCarry& carry) {
    using lua_chunk_detail::prefixXor;
    const std::uint64_t doubles = chunk.doubleQuotes;
    const std::uint64_t singles = chunk.singleQuotes;
    const std::uint64_t inDouble = prefixXor(search, doubles) ^ carry.inDoubleQuoted;
    const std::uint64_t inSingle = prefixXor(search, singles) ^ carry.inSingleQuoted;
    LuaChunkRegions regions;
    regions.strings = inDouble | inSingle;
    // A comment runs from a "--" outside strings to the next line end: a
    // carry set at each "--" runs up through the bytes that are no line end.
    const std::uint64_t dashes = chunk.dashPairs & ~regions.strings;
    const std::uint64_t through = ~chunk.lineEnds;
    std::uint64_t passed = 0;
    const std::uint64_t commentOut =
        lua_chunk_detail::addCarrying(through, dashes, carry.inComment, passed);
    regions.comments = (through & ~passed) | dashes;
    regions.closers = (doubles & ~inDouble) | (singles & ~inSingle);
    regions.unsettled = chunk.rare | (singles & inDouble) | (doubles & inSingle) |
                        (chunk.lineEnds & regions.strings) |
                        ((doubles | singles) & regions.comments);
    carry.inDoubleQuoted = 0 - (inDouble >> 63);
    carry.inSingleQuoted = 0 - (inSingle >> 63);
    carry.inComment = commentOut;
    // What is open at the end began right after the last byte in code;
    // where every byte is in a string or comment, it began before. A chunk
    // with no byte in code is rare, so the branch is foretold, and cheaper
    // than arithmetic (6 % more instructions a scan).
    const std::uint64_t code = ~(regions.strings | regions.comments);
    carry.openedAt = code == 0 ? carry.openedAt : luaAfterHighest(chunk.base, code);
    return regions;
}

#endif  // KBCYCLE_SYNTAX_LUA_CHUNK_H_
