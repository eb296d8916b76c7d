#pragma once

#include "controller/messagesink.h"

#include <QList>
#include <QPair>

#include <functional>

namespace quindrel::test {

// Keeps the message boxes the console and the window would have shown,
// without blocking.
class RecordingSink final : public MessageSink {
public:
    void information(const QString& title, const QString& text) override {
        shown << qMakePair(title, text);
    }
    void warning(const QString& title, const QString& text) override {
        if (onWarning) onWarning();
        warnings << qMakePair(title, text);
    }
    [[nodiscard]] QStringList texts() const {
        QStringList out;
        for (const auto& m : shown) out << m.second;
        return out;
    }
    // The listed messages, and the warnings of the program's own.
    QList<QPair<QString, QString>> shown;
    QList<QPair<QString, QString>> warnings;
    // Called as each warning comes, to look at the moment it is shown.
    std::function<void()> onWarning;
};

}  // namespace quindrel::test
