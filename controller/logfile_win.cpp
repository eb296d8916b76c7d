#include "controller/sessionlog.h"

#include "core/systemerror_win.h"

#include <QDir>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>

namespace quindrel {

std::unique_ptr<QFile> SessionLog::openFile(const QString& path, QString* error) {
    const QString native = QDir::toNativeSeparators(path);
    // A file is opened for appending alone: Windows puts every write at its
    // end, so that two consoles logging to one file never overwrite each
    // other's lines. A device or a pipe (\\.\pipe\name) takes plain writes.
    const bool device = native.startsWith(QLatin1String("\\\\.\\"));
    // Shared: another program may read the log (or a second console write
    // it) while it is open, and it may be renamed or deleted meanwhile, as
    // a rotating tool does.
    const HANDLE handle =
        ::CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()),
                      device ? GENERIC_WRITE : FILE_APPEND_DATA | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      device ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD why = ::GetLastError();
        const DWORD attributes =
            ::GetFileAttributesW(reinterpret_cast<const wchar_t*>(native.utf16()));
        if (error)
            *error =
                attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                    ? QStringLiteral("it is a folder")
                    : systemErrorText(why);
        return nullptr;
    }
    // The QFile holds a C runtime descriptor of the handle and closes both;
    // the writer writes to the handle itself (writeToFile).
    const int fd = ::_open_osfhandle(intptr_t(handle), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        if (error) *error = systemErrorText(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFile::AutoCloseHandle)) {
        ::_close(fd);
        if (error) *error = file->errorString();
        return nullptr;
    }
    return file;
}

void SessionLog::prepareWriterThread() {}

// A write Windows holds (a pipe nobody reads) holds the writer thread alone;
// the end waits for it a bounded time.
SessionLog::Written SessionLog::writeToFile(QFile& file, const char* data, qint64 size,
                                            const std::function<bool()>&) {
    Written w;
    const HANDLE handle = HANDLE(::_get_osfhandle(file.handle()));
    while (w.bytes < size) {
        DWORD n = 0;
        const DWORD piece = DWORD(std::min<qint64>(size - w.bytes, 1 << 20));
        if (!::WriteFile(handle, data + w.bytes, piece, &n, nullptr)) {
            w.error = systemErrorText(::GetLastError());
            break;
        }
        if (n == 0) {
            w.error = systemErrorText(ERROR_WRITE_FAULT);
            break;
        }
        w.bytes += n;
    }
    return w;
}

}  // namespace quindrel
