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

SaveResult FileStorage::writeHead(const QByteArray& head) {
    QFile file(m_path);
    if (!file.exists()) return SaveResult::notSaved(QStringLiteral("there is no file"));
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return SaveResult::notSaved(file.errorString());
    if (file.isSequential())
        return SaveResult::notSaved(QStringLiteral("it is not a regular file"));
    if (file.write(head) != head.size() || !file.flush())
        return SaveResult::notSaved(file.errorString());
    return SaveResult::saved();
}

}  // namespace quindrel
