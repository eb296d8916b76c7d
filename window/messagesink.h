#pragma once

#include <QString>

class QWidget;

namespace quindrel {

// Where the console's message boxes go: the screen, or a test's record.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    // A modal box with the information icon and one OK button.
    virtual void information(const QString& title, const QString& text) = 0;
};

class MessageBoxSink final : public MessageSink {
public:
    explicit MessageBoxSink(QWidget* parent) : m_parent(parent) {}
    void information(const QString& title, const QString& text) override;

private:
    QWidget* m_parent;
};

}  // namespace quindrel
