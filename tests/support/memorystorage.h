#pragma once

#include "settings/storage.h"

#include <functional>

namespace quindrel::test {

// A settings file in memory. It fails only as a real one can: with no file
// that can be read (a folder in its place) or with a file it may not write.
class MemoryStorage final : public SettingsStorage {
public:
    // Nothing: the file can be neither read nor created.
    std::optional<QByteArray> content = QByteArray();
    // A read-only file.
    bool failWrites = false;
    int writes = 0;
    // Runs at each write, before the content changes.
    std::function<void()> onWrite;

    std::optional<QByteArray> readHead(qsizetype bytes) override {
        if (!content) return std::nullopt;
        return content->left(bytes);
    }
    SaveResult writeHead(const QByteArray& head) override {
        ++writes;
        if (onWrite) onWrite();
        if (!content) return SaveResult::notSaved(QStringLiteral("it is not a regular file"));
        if (failWrites) return SaveResult::notSaved(QStringLiteral("the file is read-only"));
        content = head + content->mid(head.size());
        return SaveResult::saved();
    }
};

}  // namespace quindrel::test
