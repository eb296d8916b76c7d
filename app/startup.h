#pragma once

#include "app/options.h"
#include "core/loadnames.h"

#include <QFile>

#include <memory>
#include <optional>

namespace quindrel {

// What the start has done before any window: the options parsed, a one-shot
// command (help, version, a listing, a link, clearing an MQTT name) carried
// out, the session log's file opened, the names file read and the MQTT
// password taken.
struct Start {
    // Set when the start ends here, with what there was to say printed.
    std::optional<int> exitStatus;
    Options options;
    // The session log's file, when one was asked for.
    std::unique_ptr<QFile> logFile;
    // What the names file calls the loads.
    LoadNames names;
};

// Needs no display.
[[nodiscard]] Start prepareStart(const QStringList& arguments);

// Why the window could not come up for want of a display, from the
// toolkit's -platform and -display options and the environment; empty when
// there is one or it cannot be told from here.
[[nodiscard]] QString missingDisplay(const QString& platformOption, const QString& displayOption);

}  // namespace quindrel
