// The AVX2 converter to UTF-8 (see text_vector.h): sixteen elements a step in 16-bit lanes,
// by the widest kind of unit among them: ASCII, up to two bytes, up to three, surrogates.
#include "text_vector.h"

#if defined(PLINTH_TEXT_AVX2)

#include "text_sequence.h"

#include <array>
#include <cstdint>
#include <immintrin.h>

namespace plinth::text {
namespace {

using Order = std::array<unsigned char, 16>;

// For units of one or two bytes, each made in a 16-bit lane: indexed by eight bits "the unit
// has two bytes", the order that packs eight lanes' bytes together; the packed length is 8 +
// the number of bits set.
constexpr std::array<Order, 256> makePairPacking() {
    std::array<Order, 256> table{};
    for (unsigned index = 0; index < 256; ++index) {
        unsigned at = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            table[index][at++] = static_cast<unsigned char>(2 * lane);
            if ((index >> lane) & 1) {
                table[index][at++] = static_cast<unsigned char>(2 * lane + 1);
            }
        }
        for (; at < 16; ++at) {
            table[index][at] = 0x80;
        }
    }
    return table;
}

// For units of up to three bytes, each made in a 32-bit lane: its lead, a middle byte, a last
// byte. Two bits per unit say which of them it takes: 00 the lead alone (ASCII), 01 the lead
// and the last byte (two bytes, and the low half of a pair), 10 the lead and the middle byte
// (the high half of a pair), 11 all three. Indexed by those bits of four units, the order that
// packs their bytes together; the packed length is 4 + the number of bits set.
constexpr std::array<Order, 256> makeTripletPacking() {
    std::array<Order, 256> table{};
    for (unsigned index = 0; index < 256; ++index) {
        unsigned at = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            const unsigned code = (index >> (2 * lane)) & 3;
            table[index][at++] = static_cast<unsigned char>(4 * lane);
            if (code & 2) {
                table[index][at++] = static_cast<unsigned char>(4 * lane + 1);
            }
            if (code & 1) {
                table[index][at++] = static_cast<unsigned char>(4 * lane + 2);
            }
        }
        for (; at < 16; ++at) {
            table[index][at] = 0x80;
        }
    }
    return table;
}

alignas(64) constexpr std::array<Order, 256> kPairPacking = makePairPacking();
alignas(64) constexpr std::array<Order, 256> kTripletPacking = makeTripletPacking();

// The value as it is, hidden from the optimiser: the constants are made once before the loop,
// as otherwise each would be made again each time through it from a general register.
__attribute__((target("avx2"), always_inline)) inline __m256i opaque(__m256i value) {
    __asm__("" : "+x"(value));
    return value;
}

__attribute__((target("avx2"), always_inline)) inline __m256i splat16(unsigned value) {
    return opaque(_mm256_set1_epi16(static_cast<short>(value)));
}

struct EncodeConstants {
    __attribute__((target("avx2"), always_inline)) EncodeConstants() = default;

    __m256i asciiOrder = opaque(_mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    __m256i notAscii = opaque(_mm256_set1_epi32(~0x7F));
    __m256i notTwo = opaque(_mm256_set1_epi32(~0x7FF));
    __m256i beyond16 = opaque(_mm256_set1_epi32(static_cast<int>(0xFFFF0000u)));
    __m256i x3F = splat16(0x3F);
    __m256i x7F = splat16(0x7F);
    __m256i x3F00 = splat16(0x3F00);
    __m256i x80C0 = splat16(0x80C0);
    __m256i x80 = splat16(0x80);
    __m256i xC0 = splat16(0xC0);
    __m256i xE0 = splat16(0xE0);
    __m256i xF0 = splat16(0xF0);
    __m256i xFF = splat16(0x00FF);
    __m256i xFF00 = splat16(0xFF00);
    __m256i xFF80 = splat16(0xFF80);
    __m256i xF800 = splat16(0xF800);
    __m256i xFC00 = splat16(0xFC00);
    __m256i xD800 = splat16(0xD800);
    __m256i xDC00 = splat16(0xDC00);
    __m256i xD7C0 = splat16(0xD7C0);
    __m256i xFFCF = splat16(0xFFCF);
    __m256i xFFFD = splat16(0xFFFD);
};

// Sixteen elements in 16-bit lanes in order (any beyond 0xFFFF as 0 or 0xFFFF).
__attribute__((target("avx2"), always_inline)) inline __m256i pack(__m256i first, __m256i second) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xD8);
}

