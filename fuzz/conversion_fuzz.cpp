// The two conversion exports and the converter behind them on fuzzed text and buffer sizes.
// Every buffer is a heap block of exactly its size, so a read or write past it stops the
// run; every count and unit agrees with the reference conversion; valid text goes there and
// back unchanged.
//
// Input: a mode byte (direction, width of the UTF-16 elements), a size choice for the export
// (one byte and four bytes of number), two bytes of capacity for the converter, the text.
#include "check.h"
#include "reference_utf.h"
#include "text.h"

#include <plinth/plinth.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using fuzz::heapBlock;
using fuzz::untouched;

template <class T, class U> bool sameUnits(const T* got, const std::basic_string<U>& expected) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<T>>(got[i])) !=
            static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<U>>(expected[i]))) {
            return false;
        }
    }
    return true;
}

// A size for a result of `needed` units with its terminator: 0, one short, exact, larger,
// or any int (negative ones included).
int chooseSize(std::uint8_t kind, std::uint32_t number, std::size_t needed) {
    const auto n = static_cast<int>(needed);
    switch (kind % 6) {
    case 0:
        return 0;
    case 1:
        return n - 1;
    case 2:
        return n;
    case 3:
        return n + 1 + static_cast<int>(number % 64);
    case 4:
        return static_cast<int>(number % 4096);
    default:
        return static_cast<int>(number);
    }
}

// One export call; `expected` is the converted text without its terminator.
template <class From, class To, class U>
void checkExport(int (*convert)(const From*, To*, int), const From* text,
                 const std::basic_string<U>& expected, int size) {
    const std::size_t needed = expected.size() + 1;
    if (size <= 0) {
        auto block = heapBlock<To>(1);
        const int result = convert(text, block.get(), size);
        FUZZ_CHECK(result == (size == 0 ? static_cast<int>(needed) : 0));
        FUZZ_CHECK(untouched(block.get(), 1));
        FUZZ_CHECK(convert(text, nullptr, size) == result);
        return;
    }
    // A size far beyond the result is not allocated: the block then ends a little after
    // what the result needs, and the call is told that smaller size.
    const std::size_t room =
        static_cast<std::size_t>(size) < needed + 64 ? static_cast<std::size_t>(size) : needed + 64;
    auto block = heapBlock<To>(room);
    const int result = convert(text, block.get(), static_cast<int>(room));
    if (needed > room) {
        FUZZ_CHECK(result == 0);
        return;
    }
    FUZZ_CHECK(result == static_cast<int>(needed));
    FUZZ_CHECK(sameUnits(block.get(), expected));
    FUZZ_CHECK(block[expected.size()] == To(0));
    FUZZ_CHECK(untouched(block.get() + needed, room - needed));
}

// The converter over `length` units without a terminator, into `capacity` units.
template <class From, class To, class U>
void checkConverter(std::size_t (*convert)(const From*, std::size_t, To*, std::size_t) noexcept,
                    const From* text, std::size_t length, const std::basic_string<U>& expected,
                    std::size_t capacity) {
    FUZZ_CHECK(convert(text, length, nullptr, 0) == expected.size());
    if (capacity == 0) {
        return;
    }
    auto block = heapBlock<To>(capacity);
    const std::size_t result = convert(text, length, block.get(), capacity);
    if (expected.size() > capacity) {
        FUZZ_CHECK(result == 0);
        return;
    }
    FUZZ_CHECK(result == expected.size());
    FUZZ_CHECK(sameUnits(block.get(), expected));
    FUZZ_CHECK(untouched(block.get() + result, capacity - result));
}

// The converter's entry for a zero-terminated text, in the shape of the others.
std::size_t convertUpToTerminator(const wchar_t* text, std::size_t, char* buffer,
                                  std::size_t capacity) noexcept {
    return plinth::text::utf16ToUtf8Terminated(text, buffer, capacity);
}

// The export's result as a string, for the way back.
std::wstring exportToUtf16(const char* text) {
    const int needed = convertMultibyteToUnicode(text, nullptr, 0);
    FUZZ_CHECK(needed >= 1);
    auto block = heapBlock<wchar_t>(static_cast<std::size_t>(needed));
    FUZZ_CHECK(convertMultibyteToUnicode(text, block.get(), needed) == needed);
    return std::wstring(block.get(), static_cast<std::size_t>(needed) - 1);
}

std::string exportToUtf8(const wchar_t* text) {
    const int needed = convertUnicodeToMultibyte(text, nullptr, 0);
    FUZZ_CHECK(needed >= 1);
    auto block = heapBlock<char>(static_cast<std::size_t>(needed));
    FUZZ_CHECK(convertUnicodeToMultibyte(text, block.get(), needed) == needed);
    return std::string(block.get(), static_cast<std::size_t>(needed) - 1);
}

