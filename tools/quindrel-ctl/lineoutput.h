#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>
#include <thread>

namespace quindrel {

// Text for a file descriptor (standard output), written by a thread of its
// own: a reader that stops reading, a pager held say, holds that thread
// alone, and the caller goes on reading the bus. At most `bound` bytes
// wait; what would pass it is refused, and the caller has fallen behind.
class LineOutput {
public:
    static constexpr qsizetype DefaultBound = 16 * 1024 * 1024;
    static constexpr int StandardOutput = 1;

    explicit LineOutput(int fd, qsizetype bound = DefaultBound);
    // Leaves a writer that the reader holds to the process's end.
    ~LineOutput();
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // False, with nothing taken, when `text` would pass the bound.
    [[nodiscard]] bool write(const QByteArray& text);
    // Waits until everything taken is written, or a write failed.
    void finish();
    // What waits, in bytes.
    [[nodiscard]] qsizetype waiting() const;

    // What the caller and the writer share; a writer left behind keeps it.
    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::thread m_writer;
};

}  // namespace quindrel
