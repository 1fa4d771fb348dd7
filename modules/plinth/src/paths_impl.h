// The path objects as the file-system object and its enumerators make and read them.
#pragma once

#include "plinth/filesystem.h"

#include <string>

namespace plinth::paths {

// Room for another path's text in a path's own type, terminator included: what a path takes
// from another and what the file system passes to the system.
constexpr int kTransferSize = 1024;

// A new path object with the text normalised; an empty path for a null text.
CPtr<Plinth::IPath> makePath(const char* utf8);
CPtr<Plinth::IPath> makePath(const wchar_t* utf16);

// A path's whole text as UTF-16, however long; false when it cannot be read (`text` then
// holds what the path wrote up to its first zero).
bool readWholeUtf16(Plinth::IPath* path, std::wstring& text);

// A path given to the file system as UTF-16 text in kTransferSize units; false for a null
// path or one that does not fit.
bool readUtf16Argument(Plinth::IPath* path, wchar_t (&buffer)[kTransferSize]);

} // namespace plinth::paths
