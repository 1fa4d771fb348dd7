/*
 * Builds the raw little-endian bytes for StoreValue::data, independent of the host's byte order,
 * so that both store implementations can be given the same values.
 */
#include "settings_store.h"

namespace settings_test {

namespace {
std::string littleEndian(std::uint64_t value, int bytes) {
    std::string out;
    // 2048 is 0x800, so dword(2048) gives 00 08 00 00.
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}
} // namespace

std::string dword(std::uint32_t value) {
    return littleEndian(value, 4);
}
std::string qword(std::uint64_t value) {
    return littleEndian(value, 8);
}

std::string text(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out + std::string(2, '\0');
}

} // namespace settings_test
