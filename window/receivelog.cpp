#include "window/receivelog.h"

#include "core/codepage.h"
#include "window/accessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quindrel {

namespace {

constexpr int Margin = 3;

// Control characters take no room and are not drawn; the text keeps them.
bool isShown(uchar c) { return c >= 32 && (c < 127 || c >= 160); }

// A long log grows by a line or two a tick, which moves the thumb by less
// than a pixel; repainting the bar each time would cost more than the text.
// This bar repaints only when what it shows changes.
class ThumbScrollBar final : public QScrollBar {
public:
    ThumbScrollBar() : QScrollBar(Qt::Vertical) {}

    // A new range and the value that goes with it come as two changes; held,
    // the bar looks once at where both leave it.
    void hold() { m_held = true; }
    void release() {
        m_held = false;
        if (m_changed) sliderChange(SliderValueChange);
    }

protected:
    void sliderChange(SliderChange change) override {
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
    void paintEvent(QPaintEvent* event) override {
        m_shown = look();
        QScrollBar::paintEvent(event);
    }

private:
    struct Look {
        QRect thumb;
        bool atStart = false;
        bool atEnd = false;
        bool operator==(const Look&) const = default;
    };
    Look look() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        this),
                value() == minimum(), value() == maximum()};
    }
    Look m_shown;
    bool m_held = false;
    bool m_changed = false;
};

}  // namespace

ReceiveLog::ReceiveLog(QWidget* parent) : QAbstractScrollArea(parent) {
    installAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new ThumbScrollBar);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(1);
    // The bar paints all of itself, so its repaints stop at its own edge.
    verticalScrollBar()->setAttribute(Qt::WA_OpaquePaintEvent);
    // The bar is always shown, so the scroll area's queued check whether to
    // show or hide it, which every new range posts, has nothing to do.
    QObject::disconnect(verticalScrollBar(), SIGNAL(rangeChanged(int, int)), this, nullptr);
    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &ReceiveLog::showFrame);
    measureFont();
}

void ReceiveLog::measureFont() {
    // Without shaping, a drawn run is exactly as wide as its characters'
    // advances add up to, so the layout can be kept from the table alone.
    QFont f = font();
    f.setStyleStrategy(QFont::PreferNoShaping);
    f.setKerning(false);
    if (f != font()) {
        setFont(f);  // comes back here through FontChange
        return;
    }
    // Glyphs are placed by the log itself from one table per character, so
    // what is drawn is exactly what the layout measured.
    m_rawFont = QRawFont::fromFont(f);
    QString all;
    for (int c = 0; c < 256; ++c) all.append(QChar(c));
    const QList<quint32> glyphs = m_rawFont.glyphIndexesForString(all);
    const QList<QPointF> advances = m_rawFont.advancesForGlyphIndexes(glyphs);
    for (int c = 0; c < 256; ++c) {
        const bool shown = isShown(uchar(c)) && c < glyphs.size() && c < advances.size();
        m_glyph[c] = shown ? glyphs[c] : 0;
        m_advance[c] = shown ? advances[c].x() : 0.0;
    }
    const QFontMetricsF fm(f);
    m_lineHeight = std::max(1, int(std::ceil(fm.lineSpacing())));
    m_ascent = int(std::ceil(fm.ascent()));
    rewrap();
}

void ReceiveLog::append(QStringView text) { appendBytes(toCodePage(text.toString())); }

void ReceiveLog::appendBytes(QByteArrayView bytes) {
    if (bytes.isEmpty()) return;
    const bool follow = followsEnd();
    // A caret resting at the end with nothing selected stays at the end.
    const bool caretAtEnd = m_anchor == m_cursor && m_cursor == m_model.size();
    // The last line may grow; every line after it is new.
    const qsizetype changed = m_model.lineCount() - 1;
    const bool announce = QAccessible::isActive();
    if (announce) {
        m_model.setTrimObserver([this](QByteArrayView dropped) {
            QAccessibleTextRemoveEvent event(this, 0, fromCodePage(dropped.toByteArray()));
            QAccessible::updateAccessibility(&event);
        });
    }
    const ReceiveLogModel::Trim trim = m_model.append(bytes);
    if (announce) {
        m_model.setTrimObserver({});
        QAccessibleTextInsertEvent event(this, int(m_model.size() - bytes.size()),
                                         fromCodePage(bytes.toByteArray()));
        QAccessible::updateAccessibility(&event);
    }
    if (trim.bytes > 0) {
        // What is shown and selected stays where it was in the text.
        m_anchor = std::max<qsizetype>(0, m_anchor - trim.bytes);
        m_cursor = std::max<qsizetype>(0, m_cursor - trim.bytes);
        m_shownFirst = std::max<qsizetype>(0, m_shownFirst - trim.lines);
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(int(std::max<qsizetype>(0, bar->value() - trim.lines)));
    }
    if (caretAtEnd) m_anchor = m_cursor = m_model.size();
    m_changedFrom = std::min(m_changedFrom, std::max<qsizetype>(0, changed - trim.lines));
    updateScrollBar(follow);
    scheduleFrame();
}

