// plinth logging: the logger settings, the log outputs, the process-wide logger and the
// message builders through which records are written.
#pragma once

#include "plinth/object.h"

// ---- Settings ---------------------------------------------------------------------------

// ---- Log outputs ------------------------------------------------------------------------

// ---- Logger -----------------------------------------------------------------------------

// ---- Message builders -------------------------------------------------------------------
