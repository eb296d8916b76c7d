#include "settings/storage.h"

#include <QDir>

namespace quindrel {

QString FileStorage::temporaryPrefix(const QString& path) {
    return path + QStringLiteral(".quindrel-");
}

bool FileStorage::isTemporaryName(const QString& path, const QString& fileName) {
    const QString prefix =
        temporaryPrefix(QDir::fromNativeSeparators(path).section(QLatin1Char('/'), -1));
    if (fileName.size() != prefix.size() + TemporarySuffixLength || !fileName.startsWith(prefix))
        return false;
    for (qsizetype i = prefix.size(); i < fileName.size(); ++i) {
        const char16_t c = fileName.at(i).unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return true;
}

}  // namespace quindrel
