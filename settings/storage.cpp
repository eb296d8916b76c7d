/*
 * Makes the random names for a save's temporaries and recognises them again when leftovers are
 * cleared. Both sides share one prefix, so a change to it reaches both.
 */
#include "settings/storage.h"

#include <QDir>
#include <QRandomGenerator>

namespace quindrel {

namespace {

constexpr char TemporaryLetters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace

QString FileStorage::temporaryPrefix(const QString& path) {
    return path + QStringLiteral(".quindrel-");
}

QString FileStorage::newTemporaryName(const QString& path) {
    QString out = temporaryPrefix(path);
    // The bound leaves out the array's closing NUL, so indexes run from 0 to 61.
    for (int i = 0; i < TemporarySuffixLength; ++i)
        out += QLatin1Char(TemporaryLetters[QRandomGenerator::global()->bounded(
            int(sizeof TemporaryLetters - 1))]);
    return out;
}

bool FileStorage::isTemporaryName(const QString& path, const QString& fileName) {
    // Folder entries are bare names, so the path's folders are dropped: "a/Setting.ini" gives
    // "Setting.ini.quindrel-", and a match has 21 + 6 characters.
    const QString prefix =
        temporaryPrefix(QDir::fromNativeSeparators(path).section(QLatin1Char('/'), -1));
    if (fileName.size() != prefix.size() + TemporarySuffixLength || !fileName.startsWith(prefix))
        return false;
    for (qsizetype i = prefix.size(); i < fileName.size(); ++i) {
        const char16_t c = fileName.at(i).unicode();
        // Must accept every character in TemporaryLetters, or leftovers would go unrecognised.
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return true;
}

}  // namespace quindrel
