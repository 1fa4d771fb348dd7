// Example host: uses the library the way an application does.
#include <plinth/plinth.h>

#include <cstdio>

int main() {
    const char* texts[] = {"plain ASCII", "caf\xc3\xa9", "\xe2\x82\xac 5", "\xf0\x9f\x98\x80"};
    for (const char* text : texts) {
        wchar_t wide[64];
        const int units = convertMultibyteToUnicode(text, wide, 64);
        char back[64];
        const int bytes = convertUnicodeToMultibyte(wide, back, 64);
        std::printf("\"%s\": %d UTF-16 units, %d UTF-8 bytes back: \"%s\"\n", text, units, bytes,
                    back);
    }
    return 0;
}
