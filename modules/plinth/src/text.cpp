// The portable UTF-8 <-> UTF-16 converter (see text.h): a careful decoder that follows the
// Windows conversion's rules for malformed input, with fast paths for runs of well-formed
// text (16-byte ASCII blocks, SSE2 steps for three-byte sequences, AVX2 steps where the
// processor has them) that produce exactly the careful decoder's result.
#include "text.h"

#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace plinth::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one sequence at text[0 .. length) (length >= 1, text[0] >= 0x80). Returns the code
// point, or kReplacement for a malformed sequence, and the bytes it consumed in `used`.
// These are the Windows conversion's rules for a malformed sequence:
// - a byte that cannot lead a sequence (a continuation byte, C0, C1, F5..FF) is one;
// - otherwise the lead and every valid continuation byte up to the first byte that is not a
//   continuation byte, or that makes the value overlong, a surrogate or too large, are one;
//   the too-large check stops before the byte that revealed it, the others after it. The end
//   of the input counts as a byte that is not a continuation byte, so the text after a
//   sequence cut short is kept (Wine's conversion drops it when the input ends within the
//   announced length; the differential test steps around that).
inline char32_t decodeSequence(const unsigned char* text, std::size_t length, std::size_t& used) {
    const unsigned lead = text[0];
    std::size_t trail;
    char32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        value = lead & 0x07;
    } else {
        used = 1;
        return kReplacement;
    }
    used = 1;
    unsigned byte;
    if (trail == 3) {
        if (used >= length || (byte = text[used] ^ 0x80u) >= 0x40) {
            return kReplacement;
        }
        value = (value << 6) | byte;
        ++used;
        if (value < 0x10) { // overlong four-byte form
            return kReplacement;
        }
    }
    if (trail >= 2) {
        if (used >= length || (byte = text[used] ^ 0x80u) >= 0x40) {
            return kReplacement;
        }
        value = (value << 6) | byte;
        if (value >= (0x110000 >> 6)) { // above U+10FFFF
            return kReplacement;
        }
        ++used;
        if (value < (0x800 >> 6)) { // overlong three-byte form
            return kReplacement;
        }
        if (value >= (0xD800 >> 6) && value <= (0xDFFF >> 6)) { // encoded surrogate
            return kReplacement;
        }
    }
    if (used >= length || (byte = text[used] ^ 0x80u) >= 0x40) {
        return kReplacement;
    }
    value = (value << 6) | byte;
    ++used;
    return value < 0x80 ? kReplacement : value;
}

// Reads one code point from wide text; advances `i`.
inline char32_t decodeWide(const wchar_t* text, std::size_t length, std::size_t& i) {
    const auto unit = static_cast<std::uint32_t>(text[i++]);
    if (unit < 0xD800) {
        return unit;
    }
    if (unit <= 0xDBFF) {
        if (i < length) {
            const auto next = static_cast<std::uint32_t>(text[i]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                ++i;
                return 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
            }
        }
        return kReplacement;
    }
    if (unit <= 0xDFFF) {
        return kReplacement;
    }
    // Elements above 0xFFFF only exist where wchar_t is 32 bits wide.
    return unit <= 0x10FFFF ? unit : kReplacement;
}

} // namespace

namespace {

// One code point as UTF-16 at `out`; the caller has made room for two units.
inline std::size_t putUtf16(wchar_t* out, char32_t value) {
    if (value < 0x10000) {
        out[0] = static_cast<wchar_t>(value);
        return 1;
    }
    out[0] = static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10));
    out[1] = static_cast<wchar_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
    return 2;
}

// One code point as UTF-8 at `out`; returns the byte count (1 to 4). Writes only when
// `out` is not null.
inline std::size_t putUtf8(unsigned char* out, char32_t value) {
    if (value < 0x80) {
        if (out) {
            out[0] = static_cast<unsigned char>(value);
        }
        return 1;
    }
    if (value < 0x800) {
        if (out) {
            out[0] = static_cast<unsigned char>(0xC0 | (value >> 6));
            out[1] = static_cast<unsigned char>(0x80 | (value & 0x3F));
        }
        return 2;
    }
    if (value < 0x10000) {
        if (out) {
            out[0] = static_cast<unsigned char>(0xE0 | (value >> 12));
            out[1] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (value & 0x3F));
        }
        return 3;
    }
    if (out) {
        out[0] = static_cast<unsigned char>(0xF0 | (value >> 18));
        out[1] = static_cast<unsigned char>(0x80 | ((value >> 12) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 | (value & 0x3F));
    }
    return 4;
}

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

