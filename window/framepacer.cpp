/*
 * Gathers changes to a view of text lines and turns them into paced repaints. Recording a change
 * only lowers the first line and pixel to redraw; scheduling picks a gap, then shows a frame at
 * once or sets the timer. The frame asks the callback where the view stands, shifts the pixels and
 * updates the remaining rows. A change must be recorded before scheduling, since a due frame is
 * shown inside that call.
 */
#include "window/framepacer.h"

#include <QWidget>

#include <algorithm>

namespace quindrel {

FramePacer::FramePacer(QWidget* viewport, std::function<View()> view)
    : m_viewport(viewport), m_view(std::move(view)) {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { show(); });
}

void FramePacer::changed(qsizetype line, int x) {
    if (line < m_changedLine) {
        m_changedLine = line;
        m_changedX = x;
    } else if (line == m_changedLine) {
        m_changedX = std::min(m_changedX, x);
    }
}

void FramePacer::linesDropped(qsizetype lines) {
    if (lines > m_shownFirst) m_everything = true;
    m_shownFirst = std::max<qsizetype>(0, m_shownFirst - lines);
    // NoChange is the largest value, so subtracting from it would leave a false line number.
    if (m_changedLine != NoChange) m_changedLine = std::max<qsizetype>(0, m_changedLine - lines);
}

qint64 FramePacer::gap() const {
    // The operator's moves are shown at the display's rate.
    if (m_asked) return FrameMs;
    if (m_lastFrameFull) return FullFrameMs;
    return m_characters >= FewCharacters ? FrameMs : SlowFrameMs;
}

void FramePacer::scheduleText(qsizetype characters) {
    m_characters += characters;
    plan();
}

void FramePacer::schedule() {
    m_asked = true;
    plan();
}

void FramePacer::plan() {
    // Before the first frame the clock is invalid; the longest gap stands in, so that frame comes
    // at once.
    const qint64 since = m_sinceFrame.isValid() ? m_sinceFrame.elapsed() : FullFrameMs;
    const qint64 due = gap();
    if (since >= due) {
        m_timer.stop();
        show();
    } else if (!m_timer.isActive() || due < m_due) {
        // Enough came meanwhile for the shorter gap.
        m_due = due;
        m_timer.start(int(due - since));
    }
}

void FramePacer::show() {
    m_sinceFrame.start();
    m_characters = 0;
    m_asked = false;
    const View view = m_view();
    const qsizetype first = view.first;
    const qsizetype delta = first - m_shownFirst;
    const qsizetype rows = view.rows;
    m_shownFirst = first;
    // With 25 rows, a move of 24 leaves one row to reuse, a move of 25 none.
    m_lastFrameFull = delta <= -rows || delta >= rows;
    const qsizetype line = m_changedLine;
    m_changedLine = NoChange;
    if (m_lastFrameFull || m_everything) {
        m_everything = false;
        m_viewport->update();
        return;
    }
    // The lines already drawn move with the view; only what came into view
    // and what changed is drawn anew.
    if (delta != 0) m_viewport->scroll(0, int(-delta) * view.lineHeight);
    const qsizetype last = std::min(view.lines, first + rows);  // past the last changed row
    if (line >= last || line == NoChange) return;
    const int h = view.lineHeight;
    const int width = m_viewport->width();
    if (line >= first) {
        const int top = int(line - first) * h;
        m_viewport->update(QRect(m_changedX, top, width - m_changedX, h));
    }
    // The changed line has its own rectangle when in view; whole rows start after it, or at the
    // top if it lies above.
    const qsizetype below = std::max(line + 1, first);
    if (below < last)
        m_viewport->update(QRect(0, int(below - first) * h, width, int(last - below) * h));
}

void FramePacer::repaintAll() {
    m_shownFirst = m_view().first;
    m_changedLine = NoChange;
    m_everything = false;
    m_viewport->update();
}

}  // namespace quindrel
