#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quindrel {

// Bytes as one line of text: printable ASCII as it is, a backslash doubled,
// every other byte (controls, bytes 0 to 9, and 0x7F to 0xFF) as \xHH.
// Appends to `out` so that a caller can reuse its buffer.
void appendEscaped(QByteArray& out, const char* bytes, qsizetype size);
[[nodiscard]] QByteArray escaped(const QByteArray& bytes);

// A name in a list on one line ("B5 Lamp, D0 Bench fan"): its UTF-8 escaped
// as above, and a comma as \x2C too, so that no name can pass for the next
// entry of the list.
[[nodiscard]] QByteArray escapedListEntry(const QString& name);

// The reverse for text typed on a command line: \r \n \t \0 \\ and \xHH
// (two hex digits) become their bytes, everything else stays. Nothing for a
// backslash that starts none of these.
[[nodiscard]] std::optional<QByteArray> unescaped(const QByteArray& text);

}  // namespace quindrel
