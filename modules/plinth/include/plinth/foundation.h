/// \file
/// plinth library frame: the text conversion exports.
///
/// In the README: [Text conversion](#text-conversion).
#pragma once

#include "plinth/object.h"

/// Converts zero-terminated UTF-8 `text`, terminator included, into UTF-16 in `buffer` of
/// `size` 16-bit units. Each malformed sequence becomes U+FFFD. Never writes beyond `size`
/// units. The caller owns both texts; no state is kept, so any thread may call it.
/// \param text the UTF-8 text, zero-terminated
/// \param buffer where the UTF-16 text goes
/// \param size the buffer's size in 16-bit units; 0 asks for the units needed
/// \return the units written, terminator included; with size 0 the units needed; 0 for a
/// null text or a result that does not fit. A null buffer with a size above 0, or a negative
/// size, gives 0.
PLINTH_EXTERN_C int convertMultibyteToUnicode(const char* text, wchar_t* buffer, int size);

/// Converts zero-terminated UTF-16 `text`, terminator included, into UTF-8 in `buffer` of
/// `size` bytes. An unpaired surrogate becomes U+FFFD (3 bytes). Any thread.
/// \param text the UTF-16 text, zero-terminated
/// \param buffer where the UTF-8 text goes
/// \param size the buffer's size in bytes; 0 asks for the bytes needed
/// \return results as for convertMultibyteToUnicode, in bytes
PLINTH_EXTERN_C int convertUnicodeToMultibyte(const wchar_t* text, char* buffer, int size);
