#pragma once

#include "settings/storage.h"

#include <functional>

namespace quindrel::test {

// A settings file in memory that can refuse to be read or written.
class MemoryStorage final : public SettingsStorage {
public:
    // Nothing: the file can be neither read nor created.
    std::optional<QByteArray> content = QByteArray();
    bool failWrites = false;
    int replaces = 0;
    // Runs at each write, before the content changes.
    std::function<void()> onReplace;

    std::optional<QByteArray> read() override { return content; }
    bool replace(const QByteArray& bytes) override {
        ++replaces;
        if (onReplace) onReplace();
        if (failWrites || !content) return false;
        content = bytes;
        return true;
    }
};

}  // namespace quindrel::test
