#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <limits>

class QWidget;

namespace quindrel {

// At most one repaint a frame of the display for a view of lines of one
// height: what changed is collected and shown at the next frame, the view
// scrolled by moving its pixels.
class FramePacer {
public:
    // Where the view stands now: its first line, how many lines it shows
    // (one part-shown line included) and how tall a line is.
    struct View {
        qsizetype first = 0;
        qsizetype rows = 1;
        int lineHeight = 1;
    };
    FramePacer(QWidget* viewport, std::function<View()> view);

    // The first line the drawn pixels show, which may trail the view by a frame.
    [[nodiscard]] qsizetype shownFirst() const { return m_shownFirst; }
    // Lines from `line` on changed; they are drawn anew at the next frame.
    void changedFrom(qsizetype line) { m_changedFrom = std::min(m_changedFrom, line); }
    // The first `lines` lines are gone: the drawn pixels show lines that
    // many fewer.
    void linesDropped(qsizetype lines) {
        m_shownFirst = std::max<qsizetype>(0, m_shownFirst - lines);
    }
    // A frame comes when one is due: now, or after the rest of the gap.
    void schedule();
    // Everything is drawn anew, from where the view stands.
    void repaintAll();

    static constexpr qint64 FrameMs = 16;
    // Text that moves by more than a screen a frame cannot be read as it
    // goes; such frames come at most every FullFrameMs.
    static constexpr qint64 FullFrameMs = 50;

private:
    void show();

    QWidget* m_viewport;
    std::function<View()> m_view;
    // The first line the drawn pixels show, and the first line that changed
    // since they were drawn.
    qsizetype m_shownFirst = 0;
    qsizetype m_changedFrom = std::numeric_limits<qsizetype>::max();
    bool m_lastFrameFull = false;
    QTimer m_timer;
    QElapsedTimer m_sinceFrame;
};

}  // namespace quindrel
