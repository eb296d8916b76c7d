/*
 * Gathers changes to a view of equal-height lines and shows them together, scrolling pixels
 * already drawn where it can. The owner reports changes, then calls schedule, which shows at once
 * or starts one timer for the rest of the gap.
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

void FramePacer::schedule() {
    if (m_timer.isActive()) return;
    const qint64 gap = m_lastFrameFull ? FullFrameMs : FrameMs;
    // Without an earlier frame the gap counts as over. With one 6 ms ago and a 16 ms gap, the
    // timer runs for 10 ms.
    const qint64 since = m_sinceFrame.isValid() ? m_sinceFrame.elapsed() : gap;
    if (since >= gap)
        show();
    else
        m_timer.start(int(gap - since));
}

void FramePacer::show() {
    m_sinceFrame.start();
    const View view = m_view();
    const qsizetype first = view.first;
    const qsizetype delta = first - m_shownFirst;
    const qsizetype rows = view.rows;
    m_shownFirst = first;
    // A move of a full view or more leaves no drawn line to reuse.
    m_lastFrameFull = delta <= -rows || delta >= rows;
    if (m_lastFrameFull) {
        m_changedFrom = std::numeric_limits<qsizetype>::max();
        m_viewport->update();
        return;
    }
    // The lines already drawn move with the view; only what came into view
    // and what changed is drawn anew.
    if (delta != 0) m_viewport->scroll(0, int(-delta) * view.lineHeight);
    if (m_changedFrom < first + rows) {
        const int top = int(std::max<qsizetype>(0, m_changedFrom - first)) * view.lineHeight;
        m_viewport->update(QRect(0, top, m_viewport->width(), m_viewport->height() - top));
    }
    m_changedFrom = std::numeric_limits<qsizetype>::max();
}

void FramePacer::repaintAll() {
    m_shownFirst = m_view().first;
    m_changedFrom = std::numeric_limits<qsizetype>::max();
    m_viewport->update();
}

}  // namespace quindrel
