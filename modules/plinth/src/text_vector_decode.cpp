// The AVX2 converter from UTF-8 (see text_vector.h): 32 bytes a block, whatever their mix of
// sequence lengths, checked in the vector; a block with a malformed sequence goes back to the
// first sequence not yet converted and leaves the text up to and past the malformed one to
// the careful decoder.
#include "text_vector.h"

#if defined(PLINTH_TEXT_AVX2)

#include "text_sequence.h"

#include <array>
#include <cstdint>
#include <immintrin.h>

namespace plinth::text {
namespace {

// Indexed by eight bits "this 16-bit lane is kept": the source bytes of the kept lanes in
// order, then zeros.
constexpr std::array<std::array<unsigned char, 16>, 256> makeKeptLanes() {
    std::array<std::array<unsigned char, 16>, 256> table{};
    for (unsigned index = 0; index < 256; ++index) {
        unsigned at = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((index >> lane) & 1) {
                table[index][at++] = static_cast<unsigned char>(2 * lane);
                table[index][at++] = static_cast<unsigned char>(2 * lane + 1);
            }
        }
        for (; at < 16; ++at) {
            table[index][at] = 0x80;
        }
    }
    return table;
}

alignas(64) constexpr std::array<std::array<unsigned char, 16>, 256> kKeptLanes = makeKeptLanes();

// The malformed pairs that the count of continuation bytes lets through: a lead and the
// continuation byte after it that makes the sequence overlong (C0, C1; E0 with 80..9F; F0
// with 80..8F), an encoded surrogate (ED with A0..BF) or too large (F4 with 90..BF; F5 to FF).
// A pair is malformed when three tables, by the lead's high and low nibble and by the next
// byte's high nibble, share a bit.
enum : char {
    kOverlongTwo = 1,
    kOverlongThree = 2,
    kSurrogate = 4,
    kOverlongFour = 8,
    kAboveF4 = 16,
    kAboveTop = 32,
};

// A table of sixteen bytes in both halves of a vector, for _mm256_shuffle_epi8.
__attribute__((target("avx2"), always_inline)) inline __m256i
table16(char b0, char b1, char b2, char b3, char b4, char b5, char b6, char b7, char b8, char b9,
        char b10, char b11, char b12, char b13, char b14, char b15) {
    return _mm256_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15,
                            b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15);
}

// The value as it is, hidden from the optimiser: the constants are made once before the loop,
// as otherwise each would be made again each time through it from a general register.
__attribute__((target("avx2"), always_inline)) inline __m256i opaque(__m256i value) {
    __asm__("" : "+x"(value));
    return value;
}

struct DecodeConstants {
    __attribute__((target("avx2"), always_inline)) DecodeConstants() = default;

