// Linux: the store file $XDG_CONFIG_HOME/plinth/user.reg in a temporary folder.
#include "settings_store.h"

#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace settings_test {

// Each setter replaces its part of this state, and writeStore then rewrites the whole file from
// it. An attached store starts with empty lists, so its first write keeps nothing of what the
// parent had put in the file.
struct SettingsStore::State {
    // Set for the owner only. An attached store leaves it null, so the parent's folder outlives
    // the child.
    std::unique_ptr<plinth::test::TempDir> dir;
    std::string configHome;
    // Tells an empty key, whose section is still written, from no key at all.
    bool hasUser = false;
    std::vector<StoreValue> user;
    std::vector<StoreValue> machine;
};

namespace {

// True for terminated UTF-16LE made of printable ASCII without quote or backslash, which can stand
// between quotes unescaped. Other strings are written as hex, so their exact bytes survive.
bool isPlainText(const std::string& data) {
    if (data.size() < 2 || data.size() % 2 != 0 || data[data.size() - 1] || data[data.size() - 2]) {
        return false;
    }
    // Stops before the two terminator bytes, which were checked above.
    for (std::size_t i = 0; i + 2 < data.size(); i += 2) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (data[i + 1] != 0 || c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

void writeValues(std::ostringstream& out, const std::vector<StoreValue>& values) {
    static const char digits[] = "0123456789abcdef";
    for (const StoreValue& v : values) {
        out << '"' << v.name << "\"=";
        // A dword of the wrong size falls through to the hex form, so a test can store type 4 with
        // 8 bytes.
        if (v.type == 4 && v.data.size() == 4) {
            out << "dword:";
            // The data is lowest byte first but the text is highest first: 05 00 00 00 becomes
            // 00000005.
            for (int i = 3; i >= 0; --i) {
                const auto b = static_cast<unsigned char>(v.data[static_cast<std::size_t>(i)]);
                out << digits[b >> 4] << digits[b & 15];
            }
        } else if (v.type == 1 && isPlainText(v.data)) {
            out << '"';
            for (std::size_t i = 0; i + 2 < v.data.size(); i += 2) {
                out << v.data[i];
            }
            out << '"';
        } else {
            if (v.type == 3) {
                out << "hex:";
            } else {
                // The type is written in hex, so a REG_QWORD of 2048 becomes
                // hex(b):00,08,00,00,00,00,00,00.
                out << "hex(" << std::hex << v.type << std::dec << "):";
            }
            for (std::size_t i = 0; i < v.data.size(); ++i) {
                const auto b = static_cast<unsigned char>(v.data[i]);
                out << (i ? "," : "") << digits[b >> 4] << digits[b & 15];
            }
        }
        out << "\n";
    }
}

// Declared early because the members call it; the later unnamed namespace is the same one, so this
// is the function defined there.
void writeStore(const SettingsStore::State& state); // below

} // namespace

SettingsStore::SettingsStore(Role role) : m_state(std::make_unique<State>()) {
    if (role == kOwner) {
        m_state->dir = std::make_unique<plinth::test::TempDir>();
        m_state->configHome = m_state->dir->path();
    } else if (const char* home = std::getenv("XDG_CONFIG_HOME")) {
        // The variable the parent passed through environment(), so both processes write the same
        // file.
        m_state->configHome = home;
    }
    std::filesystem::create_directories(m_state->configHome + "/plinth");
}

SettingsStore::~SettingsStore() = default;

void SettingsStore::setUser(const std::vector<StoreValue>& values) {
    m_state->hasUser = true;
    m_state->user = values;
    writeStore(*m_state);
}

void SettingsStore::removeUser() {
    m_state->hasUser = false;
    m_state->user.clear();
    writeStore(*m_state);
}

void SettingsStore::setMachine(const std::vector<StoreValue>& values) {
    m_state->machine = values;
    writeStore(*m_state);
}

plinth::test::Environment SettingsStore::environment() const {
    return {{"XDG_CONFIG_HOME", m_state->configHome}};
}

namespace {

void writeStore(const SettingsStore::State& state) {
    std::ostringstream out;
    out << "Windows Registry Editor Version 5.00\n\n";
    if (!state.machine.empty()) {
        out << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Logger]\n";
        writeValues(out, state.machine);
        out << "\n";
    }
    if (state.hasUser) {
        out << "[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger]\n";
        writeValues(out, state.user);
    }
    plinth::test::writeFile(state.configHome + "/plinth/user.reg", out.str());
}

} // namespace

} // namespace settings_test
