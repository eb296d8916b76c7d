/*
 * Shows each message in a modal box and waits for its dismissal.
 */
#include "window/messageboxsink.h"

#include <QMessageBox>

namespace quindrel {

void MessageBoxSink::information(const QString& title, const QString& text) {
    QMessageBox::information(m_parent, title, text);
}

}  // namespace quindrel