    // Per byte, from its high nibble: how many continuation bytes it announces (0 for ASCII
    // and for continuation bytes).
    __m256i owedByHigh = opaque(table16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3));
    __m256i pairByLeadHigh =
        opaque(table16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kOverlongTwo, 0,
                       kOverlongThree | kSurrogate, kOverlongFour | kAboveF4 | kAboveTop));
    __m256i pairByLeadLow =
        opaque(table16(kOverlongTwo | kOverlongThree | kOverlongFour, kOverlongTwo, 0, 0, kAboveF4,
                       kAboveTop, kAboveTop, kAboveTop, kAboveTop, kAboveTop, kAboveTop, kAboveTop,
                       kAboveTop, kSurrogate | kAboveTop, kAboveTop, kAboveTop));
    __m256i pairByNextHigh =
        opaque(table16(0, 0, 0, 0, 0, 0, 0, 0,
                       kOverlongTwo | kOverlongThree | kOverlongFour | kAboveTop, // 80..8F
                       kOverlongTwo | kOverlongThree | kAboveF4 | kAboveTop,      // 90..9F
                       kOverlongTwo | kSurrogate | kAboveF4 | kAboveTop,          // A0..AF
                       kOverlongTwo | kSurrogate | kAboveF4 | kAboveTop,          // B0..BF
                       0, 0, 0, 0));
    // By what the byte two before announced: the bits of that byte in the code point.
    __m256i leadBitsByOwed = opaque(table16(0, 0, 0x0F, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    __m256i nibble = opaque(_mm256_set1_epi8(0x0F));
    __m256i belowLead = opaque(_mm256_set1_epi8(-64)); // C0: continuation bytes are below
    __m256i one = opaque(_mm256_set1_epi8(1));
    __m256i two = opaque(_mm256_set1_epi8(2));
    __m256i three = opaque(_mm256_set1_epi8(3));
    __m256i low6 = opaque(_mm256_set1_epi8(0x3F));
    __m256i low7 = opaque(_mm256_set1_epi8(0x7F));
    __m256i top2 = opaque(_mm256_set1_epi8(static_cast<char>(0xC0)));
    __m256i bits45 = opaque(_mm256_set1_epi8(0x30));
    __m256i lowSurrogate = opaque(_mm256_set1_epi8(static_cast<char>(0xDC)));
    __m256i highSurrogate = opaque(_mm256_set1_epi16(static_cast<short>(0xD7C0)));
    __m256i fourLead = opaque(_mm256_set1_epi8(static_cast<char>(0xF0)));
    __m256i upperBit = opaque(_mm256_set1_epi8(static_cast<char>(0x80)));
};

// `bytes` moved up by `kShift` positions across the whole vector, the last bytes of the block
// before coming in first; `below` holds that block's high half and this one's low half.
template <int kShift>
__attribute__((target("avx2"), always_inline)) inline __m256i earlier(__m256i bytes,
                                                                      __m256i below) {
    return _mm256_alignr_epi8(bytes, below, 16 - kShift);
}

// The orders that keep the lanes marked in the low eight bits of `low` and of `high` in the
// two halves of a vector.
__attribute__((target("avx2"), always_inline)) inline __m256i keptOrder(std::uint32_t low,
                                                                        std::uint32_t high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(kKeptLanes[low & 0xFF].data()))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(kKeptLanes[high & 0xFF].data())), 1);
}

// Eight 16-bit units as 32-bit ones at `out`, which moves past the `bits & 0xFF` kept ones.
__attribute__((target("avx2,popcnt"), always_inline)) inline void
storeKept(__m128i units, std::uint32_t bits, wchar_t*& out) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu16_epi32(units));
    out += __builtin_popcount(bits & 0xFF);
}

// The careful way from `from` until the sequence that holds byte `stop` has been converted.
inline void decodeCarefully(const unsigned char*& from, const unsigned char* stop,
                            const unsigned char* end, wchar_t*& out) {
    while (from <= stop) {
        if (*from < 0x80) {
            *out++ = static_cast<wchar_t>(*from++);
            continue;
        }
        std::size_t used = 0;
        const char32_t value = decodeUtf8Sequence(from, static_cast<std::size_t>(end - from), used);
        from += used;
        out += putUtf16(out, value);
    }
}

// What a block leaves to the next: its bytes and what each announces (zero when the next
// block starts a sequence of its own), and how many of its last bytes start a sequence that
// ends in the next block.
struct Carry {
    __m256i bytes;
    __m256i owed;
    unsigned pending;
};

