/*
 * Converts between UTF-16 text and single bytes through a 256-entry table for decoding and a hash,
 * built from that table, for encoding.
 */
#include "core/codepage.h"

namespace quindrel {

CodePage::CodePage(unsigned number, const std::array<char16_t, 256>& characters)
    : m_number(number), m_characters(characters) {
    // Runs downward because QHash::insert replaces the value of a key already there: if bytes 3
    // and 7 share a character, 3 goes in last and stays.
    for (int b = 255; b >= 0; --b) m_bytes.insert(characters[size_t(b)], char(b));
}

CodePage CodePage::latin1() {
    std::array<char16_t, 256> characters{};
    for (size_t b = 0; b < characters.size(); ++b) characters[b] = char16_t(b);
    return CodePage(28591, characters);
}

QByteArray CodePage::encode(QStringView text) const {
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) bytes[i] = m_bytes.value(text[i].unicode(), '?');
    return bytes;
}

QString CodePage::decode(QByteArrayView bytes) const {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char b : bytes) *out++ = QChar(m_characters[uchar(b)]);
    return text;
}

}  // namespace quindrel
