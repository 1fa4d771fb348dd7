// win32: wide text to a console arrives in the console's own units. Run under a terminal
// (the lane starts it through `script`), where Wine gives the process a real console; the
// scenario reads back what the console output wrote and fails unless every unit is there.
#include "scenario.h"

#include <plinth/plinth.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <io.h>

namespace {

PLINTH_SCENARIO(console_screen) {
    const HANDLE error = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
    DWORD mode = 0;
    if (!GetConsoleMode(error, &mode)) {
        std::printf("the standard error stream is no console\n");
        return 2;
    }
    const HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO before{};
    if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &before)) {
        std::printf("no screen buffer\n");
        return 3;
    }
    // Latin-1, beyond it, beyond U+FFFF, and ASCII after them on the same line.
    const wchar_t text[] = L"\u00e9\u20ac\U0001F600 end";
    CPtr<Plinth::ILogOut> console;
    createLogOut(Plinth::kLogOutConsole, console.out());
    console->writeUnicode(3, text);
    console->writeMultibyte(3, "narrow after");

    // After the two line ends the cursor starts a line; the screen may have scrolled up
    // under it, so the texts are on the two lines above.
    CONSOLE_SCREEN_BUFFER_INFO after{};
    GetConsoleScreenBufferInfo(screen, &after);
    const DWORD units = static_cast<DWORD>(std::wcslen(text));
    wchar_t read[64] = {};
    DWORD count = 0;
    COORD at{0, static_cast<SHORT>(after.dwCursorPosition.Y - 2)};
    if (before.dwCursorPosition.X != 0 || after.dwCursorPosition.X != 0 ||
        !ReadConsoleOutputCharacterW(screen, read, units, at, &count) || count != units ||
        std::wmemcmp(read, text, units) != 0) {
        std::printf("the console holds:");
        for (DWORD i = 0; i < count; ++i) {
            std::printf(" %04x", static_cast<unsigned>(read[i]));
        }
        std::printf("\n");
        return 1;
    }
    // The line end came too: the narrow text starts the next line.
    char narrow[16] = {};
    at.Y = static_cast<SHORT>(at.Y + 1);
    if (!ReadConsoleOutputCharacterA(screen, narrow, 12, at, &count) ||
        std::strncmp(narrow, "narrow after", 12) != 0) {
        std::printf("the next line holds '%s'\n", narrow);
        return 1;
    }
    std::printf("console_screen: the wide text arrived whole\n");
    return 0;
}

} // namespace
