#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QSaveFile;

namespace quindrel {

// Where the settings file's bytes live.
class SettingsStorage {
public:
    virtual ~SettingsStorage() = default;
    // The whole content; a missing file is created empty first. Nothing when
    // the file can be neither read nor created.
    [[nodiscard]] virtual std::optional<QByteArray> read() = 0;
    // Replaces the whole content, all or nothing: a failed write leaves the
    // old content as it was.
    [[nodiscard]] virtual bool replace(const QByteArray& content) = 0;
};

// A file on disk, replaced through a temporary file and a rename.
class FileStorage : public SettingsStorage {
public:
    explicit FileStorage(QString path) : m_path(std::move(path)) {}

    std::optional<QByteArray> read() override;
    bool replace(const QByteArray& content) override;
    [[nodiscard]] const QString& path() const { return m_path; }

protected:
    // One write of the new content; a test can fail it like a full disk.
    virtual qint64 writeOut(QSaveFile& file, const QByteArray& bytes);

private:
    QString m_path;
};

}  // namespace quindrel
