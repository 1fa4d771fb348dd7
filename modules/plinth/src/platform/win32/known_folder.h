// The known-folder lookup with the system library and function names as parameters, so the
// diagnostics of a missing library or function can be exercised.
#pragma once

#include <windows.h>

#include <string>

namespace plinth::platform {

// Calls `function` of `library` (loaded by name) for `folder`; the status it gives, or
// E_FAIL when it cannot be reached or raises, with a line on the standard output.
long callKnownFolderFunction(const wchar_t* library, const char* function, const GUID& folder,
                             wchar_t** text);
// Releases `buffer` through `function` of `library`; a line on the standard output when that
// cannot be reached, and the buffer stays.
void callMemoryFreeFunction(const wchar_t* library, const char* function, void* buffer);
// The roaming application-data folder through the given names; empty on failure.
std::wstring lookUpKnownFolder(const wchar_t* shellLibrary, const char* folderFunction,
                               const wchar_t* memoryLibrary, const char* freeFunction);

} // namespace plinth::platform
