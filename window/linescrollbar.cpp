/*
 * A scroll bar counted in lines that compares its thumb and end positions with those last shown,
 * and passes a change on to Qt only when they differ.
 */
#include "window/linescrollbar.h"

#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <limits>

namespace quindrel {

LineScrollBar::LineScrollBar() : QScrollBar(Qt::Vertical) {
    // The bar paints all of itself, so its repaints stop at its own edge.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LineScrollBar::setLines(qsizetype lines, int rows, bool follow) {
    // 100 lines with 30 in view give a maximum of 70; a log that fits gives 0.
    const qsizetype hidden = std::max<qsizetype>(0, lines - rows);
    m_held = true;
    setRange(0, int(std::min<qsizetype>(hidden, std::numeric_limits<int>::max())));
    setPageStep(rows);
    if (follow) setValue(maximum());
    m_held = false;
    // The held changes are judged together here, once range, page step and value agree.
    if (m_changed) sliderChange(SliderValueChange);
}

void LineScrollBar::reveal(qsizetype line, qsizetype rows) {
    if (line < value())
        setValue(int(line));
    else if (line >= value() + rows)
        setValue(int(line - rows + 1));
}

void LineScrollBar::linesDropped(qsizetype lines) {
    setValue(int(std::max<qsizetype>(0, value() - lines)));
}

void LineScrollBar::sliderChange(SliderChange change) {
    if (m_held && change != SliderOrientationChange) {
        m_changed = true;
        return;
    }
    m_changed = false;
    const Look now = look();
    if (change == SliderOrientationChange || !(now == m_shown)) {
        m_shown = now;
        QScrollBar::sliderChange(change);
    }
}

void LineScrollBar::paintEvent(QPaintEvent* event) {
    // Any paint, such as one after a resize, refreshes the look that later changes are compared
    // with.
    m_shown = look();
    QScrollBar::paintEvent(event);
}

LineScrollBar::Look LineScrollBar::look() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
        value() == minimum(), value() == maximum()};
}

}  // namespace quindrel
