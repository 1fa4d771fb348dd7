// The logger's settings: the registry key and what its values mean for the logger and the
// file output. Shared with the settings tool, so both read a dictionary alike.
#pragma once

#include "plinth/dictionary.h"
#include "plinth/logging.h"

#include <cstdint>
#include <string>

namespace plinth::logging {

// The size limit before the settings are read, in bytes.
constexpr std::uint32_t kDefaultSizeLimit = 1048576;

// The settings key under HKEY_CURRENT_USER.
constexpr wchar_t kSettingsKey[] = L"SOFTWARE\\Corvane\\Logger\\";

// What a settings dictionary makes of the logger's level and the log file's size limit: the
// one reading that the logger, the file output and the settings tool share.
struct SettingsEffect {
    bool hasLevel = false; // "logger-level" present: the logger takes `level`
    std::int32_t level = Plinth::kLogDebug;
    bool hasSizeLimit = false; // "logger-maxsize" present: the file output takes `sizeLimit`
    std::uint32_t sizeLimit = kDefaultSizeLimit;
};
SettingsEffect settingsEffect(Plinth::IDictionary* dictionary);

// The "logger-folder" entry of a settings dictionary (type code 2, UTF-16 text up to its first
// zero unit); empty when the dictionary is null, the entry is absent, of another type, empty
// or unreadable.
std::wstring logFolderSetting(Plinth::IDictionary* dictionary);

// The "logger-folder" entry of a new settings object's dictionary, as the file system reads
// it for the log folder; empty when there is none or the settings cannot be read.
std::wstring configuredLogFolder();

// One of the two values as the settings key stores it, for a tool that reports what the
// logger and the file output make of it.
struct StoredValue {
    bool found = false;       // the key holds the value, in at most 64 bytes
    std::uint32_t type = 0;   // its registry type, when found
    std::uint32_t size = 0;   // its length in bytes, when found
    bool taken = false;       // found with the type and size that the settings read
    std::uint64_t number = 0; // the value, when taken
};
struct StoredValues {
    StoredValue level;     // "LogLevel": taken as a 4-byte REG_DWORD
    StoredValue sizeLimit; // "LogFileMaxSize": taken as an 8-byte REG_QWORD
};
// Both values of the settings key, read as they are from one opening of the key.
StoredValues readStoredValues();

} // namespace plinth::logging
