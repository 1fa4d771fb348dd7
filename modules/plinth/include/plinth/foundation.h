// plinth library frame: the text conversion exports.
#pragma once

#include "plinth/object.h"

// Converts zero-terminated UTF-8 `text`, terminator included, into UTF-16 in `buffer` of
// `size` 16-bit units. Returns the units written, terminator included; with size 0 the units
// needed; 0 for a null text or a result that does not fit. Each malformed sequence becomes
// U+FFFD. Never writes beyond `size` units; a null buffer with a size above 0, or a negative
// size, gives 0. The caller owns both texts; no state is kept, so any thread may call it.
PLINTH_EXTERN_C int convertMultibyteToUnicode(const char* text, wchar_t* buffer, int size);

// Converts zero-terminated UTF-16 `text`, terminator included, into UTF-8 in `buffer` of
// `size` bytes. Results as above, in bytes. An unpaired surrogate becomes U+FFFD (3 bytes).
// Any thread.
PLINTH_EXTERN_C int convertUnicodeToMultibyte(const wchar_t* text, char* buffer, int size);
