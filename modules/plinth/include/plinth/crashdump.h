/// \file
/// plinth crash handling: the process-wide crash handler, which writes a minidump of each
/// crash (an unhandled exception, an invalid-parameter report, a pure virtual call, an
/// abort) into the dump folder and logs it.
///
/// In the README: [Crash handling](#crash-handling) and [Dumps](#dumps).
#pragma once

#include "plinth/object.h"

namespace Plinth {

/// The one crash handler of the process. Dumps go to `<log folder>/viz/<program stem>/` as
/// `<GUID>.dmp`, where the log folder is IFileSystem::getLogFolder and the stem is the running
/// program's file name without its extension. Each dump is logged at FTL as
/// "Minidump Writing: <GUID>" (or "Crash Exception Minidump: <GUID> Expression: '...' ..."
/// for a report of the run-time library). A dump of a crash is logged straight into the log
/// file `<log folder>/<stem>.log`, by a path that takes no lock and allocates nothing, so a
/// broken process can still log it; a dump asked for with writeDump is logged through the
/// logger like any record, to whatever output the host gave it (none: no record).
class ICrashHandler : public IObject {
public:
    /// Writes a dump of the calling thread's state now. Safe from any thread.
    /// \return 0 when it was written, 1 when it was not (no exception handler, or the dump
    /// could not be written; the attempt is logged)
    virtual Result writeDump() = 0;
};

} // namespace Plinth

/// Installs the crash handler for the whole process on the first successful call and hands
/// out the same object with one new reference on every call. The first call must be made on
/// one thread before any other thread calls it. The library keeps one reference until it is
/// unloaded; the handler stays installed while any reference is held.
/// \param out writable storage for the handler; set to null on failure
/// \return 0 and the handler in `*out`. On failure `*out` is set to null and the result is
/// that of the failing step (1 when the dump folder's text does not fit 1024 UTF-16 units or
/// the exception handler cannot be made); a later call tries again. A null `out` returns 1
/// and changes nothing.
PLINTH_EXTERN_C Plinth::Result createCrashHandler(Plinth::ICrashHandler** out);