// kBlock bytes below 0x80 widened to units.
inline void widenAscii(const unsigned char* in, wchar_t* out) {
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

// The first `count` (below kBlock) of the bytes at `in`, all below 0x80, widened to units,
// nothing written past them: two overlapping stores cover any count from 4 up.
inline void widenAsciiPrefix(const unsigned char* in, wchar_t* out, std::size_t count) {
#if defined(__SSE2__)
    if constexpr (sizeof(wchar_t) == 4) {
        const __m128i zero = _mm_setzero_si128();
        if (count >= 8) {
            const auto widen8 = [&](std::size_t at) {
                const __m128i units = _mm_unpacklo_epi8(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + at)), zero);
                auto* target = reinterpret_cast<__m128i*>(out + at);
                _mm_storeu_si128(target, _mm_unpacklo_epi16(units, zero));
                _mm_storeu_si128(target + 1, _mm_unpackhi_epi16(units, zero));
            };
            widen8(0);
            widen8(count - 8);
            return;
        }
        if (count >= 4) {
            const auto widen4 = [&](std::size_t at) {
                std::int32_t bytes;
                std::memcpy(&bytes, in + at, 4);
                const __m128i units =
                    _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), units);
            };
            widen4(0);
            widen4(count - 4);
            return;
        }
    }
#endif
    for (std::size_t k = 0; k < count; ++k) {
        out[k] = static_cast<wchar_t>(in[k]);
    }
}

