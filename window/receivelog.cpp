#include "window/receivelog.h"

#include "core/codepage.h"
#include "window/linescrollbar.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quindrel {

namespace {

constexpr int Margin = 3;
// How far a glyph's ink may reach past the box its advance gives it.
constexpr int GlyphSlack = 2;

// Control characters take no room and are not drawn; the text keeps them.
bool isShown(uchar c) { return c >= 32 && (c < 127 || c >= 160); }

}  // namespace

ReceiveLog::ReceiveLog(QWidget* parent)
    : QAbstractScrollArea(parent), m_frames(viewport(), [this] {
          // The bar counts the lines and is looked at once a frame.
          catchUpBar();
          bar()->showChanges();
          return FramePacer::View{verticalScrollBar()->value(), visibleLines() + 1, m_lineHeight,
                                  lineCount()};
      }) {
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new LineScrollBar);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(1);
    // The bar is always shown, so the scroll area's queued check whether to
    // show or hide it, which every new range posts, has nothing to do.
    QObject::disconnect(verticalScrollBar(), SIGNAL(rangeChanged(int, int)), this, nullptr);
    measureFont();
}

LineScrollBar* ReceiveLog::bar() const { return static_cast<LineScrollBar*>(verticalScrollBar()); }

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
    // Each byte as the code page shows it ("€" for 0x80 under Windows-1252).
    QByteArray bytes(256, Qt::Uninitialized);
    for (int c = 0; c < 256; ++c) bytes[c] = char(c);
    const QString all = fromCodePage(bytes);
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
    // The bar counts the new lines at the next frame; until then the log
    // remembers whether the view follows the end.
    if (!m_barBehind) {
        m_follows = bar()->atEnd();
        m_barBehind = true;
    }
    // The last line may grow from where its characters end; every line
    // after it is new.
    const qsizetype changed = m_model.lineCount() - 1;
    const int changedX = Margin + int(m_model.lastLineWidth()) - GlyphSlack;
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
        // A piece longer than what the log keeps is kept only in part.
        const QByteArrayView kept = bytes.last(std::min(bytes.size(), m_model.size()));
        QAccessibleTextInsertEvent event(this, int(m_model.size() - kept.size()),
                                         fromCodePage(kept.toByteArray()));
        QAccessible::updateAccessibility(&event);
    }
    // What is shown and selected stays where it was in the text.
    m_caret.appended(bytes.size(), trim);
    if (trim.bytes > 0) {
        m_frames.linesDropped(trim.lines);
        if (!m_follows) {
            m_movingBar = true;
            bar()->linesDropped(trim.lines);
            m_movingBar = false;
        }
    }
    if (changed > trim.lines || (changed == trim.lines && !trim.withinLine))
        m_frames.changed(changed - trim.lines, changedX);
    else
        m_frames.changed(0, 0);  // the line that grew lost its beginning
    m_frames.scheduleText(bytes.size());
}

void ReceiveLog::catchUpBar() {
    if (!m_barBehind) return;
    m_barBehind = false;
    // Following the end is the text's move, not the operator's.
    m_movingBar = true;
    bar()->setLines(lineCount(), visibleLines(), m_follows);
    m_movingBar = false;
}

void ReceiveLog::clear() {
    if (QAccessible::isActive() && !m_model.isEmpty()) {
        QAccessibleTextRemoveEvent event(this, 0, text());
        QAccessible::updateAccessibility(&event);
    }
    m_model.clear();
    m_caret.reset();
    m_barBehind = false;
    bar()->setLines(lineCount(), visibleLines(), true);
    m_frames.repaintAll();
}

QString ReceiveLog::text() const { return fromCodePage(m_model.bytes()); }

void ReceiveLog::rewrap() {
    const bool follow = followsEnd();
    m_model.setLayout(m_advance, viewport()->width() - 2 * Margin);
    m_barBehind = false;
    bar()->setLines(lineCount(), visibleLines(), follow);
    m_frames.repaintAll();
}

void ReceiveLog::scrollContentsBy(int, int) {
    if (m_movingBar) return;
    // The operator moved the view: it follows the end while it rests there.
    if (m_barBehind) m_follows = bar()->atEnd();
    m_frames.schedule();
}

void ReceiveLog::wheelEvent(QWheelEvent* event) {
    catchUpBar();
    QAbstractScrollArea::wheelEvent(event);
}

// Whole lines only: 100 pixels at 14 a line give 7. A view lower than one line still counts 1.
int ReceiveLog::visibleLines() const { return std::max(1, viewport()->height() / m_lineHeight); }

bool ReceiveLog::followsEnd() const { return m_barBehind ? m_follows : bar()->atEnd(); }

qsizetype ReceiveLog::offsetAt(QPoint pos) const {
    const qsizetype first = m_frames.shownFirst();
    // A point above the view means the line before the first shown; plain division would turn -5 /
    // 14 into 0. The result can come to -1 or lie past the last line.
    const qsizetype line = first + (pos.y() < 0 ? -1 : pos.y() / m_lineHeight);
    return m_model.offsetAt(line, pos.x() - Margin);
}

