/*
 * Shows information boxes that block the caller and warning boxes that do not, tracking the
 * warnings until the last one closes.
 */
#include "window/messageboxsink.h"

#include <QMessageBox>

namespace quindrel {

void MessageBoxSink::information(const QString& title, const QString& text) {
    QMessageBox::information(m_window, title, text);
}

void MessageBoxSink::warning(const QString& title, const QString& text) {
    QWidget* over = m_window && m_window->isVisible() ? m_window : nullptr;
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, over);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("warning"));
    // A device's path or a file's name, to paste into a terminal or a report.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Closed boxes delete themselves, which nulls their pointers; dropping those and hidden ones
    // here keeps the list from growing.
    m_warnings.removeIf([](const QPointer<QMessageBox>& b) { return !b || !b->isVisible(); });
    m_warnings.append(box);
    connect(box, &QDialog::finished, this, [this] {
        // A dialog is hidden before it emits finished, so the closing box no longer counts as
        // open.
        if (!warningsOpen()) Q_EMIT warningsClosed();
    });
    // Returns at once, which is why the box lives on the heap.
    box->open();
}

bool MessageBoxSink::warningsOpen() const {
    for (const QPointer<QMessageBox>& box : m_warnings)
        if (box && box->isVisible()) return true;
    return false;
}

void MessageBoxSink::closeWarnings() {
    for (const QPointer<QMessageBox>& box : m_warnings)
        if (box) box->reject();
}

}  // namespace quindrel