// True when the kBlock wide elements at `in` are all below 0x80.
inline bool wideAllAscii(const wchar_t* in) {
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

// kBlock wide elements below 0x80 narrowed to bytes.
inline void narrowAscii(const wchar_t* in, unsigned char* out) {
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
    for (int k = 0; k < 4; ++k) {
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

// The fast part of utf8ToUtf16: whole blocks of ASCII and well-formed sequences while the
// input holds a block more and the buffer has a block of room (or nothing is written), so
// no step needs a bounds check of its own. Malformed sequences go through decodeSequence.
// Advances `i` and `written`; the caller converts the rest with every check.
template <bool kCounting>
void utf8ToUtf16Fast(const unsigned char* in, std::size_t length, wchar_t* buffer,
                     std::size_t capacity, std::size_t& consumed, std::size_t& produced) {
    if (length - consumed < kBlock || (!kCounting && capacity - produced < kBlock)) {
        return;
    }
    // One step per run of ASCII or per sequence, through pointers. Each step reads at most
    // kBlock bytes and writes at most kBlock units, so checking the end of the input and
    // the room once a step is enough.
    const unsigned char* from = in + consumed;
    const unsigned char* const last = in + length - kBlock;
    wchar_t scratch[kBlock];
    wchar_t* out = kCounting ? scratch : buffer + produced;
    wchar_t* const outLast = kCounting ? scratch : buffer + capacity - kBlock;
    std::size_t counted = 0; // units, when counting only
    const auto emitted = [&](std::size_t units) {
        if (kCounting) {
            counted += units;
        } else {
            out += units;
        }
    };
    // Far enough from the end, a run of ASCII shorter than a block is widened as a whole
    // block all the same: the units past the run are written over by what follows, as at
    // least 3 * kBlock bytes follow (a unit for every three bytes or fewer), and as the
    // room allows every unit up to the block's end (a pair cut short by the room still
    // writes its first unit).
    const unsigned char* const lastWhole =
        length - consumed >= 4 * kBlock ? in + length - 4 * kBlock : nullptr;
    while (from <= last && (kCounting || out <= outLast)) {
        const unsigned lead = *from;
        if (lead < 0x80) {
            const std::size_t ascii = asciiPrefix(from);
            if (!kCounting) {
                if (ascii == kBlock || from <= lastWhole) {
                    widenAscii(from, out);
                } else {
                    widenAsciiPrefix(from, out, ascii);
                }
            }
            from += ascii;
            emitted(ascii);
            continue;
        }
        if (lead < 0xE0) {
            const unsigned b1 = from[1] ^ 0x80u;
            if (lead >= 0xC2 && b1 < 0x40) {
                out[0] = static_cast<wchar_t>(((lead & 0x1F) << 6) | b1);
                from += 2;
                emitted(1);
                continue;
            }
        } else if (lead < 0xF0) {
#if defined(__SSE2__)
            if constexpr (sizeof(wchar_t) == 4) {
                if ((from[3] & 0xF0) == 0xE0 && decodeFourThreeByte(from, out)) {
                    from += 12;
                    emitted(4);
                    continue;
                }
            }
#endif
            const unsigned b1 = from[1] ^ 0x80u;
            const unsigned b2 = from[2] ^ 0x80u;
            const unsigned value = ((lead & 0x0F) << 12) | (b1 << 6) | b2;
            if ((b1 | b2) < 0x40 && value >= 0x800 && (value & 0xF800) != 0xD800) {
                out[0] = static_cast<wchar_t>(value);
                from += 3;
                emitted(1);
                continue;
            }
        } else if (lead < 0xF5) {
            const unsigned b1 = from[1] ^ 0x80u;
            const unsigned b2 = from[2] ^ 0x80u;
            const unsigned b3 = from[3] ^ 0x80u;
            const unsigned value = ((lead & 0x07) << 18) | (b1 << 12) | (b2 << 6) | b3;
            if ((b1 | b2 | b3) < 0x40 && value >= 0x10000 && value <= 0x10FFFF) {
                out[0] = static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10));
                out[1] = static_cast<wchar_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
                from += 4;
                emitted(2);
                continue;
            }
        }
        std::size_t used = 0;
        const char32_t value =
            decodeSequence(from, length - static_cast<std::size_t>(from - in), used);
        from += used;
        emitted(putUtf16(out, value));
    }
    consumed = static_cast<std::size_t>(from - in);
    produced = kCounting ? produced + counted : static_cast<std::size_t>(out - buffer);
}

// The fast part of utf16ToUtf8, as for utf8ToUtf16Fast: at most four bytes per element
// (a pair gives four bytes for two), so a block of input needs four blocks of room.
template <bool kCounting>
void utf16ToUtf8Fast(const wchar_t* text, std::size_t length, unsigned char* buffer,
                     std::size_t capacity, std::size_t& consumed, std::size_t& produced) {
    // Locals, so that stores of bytes cannot be taken to change them.
    std::size_t i = consumed;
    std::size_t written = produced;
    while (length - i >= kBlock && (kCounting || capacity - written >= 4 * kBlock)) {
        if (wideAllAscii(text + i)) {
            if (!kCounting) {
                narrowAscii(text + i, buffer + written);
            }
            i += kBlock;
            written += kBlock;
            continue;
        }
        if (kCounting) {
            for (const std::size_t end = i + kBlock; i < end;) {
                const auto unit = static_cast<std::uint32_t>(text[i]);
                if (unit < 0xD800 || (unit >= 0xE000 && unit <= 0xFFFF)) {
                    written += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
                    i += 1;
                } else {
                    written += putUtf8(nullptr, decodeWide(text, length, i));
                }
            }
            continue;
        }
        // Pointers rather than offsets: one increment per unit and per byte.
        const wchar_t* from = text + i;
        const wchar_t* const end = from + kBlock;
        unsigned char* out = buffer + written;
        do {
            const auto unit = static_cast<std::uint32_t>(*from);
            if (unit < 0x80) {
                *out++ = static_cast<unsigned char>(unit);
                ++from;
            } else if (unit < 0x800) {
                out[0] = static_cast<unsigned char>(0xC0 | (unit >> 6));
                out[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
                out += 2;
                ++from;
            } else if (unit < 0xD800 || (unit >= 0xE000 && unit <= 0xFFFF)) {
                out[0] = static_cast<unsigned char>(0xE0 | (unit >> 12));
                out[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
                out[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
                out += 3;
                ++from;
            } else {
                // Pairs, unpaired surrogates and, where wchar_t is wider, other elements.
                std::size_t at = static_cast<std::size_t>(from - text);
                out += putUtf8(out, decodeWide(text, length, at));
                from = text + at;
            }
        } while (from < end);
        i = static_cast<std::size_t>(from - text);
        written = static_cast<std::size_t>(out - buffer);
    }
    consumed = i;
    produced = written;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define PLINTH_WIDE_VECTOR_PATH 1

// Where the processor has AVX2, eight units of the basic plane become UTF-8 in one step:
// each unit's one to three bytes are made in its 32-bit lane, and a table picked by the
// lanes' lengths packs each group of four together.
bool hasWideVectors() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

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

// The writing part of utf16ToUtf8 in steps of eight elements. A step stores sixteen bytes
// for each group of four, up to twelve bytes past its output; so steps run only while
// sixteen more elements follow and the room covers a step (at most 32 bytes) and nineteen
// bytes more: what follows then writes over every byte stored past the end.
__attribute__((target("avx2"))) void utf16ToUtf8Vector(const wchar_t* text, std::size_t length,
                                                       unsigned char* buffer, std::size_t capacity,
                                                       std::size_t& consumed,
                                                       std::size_t& produced) {
    if (length - consumed < 24 || capacity - produced < 64) {
        return;
    }
    const wchar_t* from = text + consumed;
    unsigned char* out = buffer + produced;
    const wchar_t* const last = text + length - 24;
    unsigned char* const outLast = buffer + capacity - 64;
    while (from <= last && out <= outLast) {
        const __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const __m256i wide =
            _mm256_and_si256(units, _mm256_set1_epi32(static_cast<int>(0xFFFF0000u)));
        const __m256i surrogate = _mm256_cmpeq_epi32(
            _mm256_and_si256(units, _mm256_set1_epi32(0xF800)), _mm256_set1_epi32(0xD800));
        const __m256i bad = _mm256_or_si256(wide, surrogate);
        if (!_mm256_testz_si256(bad, bad)) {
            // A pair, an unpaired surrogate or an element beyond UTF-16 among these eight:
            // the units before it, then it, one at a time.
            const auto plainBits = static_cast<unsigned>(_mm256_movemask_ps(
                _mm256_castsi256_ps(_mm256_cmpeq_epi32(bad, _mm256_setzero_si256()))));
            const auto plain = static_cast<std::size_t>(__builtin_ctz(~plainBits));
            for (std::size_t k = 0; k < plain; ++k) {
                out += putUtf8(out, static_cast<char32_t>(from[k]));
            }
            std::size_t at = static_cast<std::size_t>(from - text) + plain;
            out += putUtf8(out, decodeWide(text, length, at));
            from = text + at;
            continue;
        }
        const __m256i two = _mm256_cmpgt_epi32(units, _mm256_set1_epi32(0x7F));
        const auto twoBits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(two)));
        if (twoBits == 0) {
            const __m128i packed =
                _mm_packs_epi32(_mm256_castsi256_si128(units), _mm256_extracti128_si256(units, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(packed, packed));
            from += 8;
            out += 8;
            continue;
        }
        const __m256i three = _mm256_cmpgt_epi32(units, _mm256_set1_epi32(0x7FF));
        if (_mm256_testz_si256(three, three)) {
            // Sixteen units of one or two bytes, if the next eight are too, in 16-bit lanes.
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 8));
            const __m256i nextBad = _mm256_or_si256(
                _mm256_and_si256(next, _mm256_set1_epi32(static_cast<int>(0xFFFF0000u))),
                _mm256_cmpgt_epi32(next, _mm256_set1_epi32(0x7FF)));
            if (_mm256_testz_si256(nextBad, nextBad)) {
                const __m256i halves = _mm256_permute4x64_epi64(_mm256_packus_epi32(units, next),
                                                                0xD8); // 16 units in order
                const __m256i pair = _mm256_cmpgt_epi16(halves, _mm256_set1_epi16(0x7F));
                const __m256i asPair = _mm256_or_si256(
                    _mm256_or_si256(_mm256_srli_epi16(halves, 6), _mm256_set1_epi16(0xC0)),
                    _mm256_slli_epi16(
                        _mm256_or_si256(_mm256_and_si256(halves, _mm256_set1_epi16(0x3F)),
                                        _mm256_set1_epi16(0x80)),
                        8));
                const __m256i lanes = _mm256_blendv_epi8(halves, asPair, pair);
                const auto pairBits = static_cast<unsigned>(
                    _mm256_movemask_epi8(_mm256_packs_epi16(pair, _mm256_setzero_si256())));
                const Utf8Packing& first = kUtf8PairPacking.entries[pairBits & 0xFF];
                const Utf8Packing& second = kUtf8PairPacking.entries[(pairBits >> 16) & 0xFF];
                const __m256i order = _mm256_inserti128_si256(
                    _mm256_castsi128_si256(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(first.order))),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(second.order)), 1);
                const __m256i bytes = _mm256_shuffle_epi8(lanes, order);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
                out += first.length;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                                 _mm256_extracti128_si256(bytes, 1));
                out += second.length;
                from += 16;
                continue;
            }
        }
        const __m256i low = _mm256_or_si256(_mm256_and_si256(units, _mm256_set1_epi32(0x3F)),
                                            _mm256_set1_epi32(0x80));
        const __m256i middle =
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(units, 6), _mm256_set1_epi32(0x3F)),
                            _mm256_set1_epi32(0x80));
        const __m256i asTwo =
            _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(units, 6), _mm256_set1_epi32(0xC0)),
                            _mm256_slli_epi32(low, 8));
        const __m256i asThree = _mm256_or_si256(
            _mm256_or_si256(_mm256_srli_epi32(units, 12), _mm256_set1_epi32(0xE0)),
            _mm256_or_si256(_mm256_slli_epi32(middle, 8), _mm256_slli_epi32(low, 16)));
        __m256i lanes = _mm256_blendv_epi8(units, asTwo, two);
        lanes = _mm256_blendv_epi8(lanes, asThree, three);
        const auto threeBits =
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(three)));
        const Utf8Packing& first = kUtf8Packing.entries[(twoBits & 0xF) | (threeBits & 0xF) << 4];
        const Utf8Packing& second = kUtf8Packing.entries[(twoBits >> 4) | (threeBits >> 4) << 4];
        const __m256i order = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first.order))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(second.order)), 1);
        const __m256i bytes = _mm256_shuffle_epi8(lanes, order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
        out += first.length;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(bytes, 1));
        out += second.length;
        from += 8;
    }
    consumed = static_cast<std::size_t>(from - text);
    produced = static_cast<std::size_t>(out - buffer);
}
#endif

