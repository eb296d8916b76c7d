#pragma once

#include "controller/console.h"

#include <QString>
#include <QStringList>

namespace quindrel {

// What the operator is told in a box of the program's own when something
// that matters went wrong and no listed message says it: a program started
// from a desktop menu or Explorer has no standard error. Each names the
// port, the device or the file, says the cause and what to do.

// A Connect refused: "Comm1 (/dev/ttyUSB0): missing", and what to try.
[[nodiscard]] Message connectFailedNotice(const QString& port, const QString& device,
                                          const QString& cause);
// The close could not save the settings file at `file`.
[[nodiscard]] Message settingsNotSavedNotice(const QString& file, const QString& reason);
// The close could not bring the all-off frame to the board on `port`
// (`device`), for `reason` ("missing"); `loadsOn` names the loads of the
// last frame the board took, when they are known. Without a port the
// device alone names the board.
[[nodiscard]] Message allOffUndeliveredNotice(const QString& port, const QString& device,
                                              const QString& reason, const QStringList& loadsOn);

// A lost port's device came back and was sent every load off, not the
// panel's loads, for `reason`.
[[nodiscard]] Message reconnectedAllOffNotice(const QString& port, const QString& device,
                                              const QString& reason);

// This console left the MQTT broker because another console holds its
// name there; `text` is what the bridge said.
[[nodiscard]] Message mqttNameTakenNotice(const QString& text);

// The MQTT failsafe switched every load off; `text` is what the bridge said.
[[nodiscard]] Message failsafeNotice(const QString& text);

}  // namespace quindrel
