// Internals of the file-system family shared with the settings tool and white-box tests.
#pragma once

#include "plinth/filesystem.h"

#include <string>

namespace plinth::filesystem {

// The log folder for a configured text: a new UTF-16 path made from it when it is not empty
// (nothing created), else the roaming folder + /Lumafold/logs, created when missing unless
// `createMissing` is false (a tool that only reports it). 1 for a null `out` or when no
// roaming folder is known.
Plinth::Result logFolderFor(const std::wstring& configured, Plinth::IPath** out,
                            bool createMissing = true);

// The default log folder below a roaming folder as the system gives it (backslashes and all):
// a new UTF-16 path, roaming + /Lumafold/logs, created when missing unless `createMissing` is
// false. Null for an empty roaming folder.
CPtr<Plinth::IPath> defaultLogFolder(const std::wstring& roaming, bool createMissing);

} // namespace plinth::filesystem