// The rest of utf8ToUtf16 after the fast part, every step checked against the end of the
// input and the room left.
std::size_t utf8ToUtf16Rest(const unsigned char* in, std::size_t length, wchar_t* buffer,
                            std::size_t capacity, std::size_t i, std::size_t written) {
    const bool counting = capacity == 0;
    while (i < length) {
        if (in[i] < 0x80) {
            if (!counting) {
                if (written == capacity) {
                    return 0;
                }
                buffer[written] = static_cast<wchar_t>(in[i]);
            }
            ++written;
            ++i;
            continue;
        }
        std::size_t used = 0;
        const char32_t value = decodeSequence(in + i, length - i, used);
        i += used;
        const std::size_t units = value >= 0x10000 ? 2 : 1;
        if (!counting) {
            if (capacity - written < units) {
                if (units == 2 && capacity - written == 1) {
                    buffer[written] = static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10));
                }
                return 0;
            }
            putUtf16(buffer + written, value);
        }
        written += units;
    }
    return written;
}

std::size_t utf16ToUtf8Rest(const wchar_t* text, std::size_t length, unsigned char* buffer,
                            std::size_t capacity, std::size_t i, std::size_t written) {
    const bool counting = capacity == 0;
    while (i < length) {
        const char32_t value = decodeWide(text, length, i);
        unsigned char bytes[4];
        const std::size_t count = putUtf8(bytes, value);
        if (!counting) {
            if (capacity - written < count) {
                return 0;
            }
            std::memcpy(buffer + written, bytes, count);
        }
        written += count;
    }
    return written;
}

} // namespace

