// The converter's x86 vector steps (text.cpp runs them): the 16-element block steps of its
// fast loops, in SSE2 where the build has it and a word at a time otherwise, and the AVX2
// converters (text_vector_decode.cpp from UTF-8, text_vector_encode.cpp to UTF-8) for 32-bit
// wchar_t where the processor has AVX2. Every step gives exactly the careful decoder's result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plinth::text {

// Block width of the fast loops, in input elements.
constexpr std::size_t kBlock = 16;

// The number of leading bytes below 0x80 among the kBlock bytes at `in` (kBlock when all are).
inline std::size_t asciiPrefix(const unsigned char* in) {
#if defined(__SSE2__)
    const auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))));
    return mask == 0 ? kBlock : static_cast<std::size_t>(__builtin_ctz(mask));
#else
    for (std::size_t k = 0; k < kBlock; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, in + k, 8);
        if ((word & 0x8080808080808080ull) != 0) {
            std::size_t n = k;
            while (in[n] < 0x80) {
                ++n;
            }
            return n;
        }
    }
    return kBlock;
#endif
}

// kBlock bytes below 0x80 as UTF-16 units.
inline void asciiToUtf16(const unsigned char* in, wchar_t* out) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_unpacklo_epi8(bytes, zero);
    const __m128i high = _mm_unpackhi_epi8(bytes, zero);
    if constexpr (sizeof(wchar_t) == 4) {
        auto* target = reinterpret_cast<__m128i*>(out);
        _mm_storeu_si128(target, _mm_unpacklo_epi16(low, zero));
        _mm_storeu_si128(target + 1, _mm_unpackhi_epi16(low, zero));
        _mm_storeu_si128(target + 2, _mm_unpacklo_epi16(high, zero));
        _mm_storeu_si128(target + 3, _mm_unpackhi_epi16(high, zero));
    } else {
        auto* target = reinterpret_cast<__m128i*>(out);
        _mm_storeu_si128(target, low);
        _mm_storeu_si128(target + 1, high);
    }
#else
    for (std::size_t k = 0; k < kBlock; ++k) {
        out[k] = static_cast<wchar_t>(in[k]);
    }
#endif
}

// The first `count` (below kBlock) of the bytes at `in`, all below 0x80, as UTF-16 units,
// nothing written past them: two overlapping stores cover any count from 4 up.
inline void asciiPrefixToUtf16(const unsigned char* in, wchar_t* out, std::size_t count) {
#if defined(__SSE2__)
    if constexpr (sizeof(wchar_t) == 4) {
        const __m128i zero = _mm_setzero_si128();
        if (count >= 8) {
            const auto convert8 = [&](std::size_t at) {
                const __m128i units = _mm_unpacklo_epi8(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + at)), zero);
                auto* target = reinterpret_cast<__m128i*>(out + at);
                _mm_storeu_si128(target, _mm_unpacklo_epi16(units, zero));
                _mm_storeu_si128(target + 1, _mm_unpackhi_epi16(units, zero));
            };
            convert8(0);
            convert8(count - 8);
            return;
        }
        if (count >= 4) {
            const auto convert4 = [&](std::size_t at) {
                std::int32_t bytes;
                std::memcpy(&bytes, in + at, 4);
                const __m128i units =
                    _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), units);
            };
            convert4(0);
            convert4(count - 4);
            return;
        }
    }
#endif
    for (std::size_t k = 0; k < count; ++k) {
        out[k] = static_cast<wchar_t>(in[k]);
    }
}

// True when the kBlock UTF-16 elements at `in` are all below 0x80.
inline bool utf16AllAscii(const wchar_t* in) {
#if defined(__SSE2__)
    if constexpr (sizeof(wchar_t) == 4) {
        const auto* source = reinterpret_cast<const __m128i*>(in);
        const __m128i any =
            _mm_or_si128(_mm_or_si128(_mm_loadu_si128(source), _mm_loadu_si128(source + 1)),
                         _mm_or_si128(_mm_loadu_si128(source + 2), _mm_loadu_si128(source + 3)));
        const __m128i high = _mm_and_si128(any, _mm_set1_epi32(~0x7F));
        return _mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) == 0xFFFF;
    }
