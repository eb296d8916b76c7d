#include "controller/sessionlog.h"

namespace quindrel {

std::unique_ptr<QFile> SessionLog::openFile(const QString& path, QString* error) {
    auto file = std::make_unique<QFile>(path);
    if (file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return file;
    if (error) *error = file->errorString();
    return nullptr;
}

void SessionLog::prepareWriterThread() {}

// A write the system holds (a named pipe nobody reads) holds the writer
// thread alone; the end waits for it a bounded time.
SessionLog::Written SessionLog::writeToFile(QFile& file, const char* data, qint64 size,
                                            const std::function<bool()>&) {
    Written w;
    const qint64 n = file.write(data, size);
    w.bytes = n < 0 ? 0 : n;
    if (w.bytes < size) w.error = file.errorString();
    return w;
}

}  // namespace quindrel
