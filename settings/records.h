#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <variant>

namespace quindrel::records {

// "Setting.ini" is six records of 128 bytes, little-endian:
//   1  the port number, a self-describing double (type 5)
//   2-5  the baud, parity, data bits and stop bits texts (type 8)
//   6  the delay, a plain 32-bit signed integer at byte 640
// A self-describing value is a 16-bit type code, then nothing (0, the empty
// value), an 8-byte double (5), or a 16-bit length and that many bytes of
// text (8). The bytes after a value, to the end of its record, mean nothing.
inline constexpr int RecordSize = 128;
inline constexpr int RecordCount = 6;
inline constexpr int DelayRecord = 6;
inline constexpr qsizetype DelayOffset = (DelayRecord - 1) * RecordSize;  // 640
inline constexpr qsizetype ShortestWhole = DelayOffset + 4;               // 644
inline constexpr int MaxTextBytes = RecordSize - 4;                       // 124

enum TypeCode : quint16 { EmptyType = 0, DoubleType = 5, TextType = 8 };

struct Empty {
    friend bool operator==(Empty, Empty) = default;
};
using Value = std::variant<Empty, double, QByteArray>;

[[nodiscard]] constexpr qsizetype offsetOf(int record) {
    return qsizetype(record - 1) * RecordSize;
}

// The value at the start of record 1 to 5. A record that begins at or past the
// end, holds type 0, holds an unknown type code, or is cut off in the middle
// of its value (by the end of the file or of its record) reads as empty.
[[nodiscard]] Value readValue(QByteArrayView file, int record);
// Record 6; 0 when the file ends before its four bytes.
[[nodiscard]] qint32 readDelay(QByteArrayView file);

[[nodiscard]] QByteArray encodeDouble(double value);
// Nothing when the text does not fit a record (more than 124 bytes).
[[nodiscard]] std::optional<QByteArray> encodeText(QByteArrayView text);
[[nodiscard]] QByteArray encodeDelay(qint32 value);

// Writes an encoded value as `record` over `file`: the value, then zero
// bytes to the record's end (the delay record ends with its four bytes).
// Bytes between the old end and the record are zero, so they read as empty.
void putRecord(QByteArray& file, int record, QByteArrayView encoded);

}  // namespace quindrel::records