std::size_t utf8ToUtf16(const char* text, std::size_t length, wchar_t* buffer,
                        std::size_t capacity) noexcept {
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    std::size_t written = 0;
    if (capacity == 0) {
        utf8ToUtf16Fast<true>(in, length, nullptr, 0, i, written);
    } else {
        utf8ToUtf16Fast<false>(in, length, buffer, capacity, i, written);
    }
    return utf8ToUtf16Rest(in, length, buffer, capacity, i, written);
}

std::size_t utf16ToUtf8(const wchar_t* text, std::size_t length, char* buffer,
                        std::size_t capacity) noexcept {
    auto* out = reinterpret_cast<unsigned char*>(buffer);
    std::size_t i = 0;
    std::size_t written = 0;
    if (capacity == 0) {
        utf16ToUtf8Fast<true>(text, length, nullptr, 0, i, written);
    } else {
#if defined(PLINTH_WIDE_VECTOR_PATH)
        if (sizeof(wchar_t) == 4 && hasWideVectors()) {
            utf16ToUtf8Vector(text, length, out, capacity, i, written);
        }
#endif
        utf16ToUtf8Fast<false>(text, length, out, capacity, i, written);
    }
    return utf16ToUtf8Rest(text, length, out, capacity, i, written);
}

std::size_t wideLength(const wchar_t* text) noexcept {
    return std::char_traits<wchar_t>::length(text);
}

} // namespace plinth::text
