#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <cstring>

namespace quindrel::test {

// "Setting.ini" built by hand, byte by byte, as the format lays it out: the
// port as a type-5 double, four type-8 texts, each in a 128-byte record
// padded with zeros, then the delay as four bytes at 640.
inline QByteArray settingsFixture(double port, const QByteArrayList& texts, qint32 delay) {
    auto pad = [](QByteArray r) {
        r.resize(128, '\0');
        return r;
    };
    QByteArray portBytes(8, '\0');
    std::memcpy(portBytes.data(), &port, 8);  // the test machines are little-endian
    QByteArray out = pad(QByteArray("\x05\x00", 2) + portBytes);
    for (const QByteArray& t : texts)
        out += pad(QByteArray("\x08\x00", 2) + char(t.size() & 0xff) + char(t.size() >> 8) + t);
    out += char(delay & 0xff);
    out += char((delay >> 8) & 0xff);
    out += char((delay >> 16) & 0xff);
    out += char((delay >> 24) & 0xff);
    return out;
}

}  // namespace quindrel::test