// The sixteen elements at `at` in 16-bit lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i load16(const wchar_t* at) {
    const auto* source = reinterpret_cast<const __m256i*>(at);
    return pack(_mm256_loadu_si256(source), _mm256_loadu_si256(source + 1));
}

__attribute__((target("avx2"), always_inline)) inline __m256i
order2(const std::array<Order, 256>& table, std::uint32_t low, std::uint32_t high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(table[low & 0xFF].data()))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(table[high & 0xFF].data())), 1);
}

// Sixteen units of one to three bytes, made as `lead`, `middle` and `last` (bytes in 16-bit
// lanes) and taken as `codes` say (two bits a unit), packed at `out`.
__attribute__((target("avx2,popcnt"), always_inline)) inline void
storeTriplets(__m256i lead, __m256i middle, __m256i last, std::uint32_t codes,
              unsigned char*& out) {
    const __m256i leadMiddle = _mm256_or_si256(lead, _mm256_slli_epi16(middle, 8));
    // Units 0-3 and 8-11, and 4-7 and 12-15, each in a 32-bit lane.
    const __m256i packed0 = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(leadMiddle, last),
                                                order2(kTripletPacking, codes, codes >> 16));
    const __m256i packed1 = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(leadMiddle, last),
                                                order2(kTripletPacking, codes >> 8, codes >> 24));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed0));
    out += 4 + __builtin_popcount(codes & 0xFF);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed1));
    out += 4 + __builtin_popcount((codes >> 8) & 0xFF);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(packed0, 1));
    out += 4 + __builtin_popcount((codes >> 16) & 0xFF);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(packed1, 1));
    out += 4 + __builtin_popcount(codes >> 24);
}

// Sixteen units below 0x800 at `out`.
__attribute__((target("avx2,popcnt"), always_inline)) inline void
encodeTwo(const EncodeConstants& k, __m256i units, unsigned char*& out) {
    // Below 0x800, the signed comparison is the unsigned one.
    const __m256i two = _mm256_cmpgt_epi16(units, k.x7F);
    // C0 | unit >> 6, then 80 | unit & 3F.
    const __m256i pair = _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi16(units, 6), k.x80C0),
                                         _mm256_and_si256(_mm256_slli_epi16(units, 8), k.x3F00));
    const __m256i lanes = _mm256_blendv_epi8(units, pair, two);
    // One bit per unit: lanes 0-7 in bits 0-7, 8-15 in bits 16-23.
    const auto twos = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_packs_epi16(two, _mm256_setzero_si256())));
    const __m256i packed = _mm256_shuffle_epi8(lanes, order2(kPairPacking, twos, twos >> 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    out += 8 + __builtin_popcount(twos & 0xFF);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(packed, 1));
    out += 8 + __builtin_popcount(twos >> 16);
}

