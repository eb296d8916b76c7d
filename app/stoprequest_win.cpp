#include "app/stoprequest.h"

namespace quindrel {

// The session's end and console control events are still to come here; until
// then nothing asks.
StopRequest::StopRequest(QObject* parent) : QObject(parent) {}

StopRequest::~StopRequest() = default;

void installCrashAllOff() {}

}  // namespace quindrel
