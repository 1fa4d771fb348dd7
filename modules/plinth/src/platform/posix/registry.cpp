// Linux: the current user's registry is the store file $XDG_CONFIG_HOME/plinth/user.reg
// (default ~/.config/plinth/user.reg), a registry export file read when a key is opened.
#include "platform/platform.h"
#include "user_store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plinth::platform {

namespace {

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

// The whole store file; false when it is missing, not a regular file or over the limit.
// Non-blocking open: a FIFO in its place must not hang the reader.
bool readStore(const std::string& path, std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<unsigned long long>(info.st_size) <= plinth::userstore::kStoreLimit;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        // The file may change while it is read: stop at its end, never past the limit.
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        bytes.resize(done);
    }
    ::close(fd);
    return ok;
}

// wchar_t text to UTF-16 units: an element above 0xFFFF becomes a surrogate pair.
std::u16string toUtf16(const wchar_t* text) {
    std::u16string out;
    for (; *text; ++text) {
        const auto c = static_cast<std::uint32_t>(*text);
        if (c > 0xFFFF && c <= 0x10FFFF) {
            out += char16_t(0xD800 + ((c - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += c > 0xFFFF ? u'\uFFFD' : char16_t(c);
        }
    }
    return out;
}

} // namespace

struct RegistryKey::State {
    plinth::userstore::Key key;
};

RegistryKey::RegistryKey() noexcept = default;
RegistryKey::~RegistryKey() = default;

bool RegistryKey::open(const wchar_t* subKey) {
    m_state.reset();
    if (subKey == nullptr) {
        return false;
    }
    const std::string path = plinth::userstore::storePath();
    std::vector<std::uint8_t> bytes;
    if (path.empty() || !readStore(path, bytes)) {
        return false;
    }
    auto state = std::make_unique<State>();
    state->key = plinth::userstore::readKey(bytes.data(), bytes.size(),
                                            u"HKEY_CURRENT_USER\\" + toUtf16(subKey));
    if (!state->key.found) {
        return false;
    }
    m_state = std::move(state);
    return true;
}

bool RegistryKey::query(const wchar_t* name, std::uint32_t& type, void* buffer,
                        std::uint32_t& size) const noexcept {
    if (!m_state || name == nullptr) {
        return false;
    }
    try {
        const plinth::userstore::Value* value = m_state->key.find(toUtf16(name));
        if (value == nullptr || value->data.size() > size) {
            return false;
        }
        if (!value->data.empty()) {
            if (buffer == nullptr) {
                return false;
            }
            std::memcpy(buffer, value->data.data(), value->data.size());
        }
        type = value->type;
        size = static_cast<std::uint32_t>(value->data.size());
        return true;
    } catch (...) {
        // Only the allocation of the folded name can throw: the value counts as absent.
        return false;
    }
}

} // namespace plinth::platform

std::string plinth::userstore::storePath() {
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        return std::string(config) + "/plinth/user.reg";
    }
    const std::string home = plinth::platform::homeFolder();
    return home.empty() ? std::string() : home + "/.config/plinth/user.reg";
}
