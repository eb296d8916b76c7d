/*
 * Builds a code page by asking Windows for the character of each byte in turn, and keeps the one
 * for the ANSI code page from the first call on.
 */
#include "core/codepage.h"

#include <windows.h>

namespace quindrel {

std::optional<CodePage> CodePage::windows(unsigned number) {
    CPINFO info{};
    // With a MaxCharSize of 2 some bytes only start a character, which a table of one character a
    // byte cannot hold.
    if (!::GetCPInfo(number, &info) || info.MaxCharSize != 1) return std::nullopt;
    std::array<char16_t, 256> characters{};
    for (size_t b = 0; b < characters.size(); ++b) {
        const char byte = char(b);
        wchar_t c = 0;
        // A byte the code page leaves undefined stands for the replacement.
        characters[b] =
            ::MultiByteToWideChar(number, 0, &byte, 1, &c, 1) == 1 ? char16_t(c) : u'\ufffd';
    }
    return CodePage(number, characters);
}

const CodePage& CodePage::system() {
    static const CodePage ansi = windows(::GetACP()).value_or(latin1());
    return ansi;
}

}  // namespace quindrel
