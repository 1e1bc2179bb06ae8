// The bytes the Lua scan stops at, read 64 at a time into bit masks, with
// the widest search the processor runs. Inline, so that the scan built for
// each search (lua_scan.cpp) reads every chunk without a call.
#ifndef KBCYCLE_SYNTAX_LUA_CHUNK_H_
#define KBCYCLE_SYNTAX_LUA_CHUNK_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#endif

// The ways the scan can search the text for the bytes it stops at: one by
// one, 16 at a time, or 32 at a time. Each gives the same answer.
enum class LuaSearch : unsigned char { portable, sse2, avx2 };

// The widest search this processor runs, asked of it once.
LuaSearch luaWidestSearch();

// The text is read 64 bytes at a time, from where a search starts: for each
// chunk one mask of the bytes that can begin a string, a comment, a long
// bracket or the key (the events), and one of each byte that can end a short
// string or a line comment. The chunk is kept while the scan passes the
// events and strings in it, so that no byte is compared twice however close
// they stand, and most strings and comments end in the chunk they begin in.
struct LuaChunk {
    std::size_t base = 0;
    std::uint64_t events = 0;
    std::uint64_t doubleQuotes = 0;
    std::uint64_t singleQuotes = 0;
    std::uint64_t backslashes = 0;
    std::uint64_t lineEnds = 0;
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
                chunk.events |= bit;
                break;
            case '\'':
                chunk.singleQuotes |= bit;
                chunk.events |= bit;
                break;
            case '-':
                chunk.events |= next == '-' ? bit : 0;
                break;
            case '[':
                chunk.events |= next == '[' || next == '=' ? bit : 0;
                break;
            case 'k':
                chunk.events |= next == 'b' ? bit : 0;
                break;
            case '\\':
                chunk.backslashes |= bit;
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
        const __m128i doubleQuote = is(block, '"');
        const __m128i singleQuote = is(block, '\'');
        const __m128i others = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(is(block, '-'), is(next, '-')),
                         _mm_and_si128(is(block, '['), _mm_or_si128(is(next, '['), is(next, '=')))),
            _mm_and_si128(is(block, 'k'), is(next, 'b')));
        chunk.events |= bits16(_mm_or_si128(_mm_or_si128(doubleQuote, singleQuote), others), i);
        chunk.doubleQuotes |= bits16(doubleQuote, i);
        chunk.singleQuotes |= bits16(singleQuote, i);
        chunk.backslashes |= bits16(_mm_cmpeq_epi8(block, _mm_set1_epi8('\\')), i);
        chunk.lineEnds |= bits16(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\n')),
                                              _mm_cmpeq_epi8(block, _mm_set1_epi8('\r'))),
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
        const __m256i doubleQuote = is(block, '"');
        const __m256i singleQuote = is(block, '\'');
        const __m256i others = _mm256_or_si256(
            _mm256_or_si256(
                _mm256_and_si256(is(block, '-'), is(next, '-')),
                _mm256_and_si256(is(block, '['), _mm256_or_si256(is(next, '['), is(next, '=')))),
            _mm256_and_si256(is(block, 'k'), is(next, 'b')));
        chunk.events |=
            bits32(_mm256_or_si256(_mm256_or_si256(doubleQuote, singleQuote), others), i);
        chunk.doubleQuotes |= bits32(doubleQuote, i);
        chunk.singleQuotes |= bits32(singleQuote, i);
        chunk.backslashes |= bits32(_mm256_cmpeq_epi8(block, _mm256_set1_epi8('\\')), i);
        chunk.lineEnds |= bits32(_mm256_or_si256(_mm256_cmpeq_epi8(block, _mm256_set1_epi8('\n')),
                                                 _mm256_cmpeq_epi8(block, _mm256_set1_epi8('\r'))),
                                 i);
    }
}
#endif

// Reads the masks of the 64 bytes at `bytes` with `search`.
inline void readChunkAt(LuaSearch search, const char* bytes, LuaChunk& chunk) {
#if defined(__x86_64__) && defined(__SSE2__)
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

// Reads the chunk at `base`, which is in the text. Its events are the
// quotes and the pairs that can begin a comment, a long bracket or the key:
// "--", "[[", "[=" and "kb", each known by the byte after the chunk too. The
// last chunk, which the end of the text cuts short, is read from a copy
// padded with zero bytes, which none of those sought is.
inline void readLuaChunk(LuaSearch search, std::string_view text, std::size_t base,
                         LuaChunk& chunk) {
    chunk = LuaChunk{base};
    if (text.size() - base <= 64) {
        std::array<char, 65> tail{};
        std::memcpy(tail.data(), text.data() + base, text.size() - base);
        lua_chunk_detail::readChunkAt(search, tail.data(), chunk);
        return;
    }
    lua_chunk_detail::readChunkAt(search, text.data() + base, chunk);
}

#endif  // KBCYCLE_SYNTAX_LUA_CHUNK_H_
