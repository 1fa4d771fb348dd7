// Where the settings tests put the current user's values: the Wine prefix's registry on the
// win32 lane, a store file in a temporary XDG_CONFIG_HOME on Linux.
#pragma once

#include "child_process.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace settings_test {

struct StoreValue {
    std::string name;   // ASCII
    std::uint32_t type; // registry type: 1 REG_SZ, 4 REG_DWORD, 11 REG_QWORD, ...
    std::string data;   // the bytes as the registry holds them
};

std::string dword(std::uint32_t value);
std::string qword(std::uint64_t value);
std::string text(const std::string& ascii); // REG_SZ bytes: UTF-16LE with its terminator

class SettingsStore {
public:
    // The owner starts from a store without the key and removes everything at the end. A
    // child process attaches to its parent's store through the environment instead.
    enum Role { kOwner, kAttached };
    explicit SettingsStore(Role role = kOwner);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The current user's key with exactly these values.
    void setUser(const std::vector<StoreValue>& values);
    // The current user's key removed.
    void removeUser();
    // The same key under the machine's hive (the owner only).
    void setMachine(const std::vector<StoreValue>& values);
    // What a child process needs to see this store.
    plinth::test::Environment environment() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// Runs this executable as a child that makes a settings object and describes it between
// the lines "<<<" and ">>>" (mode "read"; mode "reload" then changes the store and loads
// again). Returns the description; test failures are reported for a failing child.
std::string runSettingsChild(const plinth::test::Environment& environment,
                             const char* mode = "read");

} // namespace settings_test
