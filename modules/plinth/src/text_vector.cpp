// The AVX2 converters (see text_vector.h): steps of eight code points or more in 256-bit
// vectors, each falling back to the careful decoder's one-sequence step where its own
// checks do not all pass.
#include "text_vector.h"

#if defined(PLINTH_TEXT_AVX2)

#include "text_sequence.h"

#include <array>
#include <cstdint>
#include <immintrin.h>

namespace plinth::text {
namespace {

struct Utf8Packing {
    unsigned char order[16]; // source byte of each output byte
    unsigned char length;
};

// Indexed by four bits "unit needs two bytes or more" and four bits "unit needs three".
struct Utf8PackingTable {
    Utf8Packing entries[256];
};

// For `lanes` units, each in a lane of `laneBytes` bytes: bit `lane` of the index says the
// unit needs two bytes or more and, with four lanes, bit `lane + 4` that it needs three.
constexpr Utf8PackingTable makeUtf8PackingTable(unsigned lanes, unsigned laneBytes) {
    Utf8PackingTable table{};
    for (unsigned index = 0; index < 256; ++index) {
        unsigned at = 0;
        for (unsigned lane = 0; lane < lanes; ++lane) {
            unsigned count = 1 + ((index >> lane) & 1);
            if (lanes == 4) {
                count += (index >> (lane + 4)) & 1;
            }
            for (unsigned k = 0; k < count; ++k) {
                table.entries[index].order[at++] = static_cast<unsigned char>(lane * laneBytes + k);
            }
        }
        table.entries[index].length = static_cast<unsigned char>(at);
        for (; at < 16; ++at) {
            table.entries[index].order[at] = 0x80;
        }
    }
    return table;
}

// Four units of one to three bytes in 32-bit lanes.
constexpr Utf8PackingTable kUtf8Packing = makeUtf8PackingTable(4, 4);
// Eight units of one or two bytes in 16-bit lanes.
constexpr Utf8PackingTable kUtf8PairPacking = makeUtf8PackingTable(8, 2);

// Packs each 128-bit half of `lanes` as its table entry orders it and stores the two halves
// one after the other (sixteen bytes each, of which the entry's length count): the output
// after them.
__attribute__((target("avx2"), always_inline)) inline unsigned char*
storePacked(__m256i lanes, const Utf8Packing& first, const Utf8Packing& second,
            unsigned char* out) {
    const __m256i order = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first.order))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(second.order)), 1);
    const __m256i bytes = _mm256_shuffle_epi8(lanes, order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    out += first.length;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(bytes, 1));
    return out + second.length;
}

// Eight units of one to three bytes in 32-bit lanes: `two` marks the lanes of two bytes or
// more, `three` those of three.
__attribute__((target("avx2"), always_inline)) inline unsigned char*
storeThreeBytePacked(__m256i lanes, __m256i two, __m256i three, unsigned char* out) {
    const auto twoBits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(two)));
    const auto threeBits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(three)));
    return storePacked(lanes, kUtf8Packing.entries[(twoBits & 0xF) | (threeBits & 0xF) << 4],
                       kUtf8Packing.entries[(twoBits >> 4) | (threeBits >> 4) << 4], out);
}

// Code points beyond the basic plane as two units: for four code points whose first units
// stand in lanes 0 to 3 and second units in lanes 4 to 7, indexed by the four bits "needs
// two units", the lanes in output order.
struct UnitSpread {
    std::uint32_t order[8];
    std::uint32_t length;
};

constexpr std::array<UnitSpread, 16> makeUnitSpreads() {
    std::array<UnitSpread, 16> table{};
    for (unsigned index = 0; index < 16; ++index) {
        unsigned at = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            table[index].order[at++] = lane;
            if ((index >> lane) & 1) {
                table[index].order[at++] = lane + 4;
            }
        }
        table[index].length = at;
        for (; at < 8; ++at) {
            table[index].order[at] = 0;
        }
    }
    return table;
}

constexpr std::array<UnitSpread, 16> kUnitSpreads = makeUnitSpreads();

// Sixteen 16-bit lanes kept in order with the lanes of two-byte leads dropped: indexed by
// eight bits "lane holds a lead", the source bytes of the kept lanes.
struct LaneKeep {
    unsigned char order[16];
    std::uint32_t length;
};