struct Sizes {
    std::uint8_t kind;
    std::uint32_t number;
    std::uint16_t capacity;
};

void fuzzUtf8ToUtf16(const Sizes& sizes, const std::uint8_t* bytes, std::size_t length) {
    // The converter over every byte, zeros included, in an exact heap copy.
    auto all = std::make_unique<char[]>(length + 1);
    std::memcpy(all.get(), bytes, length);
    const std::u16string expectedAll = reference::utf8ToUtf16(bytes, length);
    checkConverter(plinth::text::utf8ToUtf16, all.get(), length, expectedAll,
                   sizes.capacity % (expectedAll.size() + 3));

    // The export over the text up to its first zero, in a copy that ends with the terminator.
    const std::size_t textLength = strnlen(all.get(), length);
    auto text = std::make_unique<char[]>(textLength + 1);
    std::memcpy(text.get(), bytes, textLength);
    text[textLength] = 0;
    const std::u16string expected = reference::utf8ToUtf16(bytes, textLength);
    checkExport(convertMultibyteToUnicode, text.get(), expected,
                chooseSize(sizes.kind, sizes.number, expected.size() + 1));
    FUZZ_CHECK(convertMultibyteToUnicode(nullptr, nullptr, 0) == 0);

    // There and back: valid text comes back byte for byte; any text comes back as the
    // reference's UTF-8 of its UTF-16 form.
    const std::wstring utf16 = exportToUtf16(text.get());
    const std::string back = exportToUtf8(utf16.c_str());
    FUZZ_CHECK(back == reference::utf16ToUtf8(expected.data(), expected.size()));
    const bool valid = reference::utf16ToUtf8(expected.data(), expected.size()) ==
                       std::string(text.get(), textLength);
    if (valid) {
        FUZZ_CHECK(back == std::string(text.get(), textLength));
    }
}

void fuzzUtf16ToUtf8(const Sizes& sizes, bool elements32, const std::uint8_t* bytes,
                     std::size_t length) {
    // Two bytes per element, or three (elements above 0xFFFF where wchar_t is 32 bits wide).
    const std::size_t width = elements32 && sizeof(wchar_t) == 4 ? 3 : 2;
    const std::size_t count = length / width;
    std::vector<std::uint32_t> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < width; ++k) {
            value |= static_cast<std::uint32_t>(bytes[i * width + k]) << (8 * k);
        }
        values[i] = value;
    }
    auto all = std::make_unique<wchar_t[]>(count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        all[i] = static_cast<wchar_t>(values[i]);
    }
    const std::string expectedAll = reference::utf16ToUtf8(all.get(), count);
    checkConverter(plinth::text::utf16ToUtf8, all.get(), count, expectedAll,
                   sizes.capacity % (expectedAll.size() + 3));

    std::size_t textLength = 0;
    while (textLength < count && all[textLength] != 0) {
        ++textLength;
    }
    auto text = std::make_unique<wchar_t[]>(textLength + 1);
    std::memcpy(text.get(), all.get(), textLength * sizeof(wchar_t));
    text[textLength] = 0;
    const std::string expected = reference::utf16ToUtf8(text.get(), textLength);
    checkConverter(convertUpToTerminator, text.get(), textLength, expected,
                   sizes.capacity % (expected.size() + 3));
    checkExport(convertUnicodeToMultibyte, text.get(), expected,
                chooseSize(sizes.kind, sizes.number, expected.size() + 1));
    FUZZ_CHECK(convertUnicodeToMultibyte(nullptr, nullptr, 0) == 0);

    // There and back: the text's UTF-16 units when it holds no unpaired surrogate, else
    // those units with U+FFFD for each one.
    const std::string utf8 = exportToUtf8(text.get());
    const std::wstring back = exportToUtf16(utf8.c_str());
    const std::u16string repaired = reference::utf8ToUtf16(
        reinterpret_cast<const std::uint8_t*>(expected.data()), expected.size());
    FUZZ_CHECK(back.size() == repaired.size() && sameUnits(back.c_str(), repaired));
    const std::u16string units = reference::asUtf16Units(text.get(), textLength);
    if (units.find(static_cast<char16_t>(0xFFFD)) == std::u16string::npos &&
        expected.find("\xef\xbf\xbd") == std::string::npos) {
        FUZZ_CHECK(back.size() == units.size() && sameUnits(back.c_str(), units));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t mode = input.byte();
    Sizes sizes{};
    sizes.kind = input.byte();
    sizes.number = input.u32();
    sizes.capacity = input.u16();
    std::size_t length = 0;
    const std::uint8_t* text = input.take(input.remaining(), length);
    if (mode & 1) {
        fuzzUtf16ToUtf8(sizes, (mode & 2) != 0, text, length);
    } else {
        fuzzUtf8ToUtf16(sizes, text, length);
    }
    return 0;
}