// Sixteen units of the basic plane without surrogates at `out`.
__attribute__((target("avx2,popcnt"), always_inline)) inline void
encodeThree(const EncodeConstants& k, __m256i units, unsigned char*& out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ascii = _mm256_cmpeq_epi16(_mm256_and_si256(units, k.xFF80), zero);
    const __m256i belowThree = _mm256_cmpeq_epi16(_mm256_and_si256(units, k.xF800), zero);
    // Per unit: the low byte's top bit says it takes the last byte, the high byte's the
    // middle byte.
    const auto codes = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(
        _mm256_andnot_si256(ascii, k.xFF), _mm256_andnot_si256(belowThree, k.xFF00))));
    const __m256i top = _mm256_srli_epi16(units, 6);
    __m256i lead = _mm256_blendv_epi8(_mm256_or_si256(_mm256_srli_epi16(units, 12), k.xE0),
                                      _mm256_or_si256(top, k.xC0), belowThree);
    lead = _mm256_blendv_epi8(lead, units, ascii);
    storeTriplets(lead, _mm256_or_si256(_mm256_and_si256(top, k.x3F), k.x80),
                  _mm256_or_si256(_mm256_and_si256(units, k.x3F), k.x80), codes, out);
}

// Sixteen units of the basic plane, surrogates among them, at `out`: `before` and `after`
// hold the element before and after each.
__attribute__((target("avx2,popcnt"), always_inline)) inline void
encodeAny(const EncodeConstants& k, __m256i units, __m256i before, __m256i after,
          unsigned char*& out) {
    const __m256i high = _mm256_cmpeq_epi16(_mm256_and_si256(units, k.xFC00), k.xD800);
    const __m256i low = _mm256_cmpeq_epi16(_mm256_and_si256(units, k.xFC00), k.xDC00);
    const __m256i pairedHigh =
        _mm256_and_si256(high, _mm256_cmpeq_epi16(_mm256_and_si256(after, k.xFC00), k.xDC00));
    const __m256i pairedLow =
        _mm256_and_si256(low, _mm256_cmpeq_epi16(_mm256_and_si256(before, k.xFC00), k.xD800));
    // An unpaired half is U+FFFD.
    const __m256i value = _mm256_blendv_epi8(
        units, k.xFFFD,
        _mm256_andnot_si256(_mm256_or_si256(pairedHigh, pairedLow), _mm256_or_si256(high, low)));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ascii = _mm256_cmpeq_epi16(_mm256_and_si256(value, k.xFF80), zero);
    const __m256i belowThree = _mm256_cmpeq_epi16(_mm256_and_si256(value, k.xF800), zero);
    const auto codes = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_andnot_si256(_mm256_or_si256(ascii, pairedHigh), k.xFF),
                        _mm256_andnot_si256(_mm256_or_si256(belowThree, pairedLow), k.xFF00))));
    const __m256i top = _mm256_srli_epi16(value, 6);
    const __m256i middle = _mm256_or_si256(_mm256_and_si256(top, k.x3F), k.x80);
    // For the high half, the code point's bits from the tenth up.
    const __m256i upper = _mm256_sub_epi16(value, k.xD7C0);
    const __m256i middleByte = _mm256_blendv_epi8(
        middle, _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(upper, 2), k.x3F), k.x80),
        pairedHigh);
    __m256i lead = _mm256_blendv_epi8(_mm256_or_si256(_mm256_srli_epi16(value, 12), k.xE0),
                                      _mm256_or_si256(top, k.xC0), belowThree);
    lead = _mm256_blendv_epi8(lead, value, ascii);
    lead =
        _mm256_blendv_epi8(lead, _mm256_or_si256(_mm256_srli_epi16(upper, 8), k.xF0), pairedHigh);
    // The low half's lead: 80 | (high half & 3) << 4 | (unit >> 6) & 0F, from its middle
    // byte B0 | (unit >> 6) & 0F.
    lead = _mm256_blendv_epi8(
        lead, _mm256_and_si256(middle, _mm256_or_si256(_mm256_slli_epi16(before, 4), k.xFFCF)),
        pairedLow);
    storeTriplets(lead, middleByte, _mm256_or_si256(_mm256_and_si256(value, k.x3F), k.x80), codes,
                  out);
}

// Memory is mapped a page at a time: a text's terminator lies in a page that may be the last
// one mapped, so reading for it keeps to the pages the text touches.
constexpr std::uintptr_t kPage = 4096;

