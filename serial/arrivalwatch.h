#pragma once

#include "serial/platform.h"

#include <functional>
#include <memory>

namespace quindrel {

// Waits on a thread of its own until bytes wait on a handle or it hangs up,
// so that a quiet line costs the event loop nothing at its turns: the loop
// need not watch the handle, nor the poll ask the system at each tick. One
// file per platform; where a platform has none, watch() says so.
class ArrivalWatch {
public:
    // `arrived` runs on the watch's thread, once per watch(); it must only
    // post to the thread that acts on it.
    explicit ArrivalWatch(std::function<void()> arrived);
    ~ArrivalWatch();
    ArrivalWatch(const ArrivalWatch&) = delete;
    ArrivalWatch& operator=(const ArrivalWatch&) = delete;

    // Watches the handle until bytes wait on it or it hangs up; false when
    // it cannot be watched so.
    [[nodiscard]] bool watch(platform::LineHandle handle);
    // Stops a watch: once it returns, the handle is no longer waited on (it
    // may be closed). An `arrived` already on its way may still come.
    void stop();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace quindrel
