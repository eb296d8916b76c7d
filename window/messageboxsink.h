#pragma once

#include "controller/messagesink.h"

class QWidget;

namespace quindrel {

// The console's messages as modal message boxes over a window.
class MessageBoxSink final : public MessageSink {
public:
    explicit MessageBoxSink(QWidget* parent = nullptr) : m_parent(parent) {}
    // The window the boxes stand over, once it exists.
    void setParent(QWidget* parent) { m_parent = parent; }
    void information(const QString& title, const QString& text) override;

private:
    QWidget* m_parent;
};

}  // namespace quindrel