// The end of the page that holds `at`.
inline const wchar_t* pageEnd(const wchar_t* at) {
    return reinterpret_cast<const wchar_t*>((reinterpret_cast<std::uintptr_t>(at) | (kPage - 1)) +
                                            1);
}

// A load that may run past a terminated text's end: safe within the page, but the address
// and thread sanitizers check each read against the text's allocation, so there the load is
// hidden from them (they leave inline assembly alone).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLINTH_TEXT_LOAD_PAST_HIDDEN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLINTH_TEXT_LOAD_PAST_HIDDEN 1
#endif
#endif

__attribute__((target("avx2"), always_inline)) inline __m256i loadPast(const __m256i* at) {
#if defined(PLINTH_TEXT_LOAD_PAST_HIDDEN)
    __m256i value;
    __asm__("vmovdqu %1, %0" : "=x"(value) : "m"(*at));
    return value;
#else
    return _mm256_loadu_si256(at);
#endif
}

// The loop's loads ahead of what it knows to be text: past its end where it is terminated.
template <bool kTerminated>
__attribute__((target("avx2"), always_inline)) inline __m256i loadAhead(const __m256i* at) {
    return kTerminated ? loadPast(at) : _mm256_loadu_si256(at);
}

// Where the first zero element from `from` up to `end`, a page's end, lies, or null when there
// is none. Aligned loads of 32 bytes, which never cross a page; lanes before `from` are left
// out.
__attribute__((target("avx2,bmi"), always_inline)) inline const wchar_t*
findZero(const wchar_t* from, const wchar_t* end) {
    const auto start = reinterpret_cast<std::uintptr_t>(from);
    std::uintptr_t block = start & ~std::uintptr_t{31};
    std::uint32_t found = ~0u << (start - block);
    for (;;) {
        const __m256i units = loadPast(reinterpret_cast<const __m256i*>(block));
        found &= static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi32(units, _mm256_setzero_si256())));
        if (found != 0) {
            return reinterpret_cast<const wchar_t*>(block + _tzcnt_u32(found));
        }
        block += 32;
        if (block >= reinterpret_cast<std::uintptr_t>(end)) {
            return nullptr;
        }
        found = ~0u;
    }
}

// A terminated text comes from memory a page ahead of the steps: the processor's own
// prefetching stops at the end of a page, and the steps may not read into the next page
// before they know the text reaches it. A prefetch is only a hint, which neither faults nor
// needs the page mapped. One cache line.
inline void prefetchAhead(const wchar_t* at) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(at) + kPage),
                 _MM_HINT_T0);
}

// True when one of the 32-bit lanes of `units` is zero.
__attribute__((target("avx2"), always_inline)) inline bool anyZero(__m256i units) {
    return !_mm256_testz_si256(_mm256_cmpeq_epi32(units, _mm256_setzero_si256()),
                               _mm256_set1_epi32(-1));
}

// The two converters' loop. Bounded (kTerminated false): over `length` elements. Terminated:
// up to the first zero element, whose offset it returns once it has seen it (then it converts
// no further); kUnknownLength when it stopped for room. A terminated step takes place only
// when its elements and the sixteen after them hold no zero: so at least sixteen elements
// follow the last step, and converting them writes over what its stores put past the output
// (twelve bytes at most), as the bounded loop's last 65 elements do. A step that would read
// past the page of the first element not yet known to be text first looks for the zero in
// the rest of that page: where there is none, the text touches the next page as well.
constexpr std::size_t kUnknownLength = SIZE_MAX;
// Elements that a terminated step reads from its first: up to 64 of its own and sixteen more.
constexpr std::ptrdiff_t kAhead = 80;

