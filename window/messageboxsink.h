#pragma once

#include "controller/messagesink.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QMessageBox;
class QWidget;

namespace quindrel {

// The console's messages as message boxes over the main window: the
// listed ones modal, the warnings beside whatever runs on.
class MessageBoxSink final : public QObject, public MessageSink {
    Q_OBJECT
public:
    explicit MessageBoxSink(QWidget* window = nullptr) : m_window(window) {}
    // The window the boxes stand over, once it exists.
    void setWindow(QWidget* window) { m_window = window; }
    void information(const QString& title, const QString& text) override;
    // Over the window while it is shown, on its own once it has gone (a
    // warning of the close); the text can be selected and copied.
    void warning(const QString& title, const QString& text) override;
    // Some warning is still on the screen, waiting for the operator.
    [[nodiscard]] bool warningsOpen() const;
    // Takes every warning off the screen, for an end nobody attends.
    void closeWarnings();

Q_SIGNALS:
    // The operator has closed the last warning on the screen.
    void warningsClosed();

private:
    QWidget* m_window;
    QList<QPointer<QMessageBox>> m_warnings;
};

}  // namespace quindrel
