#include "serial/arrivalwatch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quindrel {

struct ArrivalWatch::State {
    std::function<void()> arrived;
    std::mutex mutex;
    std::condition_variable changed;
    int watched = -1;  // the handle to wait on, or -1
    bool polling = false;
    bool quit = false;
    // Wakes the thread out of its poll.
    int wake[2] = {-1, -1};
    std::thread thread;

    void run();
    void drainWake() const {
        char bytes[64];
        while (::read(wake[0], bytes, sizeof bytes) > 0) {
        }
    }
};

void ArrivalWatch::State::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return quit || watched >= 0; });
        if (quit) return;
        const int fd = watched;
        polling = true;
        lock.unlock();
        pollfd p[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        int n;
        while ((n = ::poll(p, 2, -1)) < 0 && errno == EINTR) {
        }
        if (p[1].revents) drainWake();
        lock.lock();
        polling = false;
        // A hang-up or an error counts as an arrival: the reader finds out.
        const bool came = watched == fd && (n < 0 || p[0].revents != 0);
        if (came) watched = -1;
        changed.notify_all();
        if (came) {
            lock.unlock();
            arrived();
            lock.lock();
        }
    }
}

ArrivalWatch::ArrivalWatch(std::function<void()> arrived) : m_state(std::make_unique<State>()) {
    m_state->arrived = std::move(arrived);
}

ArrivalWatch::~ArrivalWatch() {
    State& s = *m_state;
    if (!s.thread.joinable()) return;
    {
        std::lock_guard lock(s.mutex);
        s.quit = true;
        s.watched = -1;
    }
    s.changed.notify_all();
    (void)!::write(s.wake[1], "", 1);
    s.thread.join();
    ::close(s.wake[0]);
    ::close(s.wake[1]);
}

bool ArrivalWatch::watch(platform::LineHandle handle) {
    State& s = *m_state;
    if (!s.thread.joinable()) {
        // Started at the first quiet line: a console that is never
        // connected has no thread for it.
        if (::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        // The destructor joins it before the state goes.
        s.thread = std::thread([&s] { s.run(); });
    }
    {
        std::lock_guard lock(s.mutex);
        s.watched = int(handle);
    }
    s.changed.notify_all();
    return true;
}

void ArrivalWatch::stop() {
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    if (s.watched < 0 && !s.polling) return;
    s.watched = -1;
    (void)!::write(s.wake[1], "", 1);
    s.changed.wait(lock, [&s] { return !s.polling; });
}

}  // namespace quindrel