template <bool kTerminated>
__attribute__((target("avx2,bmi,popcnt"), always_inline)) inline std::size_t
encodeUtf8(const wchar_t* text, std::size_t length, unsigned char* buffer, std::size_t capacity,
           std::size_t& consumed, std::size_t& produced) {
    consumed = 0;
    produced = 0;
    if (capacity < 212 || (!kTerminated && length < 66)) {
        return kUnknownLength;
    }
    if (kTerminated && text[0] == 0) {
        return 0;
    }
    const EncodeConstants k;
    unsigned char* out = buffer;
    unsigned char* const outLast = buffer + capacity - 208;
    const auto isHigh = [](wchar_t unit) {
        return (static_cast<std::uint32_t>(unit) & 0xFFFFFC00u) == 0xD800;
    };
    const auto isLow = [](wchar_t unit) {
        return (static_cast<std::uint32_t>(unit) & 0xFFFFFC00u) == 0xDC00;
    };
    // A pair split by the last step goes whole to what follows.
    const auto rejoin = [&](const wchar_t*& at, unsigned char*& written) {
        if (isHigh(at[-1]) && isLow(at[0])) {
            --at;
            written -= 2;
        }
    };
    // Each step looks at the element before its first, so the first goes on its own. A
    // terminated text's first element is not zero, so the one after it may be read.
    const wchar_t* from = text;
    {
        std::size_t at = 0;
        out += putUtf8(out, decodeUtf16(text, kTerminated ? 2 : length, at));
        from = text + at;
    }
    // Terminated: the page end up to which reading is safe.
    const wchar_t* readable = kTerminated ? pageEnd(from) : text + length;
    const wchar_t* last = kTerminated ? readable - kAhead : readable - 65;
    std::size_t found = kUnknownLength;
    const auto terminatorFrom = [&](const wchar_t* at) {
        while (*at != 0) {
            ++at;
        }
        return static_cast<std::size_t>(at - text);
    };
    for (;;) {
        while (from <= last && out <= outLast) {
            const auto* source = reinterpret_cast<const __m256i*>(from);
            if (kTerminated) {
                prefetchAhead(from);
            }
            const __m256i first = loadAhead<kTerminated>(source);
            const __m256i second = loadAhead<kTerminated>(source + 1);
            const __m256i both = _mm256_or_si256(first, second);
            if (_mm256_testz_si256(both, k.notTwo)) {
                __m256i any = both;
                __m256i least = _mm256_min_epu32(first, second);
#pragma GCC unroll 8
                for (int at = 2; at < 8; ++at) {
                    const __m256i units = loadAhead<kTerminated>(source + at);
                    any = _mm256_or_si256(any, units);
                    if (kTerminated) {
                        least = _mm256_min_epu32(least, units);
                    }
                }
                if (kTerminated &&
                    anyZero(_mm256_min_epu32(
                        least, _mm256_min_epu32(loadAhead<kTerminated>(source + 8),
                                                loadAhead<kTerminated>(source + 9))))) {
                    found = terminatorFrom(from);
                    break;
                }
                if (kTerminated) {
                    for (std::size_t line = 1; line < 4; ++line) {
                        prefetchAhead(from + 16 * line);
                    }
                }
                if (_mm256_testz_si256(any, k.notAscii)) {
                    // Groups of four in the order 0 2 4 6 1 3 5 7 once packed.
#pragma GCC unroll 2
                    for (std::size_t at = 0; at < 8; at += 4) {
                        _mm256_storeu_si256(
                            reinterpret_cast<__m256i*>(out + 8 * at),
                            _mm256_permutevar8x32_epi32(
                                _mm256_packus_epi16(
                                    _mm256_packus_epi32(_mm256_loadu_si256(source + at),
                                                        _mm256_loadu_si256(source + at + 1)),
                                    _mm256_packus_epi32(_mm256_loadu_si256(source + at + 2),
                                                        _mm256_loadu_si256(source + at + 3))),
                                k.asciiOrder));
                    }
                    from += 64;
                    out += 64;
                    continue;
                }
                if (_mm256_testz_si256(any, k.notTwo)) {
#pragma GCC unroll 4
                    for (int at = 0; at < 8; at += 2) {
                        encodeTwo(k,
                                  pack(_mm256_loadu_si256(source + at),
                                       _mm256_loadu_si256(source + at + 1)),
                                  out);
                    }
                    from += 64;
                    continue;
                }
                encodeTwo(k, pack(first, second), out);
                from += 16;
                continue;
            }
            if (kTerminated &&
                anyZero(_mm256_min_epu32(_mm256_min_epu32(first, second),
                                         _mm256_min_epu32(loadAhead<kTerminated>(source + 2),
                                                          loadAhead<kTerminated>(source + 3))))) {
                found = terminatorFrom(from);
                break;
            }
            if (!_mm256_testz_si256(both, k.beyond16)) {
                // An element beyond UTF-16 (wchar_t is wider here) among these sixteen: the
                // elements up to it the careful way.
                rejoin(from, out);
                const wchar_t* stop = from;
                while (static_cast<std::uint32_t>(*stop) <= 0xFFFF) {
                    ++stop;
                }
                const std::size_t known =
                    kTerminated ? static_cast<std::size_t>(stop - text) + 1 : length;
                while (from <= stop) {
                    std::size_t next = static_cast<std::size_t>(from - text);
                    out += putUtf8(out, decodeUtf16(text, known, next));
                    from = text + next;
                }
                continue;
            }
            const __m256i units = pack(first, second);
            const __m256i surrogate = _mm256_cmpeq_epi16(_mm256_and_si256(units, k.xF800), k.xD800);
            if (_mm256_testz_si256(surrogate, surrogate)) {
                encodeThree(k, units, out);
            } else {
                encodeAny(k, units, load16(from - 1), load16(from + 1), out);
            }
            from += 16;
        }
        if (!kTerminated || found != kUnknownLength || out > outLast) {
            break;
        }
        // Too near the end of the readable page for a step.
        if (const wchar_t* zero = findZero(from, readable)) {
            found = static_cast<std::size_t>(zero - text);
            break;
        }
        readable += kPage / sizeof(wchar_t);
        last = readable - kAhead;
    }
    rejoin(from, out);
    consumed = static_cast<std::size_t>(from - text);
    produced = static_cast<std::size_t>(out - buffer);
    return found;
}

} // namespace

