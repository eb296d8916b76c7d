#include "settings/storage.h"

#include "core/systemerror_win.h"

#include <QDir>

#include <windows.h>

#include <algorithm>
#include <string>

namespace quindrel {

namespace {

class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
    ~Handle() {
        if (isValid()) ::CloseHandle(m_handle);
    }
    Handle(Handle&& other) noexcept : m_handle(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            if (isValid()) ::CloseHandle(m_handle);
            m_handle = other.release();
        }
        return *this;
    }
    [[nodiscard]] HANDLE get() const { return m_handle; }
    [[nodiscard]] bool isValid() const {
        return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr;
    }
    [[nodiscard]] HANDLE release() {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return handle;
    }
    // Closes now, so that a failure the close reports is seen.
    [[nodiscard]] bool close() {
        const HANDLE handle = release();
        return handle == INVALID_HANDLE_VALUE || handle == nullptr || ::CloseHandle(handle);
    }

private:
    HANDLE m_handle;
};

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring native(const QString& path) { return QDir::toNativeSeparators(path).toStdWString(); }

// Words for an operator: what failed, and Windows' reason.
QString because(const char* what, DWORD error) {
    return QString::fromUtf8(what) + QStringLiteral(": ") + systemErrorText(error);
}

OVERLAPPED at(qint64 offset) {
    OVERLAPPED where{};
    where.Offset = DWORD(quint64(offset) & 0xffffffffu);
    where.OffsetHigh = DWORD(quint64(offset) >> 32);
    return where;
}

constexpr qint64 Piece = 1 << 16;

