/// \file
/// plinth: include this one header and link the one library.
#pragma once

#include "plinth/crashdump.h"
#include "plinth/dictionary.h"
#include "plinth/filesystem.h"
#include "plinth/foundation.h"
#include "plinth/logging.h"
#include "plinth/object.h"
#include "plinth/time.h"
#include "plinth/version.h"
#include "plinth/winthread.h"
