#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace quindrel {

// A small file the console reads at its start and trusts (a password, a
// certificate authority), reached the way the settings file's save reaches
// Setting.ini: every symbolic link on the way must belong to the user
// running the console or to root, so that a link another user planted in a
// shared folder leads nowhere. The file is opened without waiting (a FIFO
// cannot hold the start) and must be a regular file.
struct OwnFile {
    // Empty when the file was reached and read; otherwise why not, in words
    // for the operator.
    QString refusal;
    // At most the bytes asked for, from its start.
    QByteArray bytes;
    qint64 size = 0;
    uint owner = 0;
    // Its permission bits (07777).
    uint mode = 0;
    // The user running the console owns it.
    bool ownedByUser = false;
};

// The file at `path` and up to `most` of its bytes (0: none, only the checks).
[[nodiscard]] OwnFile readOwnFile(const QString& path, qsizetype most);

}  // namespace quindrel