constexpr std::array<LaneKeep, 256> makeLaneKeeps() {
    std::array<LaneKeep, 256> table{};
    for (unsigned index = 0; index < 256; ++index) {
        std::size_t at = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if (((index >> lane) & 1) == 0) {
                table[index].order[2 * at] = static_cast<unsigned char>(2 * lane);
                table[index].order[2 * at + 1] = static_cast<unsigned char>(2 * lane + 1);
                ++at;
            }
        }
        table[index].length = static_cast<std::uint32_t>(at);
        for (std::size_t k = 2 * at; k < 16; ++k) {
            table[index].order[k] = 0x80;
        }
    }
    return table;
}

constexpr std::array<LaneKeep, 256> kLaneKeeps = makeLaneKeeps();

// The position of the lowest set bit of `bits` (64 when none is), which it clears.
__attribute__((target("bmi"))) inline std::uint64_t takeLowestBit(std::uint64_t& bits) {
    const auto at = static_cast<std::uint64_t>(_tzcnt_u64(bits));
    bits &= bits - 1;
    return at;
}

} // namespace

// The converters' code starts on a cache line: aligned(64) on the first of them aligns this
// file's code section, so where their loops fall across lines depends on this file alone and
// not on the code linked before it, which alone moved their figures by a few percent.

