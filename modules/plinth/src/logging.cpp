// Logging: the settings read from the registry, the console and file outputs, the
// process-wide logger and the message builders.
#include "plinth/logging.h"

#include "platform/platform.h"

// ---- Settings ---------------------------------------------------------------------------

// ---- Console log output -----------------------------------------------------------------

// ---- File log output --------------------------------------------------------------------

// ---- Logger -----------------------------------------------------------------------------

// ---- Message builders -------------------------------------------------------------------
