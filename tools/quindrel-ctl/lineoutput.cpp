/*
 * Passes text from a caller to one writer thread through a queue guarded by a mutex. write()
 * appends and wakes the thread, run() takes the whole queue as a batch and writes it with the lock
 * released, and finish() waits until nothing is left or a write failed. After a failure, further
 * text is accepted and dropped.
 */
#include "lineoutput.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace quindrel {

struct LineOutput::Shared {
    int fd;
    qsizetype bound;
    std::mutex mutex;
    std::condition_variable wake;  // to the writer
    std::condition_variable done;  // to finish()
    // Under the mutex:
    QByteArray queue;
    qsizetype writing = 0;  // taken by the writer, not yet written
    bool stopping = false;
    bool failed = false;

    [[nodiscard]] bool idle() const { return queue.isEmpty() && writing == 0; }
    void run();
};

void LineOutput::Shared::run() {
    std::unique_lock lock(mutex);
    QByteArray batch;
    for (;;) {
        wake.wait(lock, [this] { return stopping || !queue.isEmpty(); });
        // Stopping alone does not end the thread: queued text is written first.
        if (queue.isEmpty()) return;
        batch.swap(queue);
        // Keeps the batch counted against the bound, and idle() false, while the lock is released.
        writing = batch.size();
        lock.unlock();
        qsizetype written = 0;
        bool broken = false;
        while (written < batch.size()) {
            const ssize_t n =
                ::write(fd, batch.constData() + written, size_t(batch.size() - written));
            // Interrupted before anything was written, so the same bytes are tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                broken = true;
                break;
            }
            written += n;
        }
        batch.resize(0);
        lock.lock();
        writing = 0;
        if (broken) {
            failed = true;
            queue.clear();
        }
        done.notify_all();
    }
}

LineOutput::LineOutput(int fd, qsizetype bound) : m_shared(std::make_shared<Shared>()) {
    m_shared->fd = fd;
    m_shared->bound = bound;
    // The thread owns a share of the state, which therefore outlives this object if the writer is
    // detached.
    m_writer = std::thread([shared = m_shared] { shared->run(); });
}

LineOutput::~LineOutput() {
    bool idle;
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        idle = m_shared->idle();
    }
    m_shared->wake.notify_one();
    // When idle, the writer has no write to be held in and the join ends; otherwise joining could
    // wait on the reader indefinitely.
    if (idle)
        m_writer.join();
    else
        m_writer.detach();
}

bool LineOutput::write(const QByteArray& text) {
    Shared& s = *m_shared;
    {
        const std::lock_guard lock(s.mutex);
        if (s.failed) return true;  // the reader has gone: nothing is kept
        if (s.queue.size() + s.writing + text.size() > s.bound) return false;
        s.queue += text;
    }
    s.wake.notify_one();
    return true;
}

qsizetype LineOutput::waiting() const {
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->queue.size() + m_shared->writing;
}

void LineOutput::finish() {
    Shared& s = *m_shared;
    std::unique_lock lock(s.mutex);
    s.done.wait(lock, [&s] { return s.failed || s.idle(); });
}

}  // namespace quindrel
