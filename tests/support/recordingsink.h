#pragma once

#include "controller/messagesink.h"

#include <QList>
#include <QPair>

namespace quindrel::test {

// Keeps the message boxes the console would have shown, without blocking.
class RecordingSink final : public MessageSink {
public:
    void information(const QString& title, const QString& text) override {
        shown << qMakePair(title, text);
    }
    [[nodiscard]] QStringList texts() const {
        QStringList out;
        for (const auto& m : shown) out << m.second;
        return out;
    }
    QList<QPair<QString, QString>> shown;
};

}  // namespace quindrel::test
