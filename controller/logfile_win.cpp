#include "controller/sessionlog.h"

namespace quindrel {

std::unique_ptr<QFile> SessionLog::openFile(const QString& path, QString* error) {
    auto file = std::make_unique<QFile>(path);
    if (file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return file;
    if (error) *error = file->errorString();
    return nullptr;
}

}  // namespace quindrel
