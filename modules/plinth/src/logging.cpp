// Logging: the settings read from the registry, the console and file outputs, the
// process-wide logger and the message builders.
#include "plinth/logging.h"

#include "plinth/dictionary.h"

#include "platform/platform.h"

// ---- Settings ---------------------------------------------------------------------------

namespace {

constexpr wchar_t kSettingsKey[] = L"SOFTWARE\\Corvane\\Logger\\";
constexpr std::uint32_t kNumberType = 3; // dictionary type code of 4-byte elements

class CSettings final : public Plinth::CObjectImpl<Plinth::ISettings> {
public:
    Plinth::IDictionary** dictionaryOut() { return m_dictionary.out(); }

    Plinth::Result load() override {
        plinth::platform::RegistryKey key;
        if (!key.open(kSettingsKey)) {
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

// ---- Console log output -----------------------------------------------------------------

// ---- File log output --------------------------------------------------------------------

// ---- Logger -----------------------------------------------------------------------------

// ---- Message builders -------------------------------------------------------------------