void ReceiveLog::clear() {
    if (QAccessible::isActive() && !m_model.isEmpty()) {
        QAccessibleTextRemoveEvent event(this, 0, text());
        QAccessible::updateAccessibility(&event);
    }
    m_model.clear();
    m_anchor = m_cursor = 0;
    updateScrollBar(true);
    repaintAll();
}

QString ReceiveLog::text() const { return fromCodePage(m_model.bytes()); }

void ReceiveLog::rewrap() {
    const bool follow = followsEnd();
    m_model.setLayout(m_advance, viewport()->width() - 2 * Margin);
    updateScrollBar(follow);
    repaintAll();
}

void ReceiveLog::scrollContentsBy(int, int) { scheduleFrame(); }

void ReceiveLog::scheduleFrame() {
    if (m_frameTimer.isActive()) return;
    // Text that moves by more than a screen a frame cannot be read as it
    // goes; such frames come at most every FullFrameMs.
    const qint64 gap = m_lastFrameFull ? FullFrameMs : FrameMs;
    const qint64 since = m_sinceFrame.isValid() ? m_sinceFrame.elapsed() : gap;
    if (since >= gap)
        showFrame();
    else
        m_frameTimer.start(int(gap - since));
}

void ReceiveLog::showFrame() {
    m_sinceFrame.start();
    const qsizetype first = verticalScrollBar()->value();
    const qsizetype delta = first - m_shownFirst;
    const int rows = visibleLines() + 1;
    m_shownFirst = first;
    m_lastFrameFull = delta <= -rows || delta >= rows;
    if (m_lastFrameFull) {
        m_changedFrom = std::numeric_limits<qsizetype>::max();
        viewport()->update();
        return;
    }
    // The lines already drawn move with the view; only what came into view
    // and what changed is drawn anew.
    if (delta != 0) viewport()->scroll(0, int(-delta) * m_lineHeight);
    if (m_changedFrom < first + rows) {
        const int top = int(std::max<qsizetype>(0, m_changedFrom - first)) * m_lineHeight;
        viewport()->update(QRect(0, top, viewport()->width(), viewport()->height() - top));
    }
    m_changedFrom = std::numeric_limits<qsizetype>::max();
}

void ReceiveLog::repaintAll() {
    m_shownFirst = verticalScrollBar()->value();
    m_changedFrom = std::numeric_limits<qsizetype>::max();
    viewport()->update();
}

int ReceiveLog::visibleLines() const { return std::max(1, viewport()->height() / m_lineHeight); }

bool ReceiveLog::followsEnd() const {
    const QScrollBar* bar = verticalScrollBar();
    return bar->value() >= bar->maximum();
}

void ReceiveLog::updateScrollBar(bool follow) {
    auto* bar = static_cast<ThumbScrollBar*>(verticalScrollBar());
    const qsizetype hidden = std::max<qsizetype>(0, lineCount() - visibleLines());
    bar->hold();
    // The bar counts lines; a log of more than two billion of them is
    // scrolled in steps that stay within its range.
    bar->setRange(0, int(std::min<qsizetype>(hidden, std::numeric_limits<int>::max())));
    bar->setPageStep(visibleLines());
    if (follow) bar->setValue(bar->maximum());
    bar->release();
}

qsizetype ReceiveLog::offsetAt(QPoint pos) const {
    const qsizetype first = m_shownFirst;
    const qsizetype line = first + (pos.y() < 0 ? -1 : pos.y() / m_lineHeight);
    return m_model.offsetAt(line, pos.x() - Margin);
}

void ReceiveLog::drawLine(QPainter& p, qsizetype from, qsizetype to, QPointF origin) const {
    m_glyphs.clear();
    m_positions.clear();
    qreal x = origin.x();
    const char* data = m_model.bytes().constData();
    for (qsizetype i = from; i < to; ++i) {
        const uchar c = uchar(data[i]);
        if (m_advance[c] == 0) continue;
        m_glyphs.push_back(m_glyph[c]);
        m_positions.emplace_back(std::round(x), origin.y());
        x += m_advance[c];
    }
    if (m_glyphs.empty()) return;
    QGlyphRun run;
    run.setRawFont(m_rawFont);
    // The run reads the arrays where they are; nothing is copied.
    run.setRawData(m_glyphs.data(), m_positions.data(), int(m_glyphs.size()));
    p.drawGlyphRun(QPointF(0, 0), run);
}

