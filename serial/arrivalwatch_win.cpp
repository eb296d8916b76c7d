#include "serial/arrivalwatch.h"

namespace quindrel {

// Qt Serial Port reads the handle here (overlapped), so nothing is watched.
struct ArrivalWatch::State {};

ArrivalWatch::ArrivalWatch(std::function<void()>) {}

ArrivalWatch::~ArrivalWatch() = default;

bool ArrivalWatch::watch(platform::LineHandle) { return false; }

void ArrivalWatch::stop() {}

}  // namespace quindrel
