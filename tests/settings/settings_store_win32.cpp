// win32: the Wine prefix's real registry. The tests that use it hold the CTest resource
// lock wine_registry.
#include "settings_store.h"

#include <windows.h>

namespace settings_test {

// Kept for the destructor: an attached store must leave the registry to its parent.
struct SettingsStore::State {
    Role role;
};

namespace {

const wchar_t kVendorKey[] = L"SOFTWARE\\Corvane";
const wchar_t kLoggerKey[] = L"SOFTWARE\\Corvane\\Logger";

// Clears the vendor key in both hives. The results are not looked at, since either key may be
// absent.
void removeAll() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kVendorKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kVendorKey);
}

void writeKey(HKEY root, const std::vector<StoreValue>& values) {
    // Deleting the key first leaves exactly the given values; otherwise those of an earlier call
    // would remain.
    RegDeleteTreeW(root, kLoggerKey);
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, kLoggerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return;
    }
    for (const StoreValue& v : values) {
        // Widens char by char, which is right for ASCII names only.
        const std::wstring name(v.name.begin(), v.name.end());
        // Type and bytes are passed on unchecked, so tests can store a value whose size does not
        // fit its type.
        RegSetValueExW(key, name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                       static_cast<DWORD>(v.data.size()));
    }
    RegCloseKey(key);
}

} // namespace

SettingsStore::SettingsStore(Role role) : m_state(std::make_unique<State>(State{role})) {
    if (role == kOwner) {
        removeAll();
    }
}

SettingsStore::~SettingsStore() {
    if (m_state->role == kOwner) {
        removeAll();
    }
}

void SettingsStore::setUser(const std::vector<StoreValue>& values) {
    writeKey(HKEY_CURRENT_USER, values);
}

void SettingsStore::removeUser() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kLoggerKey);
}

void SettingsStore::setMachine(const std::vector<StoreValue>& values) {
    writeKey(HKEY_LOCAL_MACHINE, values);
}

plinth::test::Environment SettingsStore::environment() const {
    // Nothing to pass on: the child opens the same registry hives by itself.
    return {};
}

} // namespace settings_test
