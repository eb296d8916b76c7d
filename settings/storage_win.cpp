#include "settings/storage.h"

#include <QFile>

namespace quindrel {

// Here the head is written in place through Qt, each step checked.
std::optional<QByteArray> FileStorage::readHead(qsizetype bytes) {
    QFile file(m_path);
    if (!file.exists()) {
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return std::nullopt;
        return QByteArray();
    }
    if (!file.open(QIODevice::ReadOnly) || file.isSequential()) return std::nullopt;
    QByteArray content = file.read(bytes);
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return content;
}

bool FileStorage::writeHead(const QByteArray& head) {
    QFile file(m_path);
    if (!file.exists() || !file.open(QIODevice::ReadWrite | QIODevice::Unbuffered) ||
        file.isSequential())
        return false;
    return file.write(head) == head.size() && file.flush();
}

}  // namespace quindrel
