// The platform seam: the few operations that differ between Windows and Linux. Each one
// answers a question or performs one system call; library logic stays in the family
// sources. Implementations: platform/win32/*.cpp and platform/posix/*.cpp.
// Each family keeps its declarations in a section of its own below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plinth::platform {

// --- Text conversion (object model and library entry) ----------------------------------
// The export semantics of convertMultibyteToUnicode / convertUnicodeToMultibyte.
int convertMultibyteToUnicode(const char* text, wchar_t* buffer, int size) noexcept;
int convertUnicodeToMultibyte(const wchar_t* text, char* buffer, int size) noexcept;

// --- Threads ---------------------------------------------------------------------------
// The calling thread's id (Windows: GetCurrentThreadId; Linux: the kernel thread id).
std::uint32_t currentThreadId() noexcept;

} // namespace plinth::platform
