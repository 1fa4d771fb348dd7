// Logger settings: the settings key's two numbers read from the registry into a dictionary,
// and what the logger and the file output make of them.
#include "settings_impl.h"

#include "plinth/dictionary.h"
#include "plinth/foundation.h"
#include "plinth/logging.h"

#include "entry_types.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using plinth::logging::kSettingsKey;
constexpr std::uint32_t kNumberType = plinth::dictionary::kFourBytes; // the two numbers

class CSettings final : public Plinth::CObjectImpl<Plinth::ISettings> {
public:
    Plinth::IDictionary** dictionaryOut() { return m_dictionary.out(); }

    Plinth::Result load() override {
        plinth::platform::RegistryKey key;
        if (!key.open(kSettingsKey)) {
            // A repeated load after the key went keeps neither value.
            forget("logger-level");
            forget("logger-maxsize");
            return Plinth::kResultOk;
        }
        std::uint32_t type = 0;
        std::uint32_t level = 0;
        std::uint32_t size = sizeof level;
        // Type and size both checked: a shorter value would leave bytes of the buffer unset.
        if (key.query(L"LogLevel", type, &level, size) &&
            type == plinth::platform::kRegistryDword && size == sizeof level) {
            storeNumber("logger-level", level);
        } else {
            forget("logger-level");
        }
        std::uint64_t maxSize = 0;
        size = sizeof maxSize;
        if (key.query(L"LogFileMaxSize", type, &maxSize, size) &&
            type == plinth::platform::kRegistryQword && size == sizeof maxSize) {
            storeNumber("logger-maxsize", static_cast<std::uint32_t>(maxSize));
        } else {
            forget("logger-maxsize");
        }
        return Plinth::kResultOk;
    }

    Plinth::Result unsupportedOperation() override { return Plinth::kResultNotDone; }

    Plinth::Result getDictionary(Plinth::IDictionary** out) override {
        if (out == nullptr) {
            return Plinth::kResultNotDone;
        }
        m_dictionary->addRef();
        *out = m_dictionary.get();
        return Plinth::kResultOk;
    }

private:
    // A new entry, or on a repeated load the entry of the load before, gets the number.
    void storeNumber(const char* name, std::uint32_t value) {
        CPtr<Plinth::IEntry> entry;
        if (m_dictionary->createEntry(name, kNumberType, entry.out()) != Plinth::kResultOk) {
            m_dictionary->getEntry(name, entry.out());
        }
        Plinth::EntryInfo info{};
        if (entry && entry->getInfo(&info) == Plinth::kResultOk && info.type == kNumberType) {
            entry->setValue(&value, sizeof value);
        }
    }
    // A repeated load does not keep a value that is no longer readable.
    void forget(const char* name) { m_dictionary->removeEntryByName(name); }

    CPtr<Plinth::IDictionary> m_dictionary;
};

} // namespace

PLINTH_EXTERN_C Plinth::Result createSettings(Plinth::ISettings** out) {
    plinth::platform::enterLibrary();
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    CPtr<CSettings> settings;
    settings.adopt(new CSettings);
    Plinth::Result result = createDictionary(settings->dictionaryOut());
    if (result != Plinth::kResultOk) {
        return result;
    }
    result = settings->load();
    if (result != Plinth::kResultOk) {
        return result;
    }
    *out = settings.detach();
    return Plinth::kResultOk;
}

namespace {

// A 4-byte number entry: false when the entry has another type code or its value cannot
// be read whole.
bool readNumber(Plinth::IEntry* entry, std::uint32_t& value) {
    Plinth::EntryInfo info{};
    if (entry->getInfo(&info) != Plinth::kResultOk || info.type != kNumberType) {
        return false;
    }
    std::uint32_t number = 0;
    std::uint32_t size = sizeof(number);
    if (entry->getValue(&number, &size) != Plinth::kResultOk || size != sizeof(number)) {
        return false;
    }
    value = number;
    return true;
}

} // namespace

