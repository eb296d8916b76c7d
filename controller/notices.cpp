/*
 * Builds the title and body of the operator's warning boxes from plain strings. The functions
 * share no state and can be called in any order; each returns a new Message, title first, and
 * leaves showing it to the caller. The bodies put what happened first, then a blank line and what
 * follows from it or what to do.
 */
#include "controller/notices.h"

namespace quindrel {

Message connectFailedNotice(const QString& port, const QString& device, const QString& cause) {
    // The first line comes from connectFailureText, which the session log also uses for a refused
    // Connect, so box and log word the cause alike.
    return {QStringLiteral("Connect failed"),
            connectFailureText(port, device, cause) +
                QStringLiteral(
                    "\n\nThe port stays closed and nothing was sent to the board. Check that the "
                    "device is plugged in and that no other program holds it, or choose another "
                    "port on the Setting page; then choose Setting > Connect again. "
                    "quindrel --list-ports shows the device each port names.")};
}

Message settingsNotSavedNotice(const QString& file, const QString& reason) {
    // Both values go in through one arg call, so a "%2" inside a file name stays as it is; chained
    // calls would replace it.
    return {
        QStringLiteral("Settings not saved"),
        QStringLiteral("%1 was not saved: %2.\n\nThe port, line and delay settings of this "
                       "session are not kept: the next start reads the file as it was. Make the "
                       "file writable, or start the console from a folder you may write to.")
            .arg(file, reason)};
}

Message allOffUndeliveredNotice(const QString& port, const QString& device, const QString& reason,
                                const QStringList& loadsOn) {
    // "Comm1" and "/dev/ttyUSB0" give "Comm1 (/dev/ttyUSB0)"; an empty port would otherwise leave
    // bare brackets.
    const QString board = port.isEmpty() ? device : QStringLiteral("%1 (%2)").arg(port, device);
    QString loads;
    // The colon belongs to the list: two loads A and B end the sentence as "loads on: A, B.", an
    // empty list as "loads on."
    if (!loadsOn.isEmpty()) loads = QStringLiteral(": ") + loadsOn.join(QStringLiteral(", "));
    return {QStringLiteral("Loads may still be on"),
            QStringLiteral("The all-off frame could not reach the board on %1: %2.\n\nThe board "
                           "may still have loads on%3. Switch them off at the board, or plug its "
                           "adapter back in, start the console and choose Setting > Connect, "
                           "which sends every load off.")
                .arg(board, reason, loads)};
}

Message reconnectedAllOffNotice(const QString& port, const QString& device, const QString& reason) {
    // An empty port is not handled here, unlike in allOffUndeliveredNotice: the text would start
    // with " (".
    return {QStringLiteral("Every load switched off"),
            QStringLiteral("%1 (%2) is back, and every load was switched off rather than set as "
                           "the panel had them: %3.\n\nThe board may not expect them any more. "
                           "Switch on again what should be on.")
                .arg(port, device, reason)};
}

Message mqttNameTakenNotice(const QString& text) {
    // The full stop is added here, so `text` must come without one.
    return {QStringLiteral("MQTT name taken"),
            text + QStringLiteral(".\n\nMQTT and Home Assistant do not reach this console's "
                                  "board; the other console keeps its name.")};
}

Message failsafeNotice(const QString& text) {
    return {QStringLiteral("Every load switched off"),
            text + QStringLiteral(".\n\nThe loads stay off when the broker is back; switch on "
                                  "again what should be on.")};
}

}  // namespace quindrel
