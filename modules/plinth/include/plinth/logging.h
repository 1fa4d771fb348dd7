// plinth logging: the logger settings, the log outputs, the process-wide logger and the
// message builders through which records are written.
#pragma once

#include "plinth/object.h"

// ---- Settings ---------------------------------------------------------------------------

namespace Plinth {

class IDictionary;

// The logger's per-user settings, read once when the object is made (a snapshot; nothing
// is written back). Entries of the dictionary, each absent when its value is:
//   "logger-level"   type 3, 4 bytes: the "LogLevel" number (the logger's level minus 2)
//   "logger-maxsize" type 3, 4 bytes: the low 32 bits of "LogFileMaxSize", in KiB
//   "logger-folder"  type 2, UTF-16 text: never created by the library
// Windows: HKEY_CURRENT_USER\SOFTWARE\Corvane\Logger\ ("LogLevel" REG_DWORD,
// "LogFileMaxSize" REG_QWORD). Linux: the same key and values in the registry export file
// $XDG_CONFIG_HOME/plinth/user.reg (default ~/.config/plinth/user.reg).
class ISettings : public IObject {
public:
    // Reads the values into the dictionary again. Returns 0, always: a missing key or a
    // value that is missing, of another type or of another size is skipped.
    virtual Result load() = 0;
    // Does nothing; returns 1.
    virtual Result unsupportedOperation() = 0;
    // Writes the settings' dictionary with one added reference for the caller and returns
    // 0; returns 1 and writes nothing when `out` is null.
    virtual Result getDictionary(IDictionary** out) = 0;
};

} // namespace Plinth

// Makes a settings object and reads the settings into a new dictionary. Returns 0 and writes
// the object with one reference to `*out` (writable storage); on a failure of the dictionary
// returns its result and leaves `*out` untouched.
PLINTH_EXTERN_C Plinth::Result createSettings(Plinth::ISettings** out);

// ---- Log outputs ------------------------------------------------------------------------

// ---- Logger -----------------------------------------------------------------------------

// ---- Message builders -------------------------------------------------------------------
