#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quindrel {

// Where the settings file's bytes live. Only the head of the file (its
// records) is read and written; whatever follows it is kept as it is.
class SettingsStorage {
public:
    virtual ~SettingsStorage() = default;
    // Up to `bytes` bytes from the start; fewer when the file is shorter. A
    // missing file is created empty first. Nothing when there is no file
    // that can be read.
    [[nodiscard]] virtual std::optional<QByteArray> readHead(qsizetype bytes) = 0;
    // Writes `head` over the start of the file and keeps every byte after
    // it, all or nothing: a failed write leaves the old bytes as they were.
    [[nodiscard]] virtual bool writeHead(const QByteArray& head) = 0;
};

// A regular file on disk, or a link to one; each platform has a file of its
// own (storage_posix.cpp, storage_win.cpp). Anything else at the path (a
// folder, a FIFO, a device, a socket, a dangling link) reads as no file and
// is never written.
//
// A save replaces the file through a temporary beside it and a rename when
// the new file can keep the old one's owner, group, mode and links and the
// folder is writable; otherwise the head is written in place, once it is
// sure to fit. Either way every step is checked before the old bytes are
// given up.
class FileStorage final : public SettingsStorage {
public:
    explicit FileStorage(QString path) : m_path(std::move(path)) {}

    std::optional<QByteArray> readHead(qsizetype bytes) override;
    bool writeHead(const QByteArray& head) override;
    [[nodiscard]] const QString& path() const { return m_path; }
    // The temporary a save writes beside the file, for `path`.
    [[nodiscard]] static QString temporaryFor(const QString& path);

private:
    QString m_path;
};

}  // namespace quindrel