plinth::logging::SettingsEffect plinth::logging::settingsEffect(Plinth::IDictionary* dictionary) {
    SettingsEffect effect;
    if (dictionary == nullptr) {
        return effect;
    }
    CPtr<Plinth::IEntry> entry;
    if (dictionary->getEntry("logger-level", entry.out()) == Plinth::kResultOk) {
        std::uint32_t value = 0;
        if (!readNumber(entry.get(), value)) {
            value = 0;
        }
        effect.hasLevel = true;
        // The setting counts from level 2: 0 is "CRT", 5 is "DBG".
        effect.level = static_cast<std::int32_t>(value + 2u);
    }
    entry.reset();
    if (dictionary->getEntry("logger-maxsize", entry.out()) == Plinth::kResultOk) {
        std::uint32_t kibibytes = 1024;
        if (!readNumber(entry.get(), kibibytes)) {
            kibibytes = 1024;
        }
        effect.hasSizeLimit = true;
        effect.sizeLimit = kibibytes * 1024u; // wraps in 32 bits, as the setting's unit implies
    }
    return effect;
}

std::wstring plinth::logging::logFolderSetting(Plinth::IDictionary* dictionary) {
    CPtr<Plinth::IEntry> entry;
    if (dictionary == nullptr ||
        dictionary->getEntry("logger-folder", entry.out()) != Plinth::kResultOk || !entry) {
        return {};
    }
    Plinth::EntryInfo info{};
    if (entry->getInfo(&info) != Plinth::kResultOk ||
        info.type != plinth::dictionary::kUtf16Strings) {
        return {};
    }
    std::uint32_t size = 0;
    if (entry->getValue(nullptr, &size) != Plinth::kResultOk || size == 0) {
        return {};
    }
    // As many 16-bit units as the value has bytes: the text always ends in a zero unit.
    std::vector<std::uint16_t> units(size, 0);
    if (entry->getValue(units.data(), &size) != Plinth::kResultOk) {
        return {};
    }
    std::wstring text;
    for (const std::uint16_t unit : units) {
        if (unit == 0) {
            break;
        }
        text += static_cast<wchar_t>(unit);
    }
    return text;
}

std::wstring plinth::logging::configuredLogFolder() {
    CPtr<Plinth::ISettings> settings;
    CPtr<Plinth::IDictionary> dictionary;
    if (createSettings(settings.out()) != Plinth::kResultOk || !settings ||
        settings->getDictionary(dictionary.out()) != Plinth::kResultOk) {
        return {};
    }
    return logFolderSetting(dictionary.get());
}

namespace {

// A value of the open key as it is, into room for 64 bytes; `takenType` and `takenSize` are
// what load() accepts for it.
plinth::logging::StoredValue readStoredValue(const plinth::platform::RegistryKey& key,
                                             const wchar_t* name, std::uint32_t takenType,
                                             std::uint32_t takenSize) {
    plinth::logging::StoredValue value;
    std::uint8_t bytes[64] = {};
    std::uint32_t size = sizeof bytes;
    if (!key.query(name, value.type, bytes, size)) {
        value.type = 0;
        return value;
    }
    value.found = true;
    value.size = size;
    value.taken = value.type == takenType && size == takenSize;
    if (value.taken) {
        for (std::uint32_t i = size; i > 0; --i) {
            value.number = (value.number << 8) | bytes[i - 1];
        }
    }
    return value;
}

} // namespace

plinth::logging::StoredValues plinth::logging::readStoredValues() {
    StoredValues values;
    plinth::platform::RegistryKey key;
    if (!key.open(kSettingsKey)) {
        return values;
    }
    values.level = readStoredValue(key, L"LogLevel", plinth::platform::kRegistryDword, 4);
    values.sizeLimit = readStoredValue(key, L"LogFileMaxSize", plinth::platform::kRegistryQword, 8);
    return values;
}
