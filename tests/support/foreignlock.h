#pragma once

#include "serial/portlock.h"
#include "support/files.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <unistd.h>

namespace quindrel::test {

// A UUCP lock of the pty's name in the one place that counts for it (where
// Qt Serial Port puts its own: /var/lock, which is /run/lock); removed at the
// end of the test if it is still there.
class ForeignLock {
public:
    explicit ForeignLock(const QString& device) : m_path(PortLock().lockPathFor(device)) {}
    ~ForeignLock() {
        const QByteArray path = QFile::encodeName(m_path);
        if (::unlink(path.constData()) != 0) ::rmdir(path.constData());
    }
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;
    [[nodiscard]] bool write(const QByteArray& content) const {
        QFile f(m_path);
        return f.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
               f.write(content) == content.size();
    }
    [[nodiscard]] QByteArray content() const { return readBytes(m_path); }
    [[nodiscard]] bool exists() const { return QFile::exists(m_path); }
    [[nodiscard]] const QString& path() const { return m_path; }

private:
    QString m_path;
};

}  // namespace quindrel::test