// Converts the 32 bytes at `from`, with `kFour` when four-byte sequences may be among them
// or among the bytes of `carry`. The code point of a sequence is made in the 16-bit lane of
// its last byte, from that byte and the two before it; a four-byte sequence makes its high
// surrogate in its third byte's lane and its low one in its last byte's. The other lanes are
// dropped. A sequence that the end of the block cuts is left to the next block (but for the
// high surrogate of a four-byte one cut after its third byte). False, with nothing converted,
// when a sequence is malformed; `error` is then where it was seen.
template <bool kFour>
__attribute__((target("avx2,bmi,popcnt"), always_inline)) inline bool
decodeBlock(const DecodeConstants& k, const unsigned char* from, Carry& carry, wchar_t*& out,
            unsigned& error) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i following = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 1));
    const __m256i nibble = k.nibble;
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
    const __m256i bytesBelow = _mm256_permute2x128_si256(carry.bytes, bytes, 0x21);
    const __m256i before1 = earlier<1>(bytes, bytesBelow);
    const __m256i before2 = earlier<2>(bytes, bytesBelow);

    // Each continuation byte where the leads before it announce one, and no other.
    const __m256i owed = _mm256_shuffle_epi8(k.owedByHigh, high);
    const __m256i owedBelow = _mm256_permute2x128_si256(carry.owed, owed, 0x21);
    const __m256i owed1 = earlier<1>(owed, owedBelow);
    const __m256i owed2 = earlier<2>(owed, owedBelow);
    __m256i due = _mm256_or_si256(owed1, _mm256_subs_epu8(owed2, k.one));
    __m256i owed3 = _mm256_setzero_si256();
    if constexpr (kFour) {
        owed3 = earlier<3>(owed, owedBelow);
        due = _mm256_or_si256(due, _mm256_subs_epu8(owed3, k.two));
    }
    const __m256i continuation = _mm256_cmpgt_epi8(k.belowLead, bytes);
    const __m256i zero = _mm256_setzero_si256();
    // 0xFF where the byte is as announced.
    const __m256i announced = _mm256_xor_si256(_mm256_cmpeq_epi8(due, zero), continuation);
    const __m256i pair = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_shuffle_epi8(k.pairByLeadHigh,
                                _mm256_and_si256(_mm256_srli_epi16(before1, 4), nibble)),
            _mm256_shuffle_epi8(k.pairByLeadLow, _mm256_and_si256(before1, nibble))),
        _mm256_shuffle_epi8(k.pairByNextHigh, high));
    const __m256i malformed =
        _mm256_or_si256(_mm256_cmpeq_epi8(announced, zero), _mm256_cmpgt_epi8(pair, zero));
    if (!_mm256_testz_si256(malformed, malformed)) {
        error = static_cast<unsigned>(
            __builtin_ctz(static_cast<unsigned>(_mm256_movemask_epi8(malformed))));
        return false;
    }

    // A sequence ends at a byte after which no continuation byte is due and none follows
    // (one cut short by the end of the block is not an end: the next block sees it).
    __m256i dueAfter = _mm256_or_si256(owed, _mm256_subs_epu8(owed1, k.one));
    if constexpr (kFour) {
        dueAfter = _mm256_or_si256(dueAfter, _mm256_subs_epu8(owed2, k.two));
    }
    const __m256i ends = _mm256_andnot_si256(_mm256_cmpgt_epi8(k.belowLead, following),
                                             _mm256_cmpeq_epi8(dueAfter, zero));
    const auto endBits = static_cast<std::uint32_t>(_mm256_movemask_epi8(ends));
    std::uint32_t keptBits = endBits;

    // value = (b2 & m2) << 12 | (b1 & m1) << 6 | (b0 & 7F), b0 the lane's byte, b1 and b2 the
    // two before it: m1 is 3F after a lead or a continuation byte (0F for the last byte of
    // four), 0 for ASCII; m2 is 0F for the last byte of three, 07 for the third of four.
    const __m256i m2 = _mm256_shuffle_epi8(k.leadBitsByOwed, owed2);
    __m256i m1 = _mm256_and_si256(continuation, k.low6);
    __m256i lastOfFour = zero;
    __m256i thirdOfFour = zero;
    if constexpr (kFour) {
        lastOfFour = _mm256_cmpeq_epi8(owed3, k.three);
        thirdOfFour = _mm256_cmpeq_epi8(owed2, k.three);
        m1 = _mm256_xor_si256(m1, _mm256_and_si256(lastOfFour, k.bits45));
        keptBits |= static_cast<std::uint32_t>(_mm256_movemask_epi8(thirdOfFour));
    }
    const __m256i c0 = _mm256_and_si256(bytes, k.low7);
    const __m256i c1 = _mm256_and_si256(before1, m1);
    const __m256i c2 = _mm256_and_si256(before2, m2);
    const __m256i lowBytes =
        _mm256_or_si256(c0, _mm256_and_si256(_mm256_slli_epi16(c1, 6), k.top2));
    __m256i highBytes = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(c1, 2), nibble),
                                        _mm256_slli_epi16(c2, 4));
    if constexpr (kFour) {
        // The low surrogate: DC00 | the code point's ten low bits.
        highBytes = _mm256_or_si256(highBytes, _mm256_and_si256(lastOfFour, k.lowSurrogate));
    }
    // Lanes of bytes 0-7 and 16-23, and of 8-15 and 24-31.
    __m256i units0 = _mm256_unpacklo_epi8(lowBytes, highBytes);
    __m256i units1 = _mm256_unpackhi_epi8(lowBytes, highBytes);
    if constexpr (kFour) {
        // The high surrogate: D800 + (code point >> 10) - 40, from the code point's bits from
        // the sixth up.
        const __m256i offset = k.highSurrogate;
        units0 = _mm256_blendv_epi8(units0, _mm256_add_epi16(_mm256_srli_epi16(units0, 4), offset),
                                    _mm256_unpacklo_epi8(thirdOfFour, thirdOfFour));
        units1 = _mm256_blendv_epi8(units1, _mm256_add_epi16(_mm256_srli_epi16(units1, 4), offset),
                                    _mm256_unpackhi_epi8(thirdOfFour, thirdOfFour));
    }

    const __m256i kept0 = _mm256_shuffle_epi8(units0, keptOrder(keptBits, keptBits >> 16));
    const __m256i kept1 = _mm256_shuffle_epi8(units1, keptOrder(keptBits >> 8, keptBits >> 24));
    storeKept(_mm256_castsi256_si128(kept0), keptBits, out);
    storeKept(_mm256_castsi256_si128(kept1), keptBits >> 8, out);
    storeKept(_mm256_extracti128_si256(kept0, 1), keptBits >> 16, out);
    storeKept(_mm256_extracti128_si256(kept1, 1), keptBits >> 24, out);
    carry.bytes = bytes;
    carry.owed = owed;
    carry.pending = static_cast<unsigned>(__builtin_clz(endBits));
    return true;
}

} // namespace