void ReceiveLog::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    const QPalette& pal = palette();
    const QColor base = pal.color(QPalette::Base);
    // The view paints its own background, band by band: small fills stay on
    // this thread instead of going out to the raster engine's thread pool.
    const QRect area = event->rect();
    for (int y = area.top(); y <= area.bottom(); y += m_lineHeight)
        p.fillRect(
            QRect(area.left(), y, area.width(), std::min(m_lineHeight, area.bottom() + 1 - y)),
            base);

    // The lines the pixels show, which may trail the scroll bar by a frame.
    const qsizetype first = m_shownFirst;
    const qsizetype last = std::min(lineCount(), first + visibleLines() + 1);
    const qsizetype selFrom = std::min(m_anchor, m_cursor);
    const qsizetype selTo = std::max(m_anchor, m_cursor);
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    for (qsizetype line = first; line < last; ++line) {
        const int top = int(line - first) * m_lineHeight;
        if (top > area.bottom() || top + m_lineHeight <= area.top()) continue;
        const qsizetype start = m_model.lineStart(line);
        const qsizetype end = m_model.lineEnd(line);
        const QPointF origin(Margin, top + m_ascent);
        p.setPen(pal.color(QPalette::Text));
        drawLine(p, start, end, origin);
        // The selected part, over its highlight, within this line.
        const qsizetype a = std::max(start, selFrom);
        const qsizetype b = std::min(m_model.lineStop(line), selTo);
        if (a < b) {
            const qreal x0 = Margin + m_model.widthOf(start, std::min(a, end));
            qreal x1 = Margin + m_model.widthOf(start, std::min(b, end));
            if (b > end) x1 += m_advance[' '];  // the line's break is selected too
            const QRectF band(x0, top, std::max<qreal>(1.0, x1 - x0), m_lineHeight);
            p.fillRect(band, pal.color(group, QPalette::Highlight));
            p.save();
            p.setClipRect(band);
            p.setPen(pal.color(group, QPalette::HighlightedText));
            drawLine(p, start, end, origin);
            p.restore();
        }
    }
    // The caret, while the log has the keyboard.
    if (hasFocus()) {
        const QRect at = characterRect(m_cursor);
        if (!at.isEmpty())
            p.fillRect(QRect(at.left(), at.top(), 1, at.height()), pal.color(QPalette::Text));
    }
}

void ReceiveLog::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    rewrap();
}

void ReceiveLog::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) measureFont();
}

QString ReceiveLog::selectedText() const {
    const qsizetype from = std::min(m_anchor, m_cursor);
    const qsizetype to = std::max(m_anchor, m_cursor);
    return fromCodePage(m_model.bytes().mid(from, to - from));
}

void ReceiveLog::select(qsizetype from, qsizetype to) {
    m_anchor = std::clamp<qsizetype>(from, 0, m_model.size());
    m_cursor = std::clamp<qsizetype>(to, 0, m_model.size());
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent event(this, int(std::min(m_anchor, m_cursor)),
                                            int(std::max(m_anchor, m_cursor)));
        event.setCursorPosition(int(m_cursor));
        QAccessible::updateAccessibility(&event);
    }
}

void ReceiveLog::selectAll() {
    select(0, m_model.size());
    publishSelection();
}

void ReceiveLog::copy() const {
    if (m_anchor != m_cursor) QApplication::clipboard()->setText(selectedText());
}

void ReceiveLog::publishSelection() const {
    QClipboard* clipboard = QApplication::clipboard();
    if (clipboard->supportsSelection() && m_anchor != m_cursor)
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void ReceiveLog::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    const qsizetype at = offsetAt(event->position().toPoint());
    if (!(event->modifiers() & Qt::ShiftModifier)) m_anchor = at;
    m_cursor = at;
    m_caretX = -1;
    m_selecting = true;
    viewport()->update();
}

void ReceiveLog::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting) return;
    const QPoint pos = event->position().toPoint();
    // Dragging past the top or bottom scrolls the log along.
    QScrollBar* bar = verticalScrollBar();
    if (pos.y() < 0) bar->setValue(bar->value() - 1);
    if (pos.y() >= viewport()->height()) bar->setValue(bar->value() + 1);
    m_cursor = offsetAt(pos);
    viewport()->update();
}

void ReceiveLog::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_selecting) {
        m_selecting = false;
        publishSelection();
    }
}

