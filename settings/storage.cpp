#include "settings/storage.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace quindrel {

namespace {
// No settings file is anywhere near this; a larger one is not ours.
constexpr qint64 MaxReadBytes = 1 << 20;
}  // namespace

std::optional<QByteArray> FileStorage::read() {
    QFile file(m_path);
    if (!QFileInfo::exists(m_path)) {
        // The first run leaves an empty file behind: the operator sees where
        // the settings will be kept before the first close writes them.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return std::nullopt;
        file.close();
        return QByteArray();
    }
    if (QFileInfo(m_path).isDir() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray content = file.read(MaxReadBytes);
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return content;
}

qint64 FileStorage::writeOut(QSaveFile& file, const QByteArray& bytes) { return file.write(bytes); }

bool FileStorage::replace(const QByteArray& content) {
    if (QFileInfo(m_path).isDir()) return false;
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (writeOut(file, content) != content.size()) {
        file.cancelWriting();
        file.commit();  // discards the temporary file
        return false;
    }
    return file.commit();
}

}  // namespace quindrel
