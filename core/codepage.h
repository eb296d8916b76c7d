#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace quindrel {

// Text crosses the wire and the settings file one byte a character in the
// system's 8-bit code page: on Windows its ANSI code page (1252 on a Western
// system, where "€" is 0x80), elsewhere Latin-1. A character outside it
// becomes "?". One file per system says which code page is in force.
class CodePage {
public:
    // The one in force. A Windows whose ANSI code page takes more than one
    // byte for a character (932, 65001) has Latin-1 instead.
    [[nodiscard]] static const CodePage& system();
    // Each byte the character of its number.
    [[nodiscard]] static CodePage latin1();
    // A Windows code page by its number (1252) that takes one byte a
    // character, as the system has it; nothing for any other, and nothing
    // where the system has no Windows code pages.
    [[nodiscard]] static std::optional<CodePage> windows(unsigned number);

    // Its number as Windows numbers code pages: 28591 for Latin-1.
    [[nodiscard]] unsigned number() const { return m_number; }
    [[nodiscard]] QByteArray encode(QStringView text) const;
    [[nodiscard]] QString decode(QByteArrayView bytes) const;
    [[nodiscard]] QChar character(uchar byte) const { return QChar(m_characters[byte]); }

private:
    CodePage(unsigned number, const std::array<char16_t, 256>& characters);

    unsigned m_number;
    std::array<char16_t, 256> m_characters;
    // Each character's byte; of two bytes for one character, the first.
    QHash<char16_t, char> m_bytes;
};

[[nodiscard]] inline QByteArray toCodePage(QStringView text) {
    return CodePage::system().encode(text);
}
[[nodiscard]] inline QString fromCodePage(QByteArrayView bytes) {
    return CodePage::system().decode(bytes);
}

}  // namespace quindrel
