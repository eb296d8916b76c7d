/*
 * Turns bytes into printable text and typed escapes back into bytes. What the escaping functions
 * write, unescaped() reads back to the same bytes, since they produce only escapes it knows; it
 * also takes short forms such as \n that they never write.
 */
#include "core/escapes.h"

#include <QString>

namespace quindrel {

namespace {
constexpr char Hex[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

void appendEscaped(QByteArray& out, const char* bytes, qsizetype size) {
    // At most four characters a byte: grow once, fill in place.
    const qsizetype start = out.size();
    out.resize(start + 4 * size);
    char* to = out.data() + start;
    for (qsizetype i = 0; i < size; ++i) {
        // Unsigned, because where char is signed a byte such as 0xE9 would be negative and b >> 4
        // would index outside Hex.
        const uchar b = uchar(bytes[i]);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            *to++ = char(b);
        } else if (b == '\\') {
            *to++ = '\\';
            *to++ = '\\';
        } else {
            *to++ = '\\';
            *to++ = 'x';
            *to++ = Hex[b >> 4];
            *to++ = Hex[b & 0xF];
        }
    }
    // Cuts off what the worst case left over: "a" and a newline reserve 8 characters and fill 5,
    // a\x0A.
    out.truncate(to - out.data());
}

QByteArray escaped(const QByteArray& bytes) {
    QByteArray out;
    appendEscaped(out, bytes.constData(), bytes.size());
    return out;
}

QByteArray escapedListEntry(const QString& name) {
    // The comma is replaced after escaping; done before, the backslash of \x2C would itself be
    // doubled.
    return escaped(name.toUtf8()).replace(',', "\\x2C");
}

std::optional<QByteArray> unescaped(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c != '\\') {
            out.append(c);
            continue;
        }
        // Moves on to the character after the backslash; a backslash that ends the text has none
        // and fails the whole text.
        if (++i == text.size()) return std::nullopt;
        switch (text.at(i)) {
            case 'r': out.append('\r'); break;
            case 'n': out.append('\n'); break;
            case 't': out.append('\t'); break;
            case '0': out.append('\0'); break;
            case '\\': out.append('\\'); break;
            case 'x': {
                // Here i is on the x, so both digits must lie before the end: "\x4" has size 3 and
                // i + 2 is 3, which is refused.
                if (i + 2 >= text.size()) return std::nullopt;
                const int high = hexValue(text.at(i + 1));
                const int low = hexValue(text.at(i + 2));
                if (high < 0 || low < 0) return std::nullopt;
                out.append(char(high * 16 + low));
                // Skips the two digits only; the loop's own step then leaves the second one
                // behind.
                i += 2;
                break;
            }
            default: return std::nullopt;
        }
    }
    return out;
}

}  // namespace quindrel
