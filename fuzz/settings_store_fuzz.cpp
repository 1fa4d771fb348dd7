// The reader of the Linux per-user settings store on any bytes: it returns (no crash, no
// read past the input, which lies in an exact heap copy), gives the same key for the same
// bytes, reads the same key from a UTF-8 file and from that file in UTF-16LE with its byte
// order mark, and keeps its values within a bound of the input's size.
#include "check.h"
#include "reference_utf.h"
#include "user_store.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

using plinth::userstore::Key;
using plinth::userstore::readKey;

const std::u16string kLogger = u"HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger";

bool sameKey(const Key& a, const Key& b) {
    if (a.found != b.found || a.values.size() != b.values.size()) {
        return false;
    }
    auto i = a.values.begin();
    for (auto j = b.values.begin(); j != b.values.end(); ++i, ++j) {
        if (i->first != j->first || i->second.type != j->second.type ||
            i->second.data != j->second.data) {
            return false;
        }
    }
    return true;
}

Key readCopy(const std::uint8_t* bytes, std::size_t size, const std::u16string& path) {
    auto copy = std::make_unique<std::uint8_t[]>(size);
    if (size != 0) {
        std::memcpy(copy.get(), bytes, size);
    }
    return readKey(copy.get(), size, path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Key key = readCopy(data, size, kLogger);
    FUZZ_CHECK(sameKey(key, readCopy(data, size, kLogger)));
    FUZZ_CHECK(sameKey(key, readCopy(data, size, kLogger + u"\\")));
    FUZZ_CHECK(key.found || key.values.empty());

    // Each value comes from text at least as long as its data (strings: one UTF-16 unit,
    // two bytes, per character of text, plus the terminator).
    std::size_t stored = 0;
    for (const auto& [name, value] : key.values) {
        FUZZ_CHECK(value.data.size() <= 2 * size + 2);
        stored += value.data.size() + name.size();
    }
    FUZZ_CHECK(stored <= 4 * size + 4);

    // The same text in UTF-16LE with its byte order mark reads the same.
    const bool utf16 = size >= 2 && data[0] == 0xFF && data[1] == 0xFE;
    if (!utf16) {
        const bool bom = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
        const std::size_t skip = bom ? 3 : 0;
        const std::u16string text = reference::utf8ToUtf16(data + skip, size - skip);
        std::string utf16Copy("\xFF\xFE", 2);
        for (char16_t unit : text) {
            utf16Copy += static_cast<char>(unit & 0xFF);
            utf16Copy += static_cast<char>(unit >> 8);
        }
        FUZZ_CHECK(sameKey(key, readCopy(reinterpret_cast<const std::uint8_t*>(utf16Copy.data()),
                                         utf16Copy.size(), kLogger)));
    }
    return 0;
}
