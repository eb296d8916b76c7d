#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace quindrel::test {

// A file's whole content, or a marker that no fixture can equal.
inline QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

[[nodiscard]] inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace quindrel::test
