#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace quindrel {

// How a save ended: written, or why not, in words an operator can act on
// ("the file is read-only").
class [[nodiscard]] SaveResult {
public:
    [[nodiscard]] static SaveResult saved() { return SaveResult(); }
    [[nodiscard]] static SaveResult notSaved(QString reason) {
        SaveResult out;
        out.m_reason = reason.isEmpty() ? QStringLiteral("the save failed") : std::move(reason);
        return out;
    }
    [[nodiscard]] bool isSaved() const { return m_reason.isEmpty(); }
    explicit operator bool() const { return isSaved(); }
    // Empty when saved.
    [[nodiscard]] const QString& reason() const { return m_reason; }

private:
    SaveResult() = default;
    QString m_reason;
};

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
    // it, all or nothing: a failed write leaves the old bytes as they were,
    // and says why.
    virtual SaveResult writeHead(const QByteArray& head) = 0;
};

// A regular file on disk, or a link to one; each platform has a file of its
// own (storage_posix.cpp, storage_win.cpp). Anything else at the path (a
// folder, a FIFO, a device, a socket, a dangling link) reads as no file and
// is never written.
//
// A save replaces the file through a temporary beside it and a rename when
// the new file can keep the old one's owner, group, mode, extended
// attributes (its ACL) and links and the folder is writable; otherwise the
// head is written in place, once it is sure to fit. Either way every step
// is checked before the old bytes are given up. A file longer than
// MaxReplacedSize is always written in place: only its head is read and
// written, so that the save takes no longer and no more disk for a long
// file (a sparse one stays sparse).
//
// A save never writes through a symbolic link that another user planted:
// every link on the way must belong to the user running the console (or to
// root), and the file it leads to must be the user's own. A load still reads
// through any link.
//
// On Windows the temporary is flushed to disk and takes the old file's place
// through ReplaceFileW, which gives it the old one's attributes and ACL; a
// file with a second name, or one that another program holds open without
// letting it be renamed, is written in place. A read-only file is not saved.
class FileStorage final : public SettingsStorage {
public:
    explicit FileStorage(QString path) : m_path(std::move(path)) {}

    // The longest file a save replaces whole; the records take 644 bytes.
    static constexpr qint64 MaxReplacedSize = 64 * 1024;

    std::optional<QByteArray> readHead(qsizetype bytes) override;
    SaveResult writeHead(const QByteArray& head) override;
    [[nodiscard]] const QString& path() const { return m_path; }

    // Each save writes a temporary of its own beside the file: this prefix,
    // then six letters or digits. A temporary left by a killed save is
    // removed by a later one; it is never written again.
    [[nodiscard]] static QString temporaryPrefix(const QString& path);
    static constexpr int TemporarySuffixLength = 6;
    // A new temporary's path for the file at `path`: the prefix and six
    // letters or digits drawn at random.
    [[nodiscard]] static QString newTemporaryName(const QString& path);
    // Whether a file name in the folder is one of those temporaries.
    [[nodiscard]] static bool isTemporaryName(const QString& path, const QString& fileName);

    // The points of a save where a test may change the folder under it.
    enum class Step {
        Checked,           // the file and its links were checked; nothing is open yet
        TemporaryWritten,  // the temporary is whole, not yet renamed
    };
    // `temporary` is the temporary's name in the file's folder, for
    // TemporaryWritten.
    using StepHook = std::function<void(Step, const QString& temporary)>;
    void setStepHook(StepHook hook) { m_stepHook = std::move(hook); }

private:
    QString m_path;
    StepHook m_stepHook;
};

}  // namespace quindrel
