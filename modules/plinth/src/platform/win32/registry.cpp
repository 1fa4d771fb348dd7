// Windows: the current user's registry, read-only.
#include "platform/platform.h"

#include <windows.h>

namespace plinth::platform {

// Owns the open key: the handle is closed when the state is destroyed.
struct RegistryKey::State {
    HKEY key = nullptr;
    ~State() {
        if (key) {
            RegCloseKey(key);
        }
    }
};

RegistryKey::RegistryKey() noexcept = default;
// Defaulted here, where State is complete, as destroying m_state needs its destructor.
RegistryKey::~RegistryKey() = default;

bool RegistryKey::open(const wchar_t* subKey) {
    // The former key goes first, so after a failed open every query returns false.
    m_state.reset();
    auto state = std::make_unique<State>();
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subKey, 0, KEY_READ, &state->key) != ERROR_SUCCESS) {
        state->key = nullptr;
        return false;
    }
    m_state = std::move(state);
    return true;
}

bool RegistryKey::query(const wchar_t* name, std::uint32_t& type, void* buffer,
                        std::uint32_t& size) const noexcept {
    if (!m_state) {
        return false;
    }
    DWORD valueType = 0;
    // In: the buffer's room in bytes; out: the value's size. An 8-byte value offered 4 bytes
    // fails, and the caller's type and size stay unchanged.
    DWORD valueSize = size;
    if (RegQueryValueExW(m_state->key, name, nullptr, &valueType, static_cast<LPBYTE>(buffer),
                         &valueSize) != ERROR_SUCCESS) {
        return false;
    }
    type = valueType;
    size = valueSize;
    return true;
}

} // namespace plinth::platform
