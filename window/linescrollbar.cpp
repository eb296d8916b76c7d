/*
 * Keeps a scroll bar in step with changing text and passes slider changes on for repainting only
 * when its look differs. Text changes run while the bar is held, so they are merely noted until
 * showChanges compares the look; other changes are compared at once. Each paint records the look
 * that the next comparison starts from.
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
    const qsizetype hidden = std::max<qsizetype>(0, lines - rows);
    m_held = true;
    // The value is the first line in view: 1000 lines with 40 rows give a maximum of 960.
    setRange(0, int(std::min<qsizetype>(hidden, std::numeric_limits<int>::max())));
    setPageStep(rows);
    if (follow) setValue(maximum());
    m_held = false;
}

void LineScrollBar::reveal(qsizetype line, qsizetype rows) {
    if (line < value())
        setValue(int(line));
    else if (line >= value() + rows)
        setValue(int(line - rows + 1));
}

void LineScrollBar::linesDropped(qsizetype lines) {
    m_held = true;
    setValue(int(std::max<qsizetype>(0, value() - lines)));
    m_held = false;
}

void LineScrollBar::showChanges() {
    if (m_changed) sliderChange(SliderValueChange);
}

void LineScrollBar::initStyleOption(QStyleOptionSlider* option) const {
    QScrollBar::initStyleOption(option);
    const qint64 range = qint64(option->maximum) - option->minimum;
    if (range <= ExactRange) return;
    // The same proportions in exact steps; the end stays the end.
    const auto scaled = [range, from = qint64(option->minimum)](qint64 v) {
        // Half the range is added to round to the nearest step; 64-bit arithmetic keeps the
        // product from overflowing.
        return int(((v - from) * ExactRange + range / 2) / range);
    };
    option->sliderPosition = scaled(option->sliderPosition);
    option->sliderValue = scaled(option->sliderValue);
    // Steps are lengths, so the minimum is added first to cancel the subtraction in scaled;
    // neither may shrink to zero.
    option->pageStep = std::max(1, scaled(option->minimum + option->pageStep));
    option->singleStep = std::max(1, scaled(option->minimum + option->singleStep));
    option->minimum = 0;
    option->maximum = ExactRange;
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