// The converter's code starts on a cache line, so that where its loops fall across lines
// depends on this file alone and not on the code linked before it, which alone moved its
// figures by a few percent.
//
// Blocks follow each other at fixed steps, so that where the next one starts does not wait
// for what this one holds. A malformed sequence sends the converter back to the start of the
// first sequence it has not converted, which it converts the careful way up to the malformed
// one and past it. A block reads up to 64 bytes and writes up to 64 units, some past its
// output, which what follows writes over; so blocks run while 64 bytes are left and the room
// holds 64 units.
__attribute__((target("avx2,bmi,popcnt"), aligned(64))) void
utf8ToUtf16Avx2(const unsigned char* in, std::size_t length, wchar_t* buffer, std::size_t capacity,
                std::size_t& consumed, std::size_t& produced) {
    static_assert(sizeof(wchar_t) == 4, "the vector path writes 32-bit units");
    consumed = 0;
    produced = 0;
    if (length < 64 || capacity < 64) {
        return;
    }
    const unsigned char* from = in;
    const unsigned char* const last = in + length - 64;
    const unsigned char* const end = in + length;
    wchar_t* out = buffer;
    wchar_t* const outLast = buffer + capacity - 64;
    const DecodeConstants k;
    Carry carry{_mm256_setzero_si256(), _mm256_setzero_si256(), 0};
    // Back to the start of the first sequence not converted yet. The last block leaves at
    // most one: cut short by the block's end, or whole but followed by a continuation byte
    // in the next; of a four-byte one with its third byte in the block, it has written the
    // high surrogate, which is taken back.
    const auto rewind = [&carry](const unsigned char*& at, wchar_t*& written) {
        at -= carry.pending;
        if (carry.pending >= 3 && *at >= 0xF0) {
            --written;
        }
    };
    bool fourBefore = false; // a four-byte lead among the bytes the carry leaves pending
    while (from <= last && out <= outLast) {
        const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
        if (_mm256_testz_si256(_mm256_or_si256(head, tail), k.upperBit) && carry.pending == 0) {
            // 64 bytes of ASCII.
            for (std::size_t group = 0; group < 8; ++group) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * group),
                                    _mm256_cvtepu8_epi32(_mm_loadl_epi64(
                                        reinterpret_cast<const __m128i*>(from + 8 * group))));
            }
            from += 64;
            out += 64;
            carry.bytes = _mm256_setzero_si256();
            carry.owed = _mm256_setzero_si256();
            continue;
        }
        const auto fourBits = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(head, k.fourLead), head)));
        unsigned error = 0;
        const bool done = fourBits == 0 && !fourBefore
                              ? decodeBlock<false>(k, from, carry, out, error)
                              : decodeBlock<true>(k, from, carry, out, error);
        if (done) {
            from += 32;
            fourBefore = (fourBits >> 29) != 0;
            continue;
        }
        const unsigned char* const stop = from + error;
        rewind(from, out);
        decodeCarefully(from, stop, end, out);
        carry = Carry{_mm256_setzero_si256(), _mm256_setzero_si256(), 0};
        fourBefore = false;
    }
    rewind(from, out);
    consumed = static_cast<std::size_t>(from - in);
    produced = static_cast<std::size_t>(out - buffer);
}

} // namespace plinth::text

#endif
