#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace quindrel {

// What the port had taken and a close kept from the line, in the order it
// was written: the ends of the messages handed to the system before, which
// it held for the line and discarded; then a message cut on its way; then
// the messages that had not started, dropped whole.
struct Unsent {
    // As the system counts them, or as the line's speed tells where it
    // says nothing (a pseudo-terminal).
    qint64 heldBytes = 0;
    // The message part of which had gone, and how many of its bytes did not.
    QByteArray cut;
    qint64 cutBytes = 0;
    QList<QByteArray> dropped;

    [[nodiscard]] bool isEmpty() const {
        return heldBytes == 0 && cut.isEmpty() && dropped.isEmpty();
    }
};

}  // namespace quindrel