// The converter's code starts on a cache line, so that where its loops fall across lines
// depends on this file alone and not on the code linked before it.
//
// Steps follow each other at fixed strides, so that where the next starts does not wait for
// what this one holds. A high half is paired when a low half follows it, a low half when a
// high half comes before it: the same pairing as reading left to right. Each half of a pair
// makes two of the pair's four bytes in its own lane (the low half takes two bits from the
// high half before it), so a pair may span two steps; where the converter stops with the high
// half of a pair written, it takes that back.
//
// A step takes sixteen elements by their widest kind, or 64 at once when all are ASCII or all
// are below 0x800 (so that text of one kind, ASCII or European scripts, goes one way for
// long, whatever the mix of ASCII in it). Steps read one element before their first and up to 65
// from it, and write up to 196 bytes, some past their output, which what follows writes over; so
// they run while 65 elements are left and the room holds 208 bytes.
__attribute__((target("avx2,bmi,popcnt"), aligned(64))) void
utf16ToUtf8Avx2(const wchar_t* text, std::size_t length, unsigned char* buffer,
                std::size_t capacity, std::size_t& consumed, std::size_t& produced) {
    static_assert(sizeof(wchar_t) == 4, "the vector path reads 32-bit elements");
    encodeUtf8<false>(text, length, buffer, capacity, consumed, produced);
}

__attribute__((target("avx2,bmi,popcnt"), aligned(64))) std::size_t
utf16ToUtf8Avx2Terminated(const wchar_t* text, unsigned char* buffer, std::size_t capacity,
                          std::size_t& consumed, std::size_t& produced) {
    return encodeUtf8<true>(text, kUnknownLength, buffer, capacity, consumed, produced);
}

} // namespace plinth::text

#endif