// Where a unit of the basic plane goes in UTF-8 when the processor has AVX2: its one to three
// bytes are made in its 32-bit lane, and a table picked by the lanes' lengths packs each
// group of four together. Each half of a surrogate pair makes two of the pair's four bytes
// in its own lane (the high half the first two, the low half the last two, with two bits it
// takes from the high half before it), so a pair needs no step of its own either. A high
// half is paired when a low half follows it, a low half when a high half comes before it:
// the same pairing as reading left to right.
//
// Steps of eight elements store sixteen bytes for each group of four, up to twelve bytes past
// their output; so steps run only while sixteen more elements follow and the room covers a
// step (at most 32 bytes) and nineteen bytes more: what follows then writes over every byte
// stored past the end.
__attribute__((target("avx2"), aligned(64))) void
utf16ToUtf8Avx2(const wchar_t* text, std::size_t length, unsigned char* buffer,
                std::size_t capacity, std::size_t& consumed, std::size_t& produced) {
    consumed = 0;
    produced = 0;
    if (length < 25 || capacity < 64) {
        return;
    }
    const wchar_t* from = text;
    unsigned char* out = buffer;
    const wchar_t* const last = text + length - 24;
    unsigned char* const outLast = buffer + capacity - 64;
    const auto isHigh = [](wchar_t unit) {
        return (static_cast<std::uint32_t>(unit) & 0xFFFFFC00u) == 0xD800;
    };
    const auto isLow = [](wchar_t unit) {
        return (static_cast<std::uint32_t>(unit) & 0xFFFFFC00u) == 0xDC00;
    };
    // Each step looks at the element before its first, so the first goes on its own.
    {
        std::size_t at = 0;
        out += putUtf8(out, decodeUtf16(text, length, at));
        from = text + at;
    }
    const __m256i above16 = _mm256_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m256i halfBits = _mm256_set1_epi32(static_cast<int>(0xFFFFFC00u));
    while (from <= last && out <= outLast) {
        const __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 8));
        const __m256i high16 = _mm256_and_si256(units, above16);
        if (!_mm256_testz_si256(high16, high16)) {
            // An element beyond UTF-16 (wchar_t is wider here) among these eight: the
            // elements up to it one at a time, a pair that the last step split made whole.
            const auto withinBits = static_cast<unsigned>(_mm256_movemask_ps(
                _mm256_castsi256_ps(_mm256_cmpeq_epi32(high16, _mm256_setzero_si256()))));
            const wchar_t* const stop = from + __builtin_ctz(~withinBits) + 1;
            if (isHigh(from[-1]) && isLow(from[0])) {
                --from;
                out -= 2;
            }
            while (from < stop) {
                std::size_t at = static_cast<std::size_t>(from - text);
                out += putUtf8(out, decodeUtf16(text, length, at));
                from = text + at;
            }
            continue;
        }
        const __m256i many = _mm256_or_si256(units, next);
        if (_mm256_testz_si256(many, _mm256_set1_epi32(~0x7F))) {
            // Sixteen units of ASCII.
            const __m256i halves = _mm256_packus_epi32(units, next);
            const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(halves),
                                                    _mm256_extracti128_si256(halves, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi32(packed, 0xD8));
            from += 16;
            out += 16;
            continue;
        }
        if (_mm256_testz_si256(many, _mm256_set1_epi32(~0x7FF))) {
            // Sixteen units of one or two bytes, in 16-bit lanes.
            const __m256i halves =
                _mm256_permute4x64_epi64(_mm256_packus_epi32(units, next), 0xD8); // in order
            const __m256i pair = _mm256_cmpgt_epi16(halves, _mm256_set1_epi16(0x7F));
            const __m256i asPair = _mm256_or_si256(
                _mm256_or_si256(_mm256_srli_epi16(halves, 6), _mm256_set1_epi16(0xC0)),
                _mm256_slli_epi16(_mm256_or_si256(_mm256_and_si256(halves, _mm256_set1_epi16(0x3F)),
                                                  _mm256_set1_epi16(0x80)),
                                  8));
            const __m256i lanes = _mm256_blendv_epi8(halves, asPair, pair);
            const auto pairBits = static_cast<unsigned>(
                _mm256_movemask_epi8(_mm256_packs_epi16(pair, _mm256_setzero_si256())));
            out = storePacked(lanes, kUtf8PairPacking.entries[pairBits & 0xFF],
                              kUtf8PairPacking.entries[(pairBits >> 16) & 0xFF], out);
            from += 16;
            continue;
        }
        // No surrogate among these sixteen: eight of them without the pairing.
        const __m256i surrogate =
            _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(units, _mm256_set1_epi32(0xF800)),
                                               _mm256_set1_epi32(0xD800)),
                            _mm256_cmpeq_epi32(_mm256_and_si256(next, _mm256_set1_epi32(0xF800)),
                                               _mm256_set1_epi32(0xD800)));
        if (_mm256_testz_si256(surrogate, surrogate)) {
            // Eight units of the basic plane without surrogates (CJK scripts).
            const __m256i two = _mm256_cmpgt_epi32(units, _mm256_set1_epi32(0x7F));
            const __m256i three = _mm256_cmpgt_epi32(units, _mm256_set1_epi32(0x7FF));
            const __m256i lowBits = _mm256_or_si256(
                _mm256_and_si256(units, _mm256_set1_epi32(0x3F)), _mm256_set1_epi32(0x80));
            const __m256i middle = _mm256_or_si256(
                _mm256_and_si256(_mm256_srli_epi32(units, 6), _mm256_set1_epi32(0x3F)),
                _mm256_set1_epi32(0x80));
            const __m256i asTwo = _mm256_or_si256(
                _mm256_or_si256(_mm256_srli_epi32(units, 6), _mm256_set1_epi32(0xC0)),
                _mm256_slli_epi32(lowBits, 8));
            const __m256i asThree = _mm256_or_si256(
                _mm256_or_si256(_mm256_srli_epi32(units, 12), _mm256_set1_epi32(0xE0)),
                _mm256_or_si256(_mm256_slli_epi32(middle, 8), _mm256_slli_epi32(lowBits, 16)));
            const __m256i lanes =
                _mm256_blendv_epi8(_mm256_blendv_epi8(units, asTwo, two), asThree, three);
            out = storeThreeBytePacked(lanes, two, three, out);
            from += 8;
            continue;
        }
        // Eight units of the basic plane, surrogates among them.
        const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 1));
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from - 1));
        const __m256i high =
            _mm256_cmpeq_epi32(_mm256_and_si256(units, halfBits), _mm256_set1_epi32(0xD800));
        const __m256i low =
            _mm256_cmpeq_epi32(_mm256_and_si256(units, halfBits), _mm256_set1_epi32(0xDC00));
        const __m256i pairedHigh = _mm256_and_si256(
            high, _mm256_cmpeq_epi32(_mm256_and_si256(after, halfBits), _mm256_set1_epi32(0xDC00)));
        const __m256i pairedLow = _mm256_and_si256(
            low, _mm256_cmpeq_epi32(_mm256_and_si256(before, halfBits), _mm256_set1_epi32(0xD800)));
        const __m256i paired = _mm256_or_si256(pairedHigh, pairedLow);
        // An unpaired half is U+FFFD.
        const __m256i value =
            _mm256_blendv_epi8(units, _mm256_set1_epi32(0xFFFD),
                               _mm256_andnot_si256(paired, _mm256_or_si256(high, low)));
        const __m256i two = _mm256_cmpgt_epi32(value, _mm256_set1_epi32(0x7F));
        const __m256i three =
            _mm256_andnot_si256(paired, _mm256_cmpgt_epi32(value, _mm256_set1_epi32(0x7FF)));
        const __m256i lowBits = _mm256_or_si256(_mm256_and_si256(value, _mm256_set1_epi32(0x3F)),
                                                _mm256_set1_epi32(0x80));
        const __m256i middle =
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(value, 6), _mm256_set1_epi32(0x3F)),
                            _mm256_set1_epi32(0x80));
        const __m256i asTwo =
            _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(value, 6), _mm256_set1_epi32(0xC0)),
                            _mm256_slli_epi32(lowBits, 8));
        const __m256i asThree = _mm256_or_si256(
            _mm256_or_si256(_mm256_srli_epi32(value, 12), _mm256_set1_epi32(0xE0)),
            _mm256_or_si256(_mm256_slli_epi32(middle, 8), _mm256_slli_epi32(lowBits, 16)));
        // The high half: F0 | w >> 8, 80 | (w >> 2) & 3F with w = unit - 0xD7C0, the code
        // point's bits from the tenth up.
        const __m256i w = _mm256_sub_epi32(value, _mm256_set1_epi32(0xD7C0));
        const __m256i asHigh = _mm256_or_si256(
            _mm256_or_si256(_mm256_srli_epi32(w, 8), _mm256_set1_epi32(0xF0)),
            _mm256_slli_epi32(
                _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(w, 2), _mm256_set1_epi32(0x3F)),
                                _mm256_set1_epi32(0x80)),
                8));
        // The low half: 80 | (high & 3) << 4 | (unit >> 6) & 0F, 80 | unit & 3F.
        const __m256i asLow = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(before, _mm256_set1_epi32(3)), 4),
                            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(value, 6),
                                                             _mm256_set1_epi32(0x0F)),
                                            _mm256_set1_epi32(0x80))),
            _mm256_slli_epi32(lowBits, 8));
        __m256i lanes = _mm256_blendv_epi8(value, asTwo, two);
        lanes = _mm256_blendv_epi8(lanes, asThree, three);
        lanes = _mm256_blendv_epi8(lanes, asHigh, pairedHigh);
        lanes = _mm256_blendv_epi8(lanes, asLow, pairedLow);
        out = storeThreeBytePacked(lanes, two, three, out);
        from += 8;
    }
    // A pair whose high half the last step wrote is left whole to what follows.
    if (isHigh(from[-1]) && isLow(from[0])) {
        --from;
        out -= 2;
    }
    consumed = static_cast<std::size_t>(from - text);
    produced = static_cast<std::size_t>(out - buffer);
}

