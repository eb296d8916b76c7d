/*
 * Reads and writes the fixed-size records of a settings file held in memory. The read functions
 * check lengths before they touch a value and answer a damaged or short file with Empty or 0. The
 * encode functions produce only a value's own bytes, which putRecord then places, growing the file
 * and clearing the rest of the record.
 */
#include "settings/records.h"

#include <QtEndian>

#include <cstring>

namespace quindrel::records {

namespace {

// The bytes of one record that the file holds, possibly fewer than 128.
QByteArrayView recordBytes(QByteArrayView file, int record) {
    const qsizetype at = offsetOf(record);
    // Tested before slicing, since record 0 would give offset -128.
    if (record < 1 || at >= file.size()) return {};
    return file.sliced(at, std::min<qsizetype>(RecordSize, file.size() - at));
}

}  // namespace

Value readValue(QByteArrayView file, int record) {
    const QByteArrayView bytes = recordBytes(file, record);
    if (bytes.size() < 2) return Empty{};
    const auto* data = reinterpret_cast<const uchar*>(bytes.data());
    switch (qFromLittleEndian<quint16>(data)) {
        case DoubleType: {
            if (bytes.size() < 2 + 8) return Empty{};
            // The double starts 2 bytes in and may be unaligned, which qFromLittleEndian allows
            // for a byte pointer.
            return qFromLittleEndian<double>(data + 2);
        }
        case TextType: {
            if (bytes.size() < 4) return Empty{};
            const quint16 length = qFromLittleEndian<quint16>(data + 2);
            // A whole record leaves 128 - 4 = 124 bytes for text, so a length of 125 reads as
            // empty.
            if (length > bytes.size() - 4) return Empty{};
            return QByteArray(bytes.data() + 4, length);
        }
        default: return Empty{};
    }
}

qint32 readDelay(QByteArrayView file) {
    if (file.size() < ShortestWhole) return 0;
    return qFromLittleEndian<qint32>(file.data() + DelayOffset);
}

QByteArray encodeDouble(double value) {
    QByteArray out(2 + 8, '\0');
    qToLittleEndian<quint16>(DoubleType, out.data());
    qToLittleEndian<double>(value, out.data() + 2);
    return out;
}

std::optional<QByteArray> encodeText(QByteArrayView text) {
    // This limit also keeps the cast to 16 bits below from losing anything.
    if (text.size() > MaxTextBytes) return std::nullopt;
    QByteArray out(4, '\0');
    qToLittleEndian<quint16>(TextType, out.data());
    qToLittleEndian<quint16>(quint16(text.size()), out.data() + 2);
    out.append(text);
    return out;
}

QByteArray encodeDelay(qint32 value) {
    QByteArray out(4, '\0');
    qToLittleEndian<qint32>(value, out.data());
    return out;
}

// The record must be 1 or more and the encoded value at most 128 bytes, as neither is checked.
// Writing "9600" as record 2 of an empty file grows it to 256 bytes: 8 encoded bytes at 128, then
// 120 zeros.
void putRecord(QByteArray& file, int record, QByteArrayView encoded) {
    const qsizetype at = offsetOf(record);
    const qsizetype end = record == DelayRecord ? at + encoded.size() : at + RecordSize;
    if (file.size() < end) file.resize(end, '\0');
    std::memcpy(file.data() + at, encoded.data(), size_t(encoded.size()));
    if (end > at + encoded.size())
        std::memset(file.data() + at + encoded.size(), 0, size_t(end - at - encoded.size()));
}

}  // namespace quindrel::records