bool writeAt(HANDLE file, const char* data, qint64 size, qint64 offset) {
    while (size > 0) {
        OVERLAPPED where = at(offset);
        DWORD n = 0;
        if (!::WriteFile(file, data, DWORD(std::min(size, Piece)), &n, &where)) return false;
        if (n == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
std::optional<QByteArray> readAt(HANDLE file, qint64 size, qint64 offset) {
    QByteArray out(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        OVERLAPPED where = at(offset + done);
        DWORD n = 0;
        if (!::ReadFile(file, out.data() + done, DWORD(std::min(size - done, Piece)), &n, &where)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            return std::nullopt;
        }
        if (n == 0) break;
        done += n;
    }
    out.truncate(done);
    return out;
}

std::optional<qint64> sizeOf(HANDLE file) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) return std::nullopt;
    return qint64(size.QuadPart);
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// The settings file as the save finds it: its own name past any link, and
// what it is.
struct Found {
    std::wstring path;
    bool exists = false;
    BY_HANDLE_FILE_INFORMATION info{};
};

// Empty when found (or missing in a folder that exists); otherwise why the
// save must not go on.
QString findFile(const QString& given, Found& out) {
    const std::wstring name = native(given);
    out.path = name;
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return {};
        if (error == ERROR_PATH_NOT_FOUND) return because("its folder cannot be opened", error);
        return because("it cannot be reached", error);
    }
    // Opened for its attributes alone, following a link; a folder opens too
    // (and is refused below).
    const Handle file(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    if (!file.isValid()) {
        const DWORD error = ::GetLastError();
        if (link && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
            return QStringLiteral("its link leads to no file");
        return because("it cannot be reached", error);
    }
    if (::GetFileType(file.get()) != FILE_TYPE_DISK)
        return QStringLiteral("it is not a regular file");
    if (!::GetFileInformationByHandle(file.get(), &out.info))
        return because("it cannot be reached", ::GetLastError());
    if (out.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return QStringLiteral("it is not a regular file");
    out.exists = true;
    if (link) {
        // The file itself is replaced, not the link to it.
        std::wstring real(MAX_PATH, L'\0');
        DWORD n = ::GetFinalPathNameByHandleW(file.get(), real.data(), DWORD(real.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n >= real.size()) {
            real.resize(n + 1);
            n = ::GetFinalPathNameByHandleW(file.get(), real.data(), DWORD(real.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        }
        if (n == 0 || n >= real.size())
            return because("its link cannot be followed", ::GetLastError());
        real.resize(n);
        out.path = real;
    }
    return {};
}

// Opens the file that was found, and no other. Not opened: why, in words
// beginning with `what` when Windows refused to open it.
Handle openFound(const Found& file, DWORD access, const char* what, QString* why) {
    Handle opened(::CreateFileW(file.path.c_str(), access, ShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!opened.isValid()) {
        *why = because(what, ::GetLastError());
        return opened;
    }
    BY_HANDLE_FILE_INFORMATION now{};
    if (!::GetFileInformationByHandle(opened.get(), &now) || !sameFile(now, file.info)) {
        *why = QStringLiteral("it changed while it was being saved");
        return Handle();
    }
    return opened;
}

// ---- the temporaries ----

std::wstring folderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

// A save holds its temporary open without sharing while it writes it, so
// that no other save can remove it; one that can be removed is a killed
// save's. (Between its checked close and the replace a temporary can be
// taken by another save's clean-up: that save then fails and keeps the old
// file.)
void removeLeftovers(const std::wstring& path) {
    const std::wstring folder = folderOf(path);
    const QString qpath = QString::fromStdWString(path);
    const std::wstring pattern = FileStorage::temporaryPrefix(qpath).toStdWString() + L"*";
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const QString name = QString::fromWCharArray(entry.cFileName);
        if ((entry.dwFileAttributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
            !FileStorage::isTemporaryName(qpath, name))
            continue;
        (void)::DeleteFileW((folder + L"\\" + name.toStdWString()).c_str());
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
}

// ---- the two ways to save ----

enum class Replaced { Done, Failed, NotHere };

struct Outcome {
    Replaced how;
    QString why;  // for Failed, and for NotHere when nothing else can be done
};

using Hook = std::function<void(FileStorage::Step, const QString&)>;

// The new file beside the old one, flushed to disk, then put in the old
// one's place by ReplaceFileW, which gives it the old file's attributes and
// ACL, or by a move where there was no file. The old file is kept under a
// backup name until the new one has its name, so that it is never lost to a
// replace that fails half way. NotHere when the folder takes no new file or
// the old file cannot be replaced but may be written; nothing has changed
// then.
Outcome replaceByRename(const Found& file, const QByteArray& head, const Hook& hook) {
    Handle in;
    if (file.exists) {
        // The bytes after the head come from the file that was checked.
        QString why;
        in = openFound(file, GENERIC_READ, "it cannot be read", &why);
        if (!in.isValid()) return {Replaced::Failed, why};
    }

    removeLeftovers(file.path);
    std::wstring temporary;
    Handle out;
    for (int attempt = 0; attempt < 100 && !out.isValid(); ++attempt) {
        temporary =
            FileStorage::newTemporaryName(QString::fromStdWString(file.path)).toStdWString();
        out = Handle(::CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (out.isValid()) break;
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
        if (error == ERROR_ACCESS_DENIED)
            return {Replaced::NotHere, because("its folder takes no new file", error)};
        return {Replaced::Failed, because("the new file cannot be made", error)};
    }
    if (!out.isValid())
        return {Replaced::Failed, because("the new file cannot be made", ERROR_FILE_EXISTS)};
    auto giveUp = [&](Replaced how, QString why = {}) {
        (void)out.close();
        (void)::DeleteFileW(temporary.c_str());
        return Outcome{how, std::move(why)};
    };

    if (!writeAt(out.get(), head.constData(), head.size(), 0))
        return giveUp(Replaced::Failed,
                      because("the new file cannot be written", ::GetLastError()));
    qint64 size = head.size();
    if (file.exists) {
        // The bytes after the head, copied a piece at a time, however many.
        const std::optional<qint64> oldSize = sizeOf(in.get());
        if (!oldSize)
            return giveUp(Replaced::Failed, because("it cannot be read", ::GetLastError()));
        for (qint64 offset = head.size(); offset < *oldSize; offset += Piece) {
            const std::optional<QByteArray> piece = readAt(in.get(), Piece, offset);
            if (!piece)
                return giveUp(Replaced::Failed, because("it cannot be read", ::GetLastError()));
            if (!writeAt(out.get(), piece->constData(), piece->size(), offset))
                return giveUp(Replaced::Failed,
                              because("the new file cannot be written", ::GetLastError()));
            if (piece->size() < Piece) break;
        }
        size = std::max(size, *oldSize);
    }
    if (!::FlushFileBuffers(out.get()))
        return giveUp(Replaced::Failed,
                      because("the new file cannot be written", ::GetLastError()));
    if (sizeOf(out.get()) != size)
        return giveUp(Replaced::Failed,
                      because("the new file cannot be written", ERROR_WRITE_FAULT));
    // ReplaceFileW opens both files itself, the new one without sharing.
    if (!out.close())
        return giveUp(Replaced::Failed,
                      because("the new file cannot be written", ::GetLastError()));
    in = Handle();
    hook(FileStorage::Step::TemporaryWritten, QString::fromStdWString(temporary));

    if (!file.exists) {
        if (::MoveFileExW(temporary.c_str(), file.path.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {Replaced::Done, {}};
        return giveUp(Replaced::Failed,
                      because("the new file cannot take its place", ::GetLastError()));
    }
    // Not a temporary's name: a later save never removes it, so that the old
    // file is found there should it fail to go back.
    const std::wstring backup = file.path + L".quindrel-old";
    if (::ReplaceFileW(file.path.c_str(), temporary.c_str(), backup.c_str(), 0, nullptr, nullptr)) {
        (void)::DeleteFileW(backup.c_str());
        return {Replaced::Done, {}};
    }
    const DWORD error = ::GetLastError();
    // Half way (the old file moved to the backup, the new one not in its
    // place) the old file goes back.
    if (::GetFileAttributesW(file.path.c_str()) == INVALID_FILE_ATTRIBUTES &&
        ::GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES &&
        !::MoveFileExW(backup.c_str(), file.path.c_str(), MOVEFILE_WRITE_THROUGH))
        return giveUp(Replaced::Failed,
                      because("the new file cannot take its place", error) +
                          QStringLiteral("; the old one is kept as ") +
                          QDir::fromNativeSeparators(QString::fromStdWString(backup)));
    switch (error) {
        // The old file's ACL cannot be given to the new one, it may not be
        // removed, or another program holds it open without letting it be
        // renamed (as some editors and backups do): it takes the head where
        // it stands.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_UNABLE_TO_REMOVE_REPLACED: return giveUp(Replaced::NotHere);
        default:
            return giveUp(Replaced::Failed, because("the new file cannot take its place", error));
    }
}

bool setSize(HANDLE file, qint64 size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    return ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
}

// The head written over the file where it stands, keeping its other names
// (hard links), attributes and ACL. The room is made first; should a write
// still fail, the old head and length are put back.
SaveResult writeInPlace(const Found& file, const QByteArray& head) {
    QString why;
    const Handle out = openFound(file, GENERIC_READ | GENERIC_WRITE, "it cannot be opened", &why);
    if (!out.isValid()) return SaveResult::notSaved(why);
    const std::optional<qint64> oldSize = sizeOf(out.get());
    const std::optional<QByteArray> oldHead =
        oldSize ? readAt(out.get(), head.size(), 0) : std::nullopt;
    if (!oldHead) return SaveResult::notSaved(because("it cannot be read", ::GetLastError()));
    if (*oldSize < head.size() && !setSize(out.get(), head.size())) {
        const DWORD error = ::GetLastError();
        (void)setSize(out.get(), *oldSize);
        return SaveResult::notSaved(because("it cannot grow", error));
    }
    if (writeAt(out.get(), head.constData(), head.size(), 0) && ::FlushFileBuffers(out.get()))
        return SaveResult::saved();
    const DWORD error = ::GetLastError();
    (void)writeAt(out.get(), oldHead->constData(), oldHead->size(), 0);
    (void)setSize(out.get(), std::max(*oldSize, qint64(oldHead->size())));
    (void)::FlushFileBuffers(out.get());
    return SaveResult::notSaved(because("it cannot be written", error));
}

}  // namespace

std::optional<QByteArray> FileStorage::readHead(qsizetype bytes) {
    const std::wstring name = native(m_path);
    // Shared with every other program, so that an editor or a backup that
    // holds the file open does not keep the settings from loading.
    Handle file(::CreateFileW(name.c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.isValid()) {
        // The first run leaves an empty file behind: the operator sees where
        // the settings will be kept before the first close writes them. A
        // link that leads nowhere is not followed to make one.
        if (::GetLastError() != ERROR_FILE_NOT_FOUND ||
            ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES)
            return std::nullopt;
        const Handle created(::CreateFileW(name.c_str(), GENERIC_WRITE, ShareAll, nullptr,
                                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!created.isValid()) return std::nullopt;
        return QByteArray();
    }
    // A device (NUL, a COM port) or a pipe is not a settings file.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
    return readAt(file.get(), bytes, 0);
}

SaveResult FileStorage::writeHead(const QByteArray& head) {
    Found file;
    if (const QString why = findFile(m_path, file); !why.isEmpty())
        return SaveResult::notSaved(why);
    if (file.exists) {
        // A file the operator made read-only is not saved, nor one that
        // Windows or its ACL keeps this user from writing.
        if (file.info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            return SaveResult::notSaved(QStringLiteral("the file is read-only"));
        QString why;
        if (!openFound(file, GENERIC_WRITE, "it cannot be written", &why).isValid())
            return SaveResult::notSaved(why);
    }
    const Hook hook = [this](Step step, const QString& temporary) {
        if (m_stepHook) m_stepHook(step, temporary);
    };
    hook(Step::Checked, {});

    // A file with more than one name keeps them all only when written in
    // place, and a long one is not copied.
    const qint64 size = (qint64(file.info.nFileSizeHigh) << 32) | file.info.nFileSizeLow;
    if (file.exists && (file.info.nNumberOfLinks > 1 || size > MaxReplacedSize))
        return writeInPlace(file, head);
    const Outcome replaced = replaceByRename(file, head, hook);
    switch (replaced.how) {
        case Replaced::Done: return SaveResult::saved();
        case Replaced::Failed: return SaveResult::notSaved(replaced.why);
        case Replaced::NotHere: break;
    }
    if (!file.exists) return SaveResult::notSaved(replaced.why);
    return writeInPlace(file, head);
}

}  // namespace quindrel
