/*
 * Makes Latin-1 the code page in force and offers none by number.
 */
#include "core/codepage.h"

namespace quindrel {

const CodePage& CodePage::system() {
    static const CodePage latin = latin1();
    return latin;
}

std::optional<CodePage> CodePage::windows(unsigned) { return std::nullopt; }

}  // namespace quindrel