void ReceiveLog::drawLine(QPainter& p, qsizetype from, qsizetype to, QPointF origin, int left,
                          int right) const {
    m_glyphs.clear();
    m_positions.clear();
    qreal x = origin.x();
    // Only the glyphs that reach into the columns being drawn.
    for (qsizetype i = from; i < to && x <= right + GlyphSlack; ++i) {
        const uchar c = uchar(m_model.at(i));
        const qreal advance = m_advance[c];
        if (advance == 0) continue;
        if (x + advance + GlyphSlack >= left) {
            m_glyphs.push_back(m_glyph[c]);
            m_positions.emplace_back(std::round(x), origin.y());
        }
        x += advance;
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
    const qsizetype first = m_frames.shownFirst();
    const qsizetype last = std::min(lineCount(), first + visibleLines() + 1);
    const qsizetype selFrom = m_caret.selectionStart();
    const qsizetype selTo = m_caret.selectionEnd();
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    const QRegion& region = event->region();
    for (qsizetype line = first; line < last; ++line) {
        const int top = int(line - first) * m_lineHeight;
        if (top > area.bottom() || top + m_lineHeight <= area.top()) continue;
        // The columns of this row that are drawn anew: often the end of one line.
        const QRect row(area.left(), top, area.width(), m_lineHeight);
        const QRect span = region.rectCount() > 1 ? (region & row).boundingRect() : row;
        if (span.isEmpty()) continue;
        const qsizetype start = m_model.lineStart(line);
        const qsizetype end = m_model.lineEnd(line);
        const QPointF origin(Margin, top + m_ascent);
        p.setPen(pal.color(QPalette::Text));
        drawLine(p, start, end, origin, span.left(), span.right());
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
            drawLine(p, start, end, origin, span.left(), span.right());
            p.restore();
        }
    }
    // The caret, while the log has the keyboard.
    if (hasFocus()) {
        const QRect at = characterRect(m_caret.caret());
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

QString ReceiveLog::selectedText() const { return fromCodePage(m_caret.selectedBytes()); }

// Neither scrolls nor touches the clipboard; selectAll and the double click publish the selection
// themselves.
void ReceiveLog::select(qsizetype from, qsizetype to) {
    m_caret.select(from, to);
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent event(this, int(m_caret.selectionStart()),
                                            int(m_caret.selectionEnd()));
        event.setCursorPosition(int(m_caret.caret()));
        QAccessible::updateAccessibility(&event);
    }
}

void ReceiveLog::selectAll() {
    select(0, m_model.size());
    publishSelection();
}

void ReceiveLog::copy() const {
    if (m_caret.hasSelection()) QApplication::clipboard()->setText(selectedText());
}

void ReceiveLog::publishSelection() const {
    QClipboard* clipboard = QApplication::clipboard();
    if (clipboard->supportsSelection() && m_caret.hasSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void ReceiveLog::mousePressEvent(QMouseEvent* event) {
    // Other buttons leave caret and selection alone, so the context menu can still copy.
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    m_caret.press(offsetAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    m_selecting = true;
    viewport()->update();
}

void ReceiveLog::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting) return;
    const QPoint pos = event->position().toPoint();
    // Dragging past the top or bottom scrolls the log along.
    catchUpBar();
    LineScrollBar* lines = bar();
    if (pos.y() < 0) lines->setValue(lines->value() - 1);
    if (pos.y() >= viewport()->height()) lines->setValue(lines->value() + 1);
    m_caret.dragTo(offsetAt(pos));
    viewport()->update();
}

void ReceiveLog::mouseReleaseEvent(QMouseEvent* event) {
    // Published once the drag ends, not at each step of it.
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
        // Left to the parent widget. The base class is not asked, so it cannot scroll by arrow
        // keys on its own.
        event->ignore();
        return;
    }
    event->accept();
}

bool ReceiveLog::moveCaret(const QKeyEvent& event) {
    using Move = ReceiveLogCaret::Move;
    const bool extend = event.modifiers() & Qt::ShiftModifier;
    const bool control = event.modifiers() & Qt::ControlModifier;
    Move move;
    switch (event.key()) {
        case Qt::Key_Left: move = Move::Left; break;
        case Qt::Key_Right: move = Move::Right; break;
        case Qt::Key_Up: move = Move::Up; break;
        case Qt::Key_Down: move = Move::Down; break;
        case Qt::Key_Home: move = control ? Move::TextStart : Move::LineStart; break;
        case Qt::Key_End: move = control ? Move::TextEnd : Move::LineEnd; break;
        case Qt::Key_PageUp: move = Move::PageUp; break;
        case Qt::Key_PageDown: move = Move::PageDown; break;
        default: return false;
    }
    // View and caret move by a page together.
    catchUpBar();
    LineScrollBar* lines = bar();
    const int page = lines->pageStep();
    if (move == Move::PageUp) lines->setValue(lines->value() - page);
    if (move == Move::PageDown) lines->setValue(lines->value() + page);
    m_caret.move(move, extend, page);
    scrollToOffset(m_caret.caret());
    if (extend) publishSelection();
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent cursor(this, int(m_caret.caret()));
        QAccessible::updateAccessibility(&cursor);
    }
    return true;
}

void ReceiveLog::scrollToOffset(qsizetype offset) {
    const qsizetype line = m_model.lineOf(std::clamp<qsizetype>(offset, 0, m_model.size()));
    catchUpBar();
    bar()->reveal(line, visibleLines());
}

QRect ReceiveLog::characterRect(qsizetype offset) const {
    if (offset < 0 || offset > m_model.size()) return {};
    const qsizetype shownFirst = m_frames.shownFirst();
    const qsizetype line = m_model.lineOf(offset);
    if (line < shownFirst || line > shownFirst + visibleLines()) return {};
    const qsizetype start = m_model.lineStart(line);
    const qreal left = Margin + m_model.widthOf(start, offset);
    const qreal width = offset < m_model.size() ? m_model.advances()[uchar(m_model.at(offset))] : 0;
    return QRect(int(left), int(line - shownFirst) * m_lineHeight,
                 std::max(1, int(std::ceil(width))), m_lineHeight);
}

void ReceiveLog::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("&Copy"));
    copyAction->setEnabled(m_caret.hasSelection());
    QAction* allAction = menu.addAction(tr("Select &All"));
    // Blocks until the menu closes and gives null if nothing was chosen, which matches neither
    // action.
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