#endif
    std::uint32_t any = 0;
    for (std::size_t k = 0; k < kBlock; ++k) {
        any |= static_cast<std::uint32_t>(in[k]);
    }
    return any < 0x80;
}

// kBlock UTF-16 elements below 0x80 as UTF-8 bytes.
inline void asciiToUtf8(const wchar_t* in, unsigned char* out) {
#if defined(__SSE2__)
    if constexpr (sizeof(wchar_t) == 4) {
        const auto* source = reinterpret_cast<const __m128i*>(in);
        const __m128i low = _mm_packs_epi32(_mm_loadu_si128(source), _mm_loadu_si128(source + 1));
        const __m128i high =
            _mm_packs_epi32(_mm_loadu_si128(source + 2), _mm_loadu_si128(source + 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
        return;
    }
#endif
    for (std::size_t k = 0; k < kBlock; ++k) {
        out[k] = static_cast<unsigned char>(in[k]);
    }
}

#if defined(__SSE2__)
// Decodes the twelve bytes at `in` into four units at `out` when they are four well-formed
// three-byte sequences (text of the CJK scripts); false, with nothing written, otherwise.
inline bool decodeFourThreeByte(const unsigned char* in, wchar_t* out) {
    // Lane k: the sequence's lead, its second and third byte, and a byte after it.
    std::int32_t words[4];
    for (std::size_t k = 0; k < 4; ++k) {
        std::memcpy(&words[k], in + 3 * k, 4);
    }
    const __m128i lanes = _mm_setr_epi32(words[0], words[1], words[2], words[3]);
    const __m128i form = _mm_cmpeq_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x00C0C0F0)),
                                         _mm_set1_epi32(0x008080E0));
    const __m128i value =
        _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x0F)), 12),
                                  _mm_and_si128(_mm_srli_epi32(lanes, 2), _mm_set1_epi32(0x0FC0))),
                     _mm_and_si128(_mm_srli_epi32(lanes, 16), _mm_set1_epi32(0x3F)));
    const __m128i notOverlong = _mm_cmpgt_epi32(value, _mm_set1_epi32(0x7FF));
    const __m128i surrogate =
        _mm_cmpeq_epi32(_mm_and_si128(value, _mm_set1_epi32(0xF800)), _mm_set1_epi32(0xD800));
    const __m128i good = _mm_andnot_si128(surrogate, _mm_and_si128(form, notOverlong));
    if (_mm_movemask_epi8(good) != 0xFFFF) {
        return false;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), value);
    return true;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define PLINTH_TEXT_AVX2 1

// The AVX2 converters need AVX2, BMI1 and POPCNT (which every processor with AVX2 has); the
// processor is asked once.
inline bool hasAvx2() {
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                                  __builtin_cpu_supports("popcnt");
    return supported;
}

// The vector part of utf8ToUtf16 where wchar_t is 32 bits wide: converts from the start of
// the text while enough input and room are left for its steps and sets `consumed` and
// `produced` to how far it got (0 when it took no step); the caller converts the rest. Call
// only when hasAvx2().
__attribute__((target("avx2,bmi,popcnt"))) void
utf8ToUtf16Avx2(const unsigned char* in, std::size_t length, wchar_t* buffer, std::size_t capacity,
                std::size_t& consumed, std::size_t& produced);

// The vector part of utf16ToUtf8, as utf8ToUtf16Avx2.
__attribute__((target("avx2,bmi,popcnt"))) void
utf16ToUtf8Avx2(const wchar_t* text, std::size_t length, unsigned char* buffer,
                std::size_t capacity, std::size_t& consumed, std::size_t& produced);

// The same over a zero-terminated text, reading it once: the steps look for the terminator
// in what they load and keep to the pages that the text touches (a text stored where
// wchar_t is aligned). Returns the text's length once it has seen the terminator, or
// SIZE_MAX when it stopped for room or took no step; the caller converts the rest, which
// writes over all that the steps wrote past `produced`.
__attribute__((target("avx2,bmi,popcnt"))) std::size_t
utf16ToUtf8Avx2Terminated(const wchar_t* text, unsigned char* buffer, std::size_t capacity,
                          std::size_t& consumed, std::size_t& produced);
#endif

} // namespace plinth::text