// The vector part of utf8ToUtf16 where the processor has AVX2 and wchar_t is 32 bits wide.
// A step takes eight sequences of one to four bytes whatever their mix: the positions of
// their leads (the bytes that are not continuation bytes) give each sequence's length and
// where its bytes are gathered into a 32-bit lane; the lanes are decoded together and each
// is checked against its lead's length, overlong forms, surrogates and the top of the
// code space. A step with a malformed sequence converts one sequence the careful way
// instead. Runs of ASCII are converted 32 bytes at a time.
//
// A step reads at most 64 bytes and writes at most 32 units, some past its output, which
// what follows writes over (at least 32 bytes of input, eight units or more, follow).
__attribute__((target("avx2,bmi"))) void
utf8ToUtf16Avx2(const unsigned char* in, std::size_t length, wchar_t* buffer, std::size_t capacity,
                std::size_t& consumed, std::size_t& produced) {
    static_assert(sizeof(wchar_t) == 4, "the vector path writes 32-bit units");
    consumed = 0;
    produced = 0;
    if (length < 96 || capacity < 32) {
        return;
    }
    const unsigned char* from = in;
    const unsigned char* const last = in + length - 96;
    wchar_t* out = buffer;
    wchar_t* const outLast = buffer + capacity - 32;
    const __m256i notContinuation = _mm256_set1_epi8(static_cast<char>(0xBF));
    // By length: the bits that make a lead of that length and their pattern, the lead's value
    // bits, the shift that drops the unused bytes, the least value.
    const __m256i leadForm = _mm256_setr_epi32(static_cast<int>(0xF0E08000u), 0xF8, 0, 0,
                                               static_cast<int>(0xF0E08000u), 0xF8, 0, 0);
    const __m256i leadPattern = _mm256_setr_epi32(static_cast<int>(0xE0C00000u), 0xF0, 0, 0,
                                                  static_cast<int>(0xE0C00000u), 0xF0, 0, 0);
    const __m256i leadBits =
        _mm256_setr_epi8(0, 0x7F, 0x1F, 0x0F, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0x1F,
                         0x0F, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i unusedBits = _mm256_setr_epi8(0, 18, 12, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                18, 12, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i leastValue = _mm256_setr_epi32(0x7FFFFFFF, 0, 0x80, 0x800, 0x10000, 0, 0, 0);
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, //
                                            4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
    const __m256i byteOfLane = _mm256_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, //
                                                0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
    while (from <= last && out <= outLast) {
        const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const auto upper = static_cast<std::uint32_t>(_mm256_movemask_epi8(head));
        if (upper == 0) {
            // 32 bytes of ASCII.
            for (std::size_t k = 0; k < 4; ++k) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k),
                                    _mm256_cvtepu8_epi32(_mm_loadl_epi64(
                                        reinterpret_cast<const __m128i*>(from + 8 * k))));
            }
            from += 32;
            out += 32;
            continue;
        }
        const std::uint32_t ascii = static_cast<std::uint32_t>(__builtin_ctz(upper));
        if (ascii >= 16) {
            // A run of ASCII before the rest: converted as 32 bytes, the units past the run
            // written over by what follows.
            for (std::size_t k = 0; k < 4; ++k) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k),
                                    _mm256_cvtepu8_epi32(_mm_loadl_epi64(
                                        reinterpret_cast<const __m128i*>(from + 8 * k))));
            }
            from += ascii;
            out += ascii;
            continue;
        }
        const auto threeOrMore = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(
                                     _mm256_castsi256_si128(head), _mm_set1_epi8(-33)))) &
                                 upper & 0xFFFF;
        if (threeOrMore == 0) {
            // Sixteen bytes of ASCII and two-byte sequences (European scripts): each
            // continuation byte's lane takes the code point, with the lead before it; the
            // leads' lanes are dropped. A lead in the last byte is left to the next step.
            const __m128i bytes = _mm256_castsi256_si128(head);
            const __m128i continuation = _mm_cmplt_epi8(bytes, _mm_set1_epi8(-64));
            const __m128i twoLead = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-63)),
                                                  _mm_cmplt_epi8(bytes, _mm_set1_epi8(-32)));
            const __m128i known = _mm_or_si128(_mm_or_si128(continuation, twoLead),
                                               _mm_cmpgt_epi8(bytes, _mm_set1_epi8(-1)));
            const __m128i misplaced = _mm_xor_si128(continuation, _mm_slli_si128(twoLead, 1));
            if (_mm_movemask_epi8(_mm_andnot_si128(misplaced, known)) == 0xFFFF) {
                const __m256i current = _mm256_cvtepu8_epi16(bytes);
                const __m256i previous = _mm256_cvtepu8_epi16(_mm_slli_si128(bytes, 1));
                const __m256i joined = _mm256_or_si256(
                    _mm256_slli_epi16(_mm256_and_si256(previous, _mm256_set1_epi16(0x1F)), 6),
                    _mm256_and_si256(current, _mm256_set1_epi16(0x3F)));
                const __m256i units =
                    _mm256_blendv_epi8(current, joined, _mm256_cvtepi8_epi16(continuation));
                const auto leads = static_cast<unsigned>(_mm_movemask_epi8(twoLead));
                const LaneKeep& low = kLaneKeeps[leads & 0xFF];
                const LaneKeep& high = kLaneKeeps[leads >> 8];
                const __m256i kept = _mm256_shuffle_epi8(
                    units, _mm256_inserti128_si256(
                               _mm256_castsi128_si256(
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(low.order))),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(high.order)), 1));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                                    _mm256_cvtepu16_epi32(_mm256_castsi256_si128(kept)));
                out += low.length;
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                                    _mm256_cvtepu16_epi32(_mm256_extracti128_si256(kept, 1)));
                out += high.length;
                from += 16 - (leads >> 15);
                continue;
            }
        }
        const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
        const std::uint64_t leads =
            static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpgt_epi8(head, notContinuation))) |
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpgt_epi8(tail, notContinuation))))
                << 32;
        // Positions of the eight leads from here and of the one after them, as bytes.
        std::uint64_t rest = leads & (leads - 1);
        std::uint64_t positions = takeLowestBit(rest) << 8;
        positions |= takeLowestBit(rest) << 16;
        positions |= takeLowestBit(rest) << 24;
        positions |= takeLowestBit(rest) << 32;
        positions |= takeLowestBit(rest) << 40;
        positions |= takeLowestBit(rest) << 48;
        positions |= takeLowestBit(rest) << 56;
        const auto end = static_cast<unsigned>(takeLowestBit(rest));
        if ((leads & 1) == 0 || end > 32) {
            // Continuation bytes without a lead, or a sequence too long.
            std::size_t used = 1;
            const char32_t value =
                from[0] < 0x80
                    ? from[0]
                    : decodeUtf8Sequence(from, static_cast<std::size_t>(in + length - from), used);
            from += used;
            out += putUtf16(out, value);
            continue;
        }
        const auto fourth = static_cast<unsigned>((positions >> 32) & 0xFF);
        const __m128i starts =
            _mm_set_epi64x(static_cast<long long>(end), static_cast<long long>(positions));
        const __m128i lengths = _mm_sub_epi8(_mm_srli_si128(starts, 1), starts);
        // The second four relative to their first lead, from a load there.
        const __m128i relative =
            _mm_sub_epi8(starts, _mm_set_epi32(0, 0, static_cast<int>(fourth * 0x01010101u), 0));
        const __m256i source = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + fourth)), 1);
        const __m256i gather = _mm256_add_epi8(
            _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(relative), spread), byteOfLane);
        const __m256i sequences = _mm256_shuffle_epi8(source, gather);
        const __m256i size = _mm256_cvtepu8_epi32(lengths);
        // The lead is one of its length (F5 to F7 pass here and fail as too large).
        const __m256i formed =
            _mm256_cmpeq_epi32(_mm256_and_si256(sequences, _mm256_shuffle_epi8(leadForm, size)),
                               _mm256_shuffle_epi8(leadPattern, size));
        const __m256i bits =
            _mm256_and_si256(sequences, _mm256_or_si256(_mm256_set1_epi32(0x3F3F3F00),
                                                        _mm256_shuffle_epi8(leadBits, size)));
        // b0 << 18 | b1 << 12 | b2 << 6 | b3, then the bytes past the sequence dropped.
        const __m256i joined = _mm256_madd_epi16(
            _mm256_maddubs_epi16(bits, _mm256_set1_epi16(0x0140)), _mm256_set1_epi32(0x00011000));
        const __m256i value = _mm256_srlv_epi32(joined, _mm256_shuffle_epi8(unusedBits, size));
        // Beyond four bytes (the tables above hold nothing for those), overlong, a surrogate,
        // too large.
        const __m256i outside = _mm256_or_si256(
            _mm256_or_si256(
                _mm256_cmpgt_epi32(size, _mm256_set1_epi32(4)),
                _mm256_cmpgt_epi32(_mm256_permutevar8x32_epi32(leastValue, size), value)),
            _mm256_or_si256(_mm256_cmpgt_epi32(value, _mm256_set1_epi32(0x10FFFF)),
                            _mm256_cmpeq_epi32(_mm256_and_si256(value, _mm256_set1_epi32(0x1FF800)),
                                               _mm256_set1_epi32(0xD800))));
        if (!_mm256_testc_si256(_mm256_andnot_si256(outside, formed), _mm256_set1_epi32(-1))) {
            std::size_t used = 1;
            const char32_t single =
                from[0] < 0x80
                    ? from[0]
                    : decodeUtf8Sequence(from, static_cast<std::size_t>(in + length - from), used);
            from += used;
            out += putUtf16(out, single);
            continue;
        }
        const __m256i beyond = _mm256_cmpgt_epi32(value, _mm256_set1_epi32(0xFFFF));
        if (_mm256_testz_si256(beyond, beyond)) {
            // All eight in the basic plane: a unit each.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), value);
            out += 8;
            from += end;
            continue;
        }
        const __m256i firstUnit = _mm256_blendv_epi8(
            value, _mm256_add_epi32(_mm256_srli_epi32(value, 10), _mm256_set1_epi32(0xD7C0)),
            beyond);
        const __m256i secondUnit = _mm256_or_si256(
            _mm256_and_si256(value, _mm256_set1_epi32(0x3FF)), _mm256_set1_epi32(0xDC00));
        const auto pairs = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(beyond)));
        const UnitSpread& low = kUnitSpreads[pairs & 0xF];
        const UnitSpread& high = kUnitSpreads[pairs >> 4];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_permutevar8x32_epi32(
                                _mm256_permute2x128_si256(firstUnit, secondUnit, 0x20),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(low.order))));
        out += low.length;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_permutevar8x32_epi32(
                                _mm256_permute2x128_si256(firstUnit, secondUnit, 0x31),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(high.order))));
        out += high.length;
        from += end;
    }
    consumed = static_cast<std::size_t>(from - in);
    produced = static_cast<std::size_t>(out - buffer);
}

} // namespace plinth::text

#endif
