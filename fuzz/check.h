// What the fuzz targets share: a check that stops the run with a message (libFuzzer keeps
// the input that made it fail), a reader of the fuzzer's bytes, and exact heap blocks for
// the buffers handed to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace fuzz {

// Takes numbers and byte runs from the front of the input; past its end everything is 0.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_pos >= m_size; }
    std::size_t remaining() const { return empty() ? 0 : m_size - m_pos; }

    std::uint8_t byte() { return empty() ? 0 : m_data[m_pos++]; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    std::uint32_t u32() { return u16() | (static_cast<std::uint32_t>(u16()) << 16); }

    // Up to `count` bytes; fewer at the end of the input.
    const std::uint8_t* take(std::size_t count, std::size_t& taken) {
        taken = count < remaining() ? count : remaining();
        const std::uint8_t* start = m_data + (empty() ? m_size : m_pos);
        m_pos += taken;
        return start;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Filling of the blocks below: a byte the library must not write past its result.
constexpr unsigned char kSentinel = 0x5A;

// A heap block of exactly `count` elements (at least one), filled with the sentinel, so that
// AddressSanitizer sees any access past its end.
template <class T> std::unique_ptr<T[]> heapBlock(std::size_t count) {
    auto block = std::make_unique<T[]>(count);
    std::memset(static_cast<void*>(block.get()), kSentinel, count * sizeof(T));
    return block;
}

template <class T> bool untouched(const T* block, std::size_t count) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < count * sizeof(T); ++i) {
        if (bytes[i] != kSentinel) {
            return false;
        }
    }
    return true;
}

} // namespace fuzz