void ReceiveLog::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The whole shown line.
    const qsizetype line = m_model.lineOf(offsetAt(event->position().toPoint()));
    select(m_model.lineStart(line), m_model.lineEnd(line));
    publishSelection();
}

void ReceiveLog::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else if (!moveCaret(*event)) {
        event->ignore();
        return;
    }
    event->accept();
}

qsizetype ReceiveLog::previousPosition(qsizetype offset) const {
    const QByteArray& text = m_model.bytes();
    if (offset <= 0) return 0;
    // A CR LF pair is one step.
    if (offset >= 2 && text.at(offset - 1) == '\n' && text.at(offset - 2) == '\r')
        return offset - 2;
    return offset - 1;
}

qsizetype ReceiveLog::nextPosition(qsizetype offset) const {
    const QByteArray& text = m_model.bytes();
    if (offset >= text.size()) return text.size();
    if (text.at(offset) == '\r' && offset + 1 < text.size() && text.at(offset + 1) == '\n')
        return offset + 2;
    return offset + 1;
}

bool ReceiveLog::moveCaret(const QKeyEvent& event) {
    const bool extend = event.modifiers() & Qt::ShiftModifier;
    const bool control = event.modifiers() & Qt::ControlModifier;
    const qsizetype line = m_model.lineOf(m_cursor);
    const qreal x = m_caretX >= 0 ? m_caretX : m_model.widthOf(m_model.lineStart(line), m_cursor);
    QScrollBar* bar = verticalScrollBar();
    const int page = bar->pageStep();
    qsizetype to = m_cursor;
    bool vertical = false;
    switch (event.key()) {
        case Qt::Key_Left: to = previousPosition(m_cursor); break;
        case Qt::Key_Right: to = nextPosition(m_cursor); break;
        case Qt::Key_Up:
            to = line > 0 ? m_model.offsetAt(line - 1, x) : 0;
            vertical = true;
            break;
        case Qt::Key_Down:
            to = line + 1 < lineCount() ? m_model.offsetAt(line + 1, x) : m_model.size();
            vertical = true;
            break;
        case Qt::Key_Home: to = control ? 0 : m_model.lineStart(line); break;
        case Qt::Key_End: to = control ? m_model.size() : m_model.lineEnd(line); break;
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: {
            // View and caret move by a page together.
            const int sign = event.key() == Qt::Key_PageUp ? -1 : 1;
            bar->setValue(bar->value() + sign * page);
            const qsizetype target = line + sign * page;
            to = target < 0              ? 0
                 : target >= lineCount() ? m_model.size()
                                         : m_model.offsetAt(target, x);
            vertical = true;
            break;
        }
        default: return false;
    }
    setCaret(to, extend);
    m_caretX = vertical ? x : -1;
    return true;
}

void ReceiveLog::setCaret(qsizetype offset, bool extend) {
    m_cursor = std::clamp<qsizetype>(offset, 0, m_model.size());
    if (!extend) m_anchor = m_cursor;
    scrollToOffset(m_cursor);
    if (extend) publishSelection();
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent event(this, int(m_cursor));
        QAccessible::updateAccessibility(&event);
    }
}

void ReceiveLog::scrollToOffset(qsizetype offset) {
    QScrollBar* bar = verticalScrollBar();
    const qsizetype line = m_model.lineOf(std::clamp<qsizetype>(offset, 0, m_model.size()));
    const qsizetype rows = visibleLines();
    if (line < bar->value())
        bar->setValue(int(line));
    else if (line >= bar->value() + rows)
        bar->setValue(int(line - rows + 1));
}

QRect ReceiveLog::characterRect(qsizetype offset) const {
    if (offset < 0 || offset > m_model.size()) return {};
    const qsizetype line = m_model.lineOf(offset);
    if (line < m_shownFirst || line > m_shownFirst + visibleLines()) return {};
    const qsizetype start = m_model.lineStart(line);
    const qreal left = Margin + m_model.widthOf(start, offset);
    const qreal width =
        offset < m_model.size() ? m_model.advances()[uchar(m_model.bytes().at(offset))] : 0;
    return QRect(int(left), int(line - m_shownFirst) * m_lineHeight,
                 std::max(1, int(std::ceil(width))), m_lineHeight);
}

void ReceiveLog::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("&Copy"));
    copyAction->setEnabled(m_anchor != m_cursor);
    QAction* allAction = menu.addAction(tr("Select &All"));
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copyAction) copy();
    if (chosen == allAction) selectAll();
}

void ReceiveLog::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void ReceiveLog::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

}  // namespace quindrel
