/*
 * Keeps two offsets into the model's text, the anchor and the caret, and works out where keys, the
 * pointer and appended text take them. Keys go through move(), which asks the model for lines and
 * widths; the pointer sets the anchor in press() and then moves only the caret in dragTo(). The
 * offsets are plain positions in the kept text, so each append to the model must be followed by
 * appended() before they are used again.
 */
#include "window/receivelogcaret.h"

namespace quindrel {

namespace {
bool isBreak(char c) { return c == '\n' || c == '\r'; }
// The cast matters where char is signed: bytes from 0x80 up would be negative there and count as
// spaces.
bool isSpace(char c) { return uchar(c) <= ' '; }
}  // namespace

void ReceiveLogCaret::select(qsizetype from, qsizetype to) {
    m_anchor = clamped(from);
    m_caret = clamped(to);
}

// In "a\r\nb", 3 steps back to 1, and nextPosition() takes 1 to 3, so neither stops inside the
// pair.
qsizetype ReceiveLogCaret::previousPosition(qsizetype offset) const {
    const ReceiveLogModel& text = m_model;
    if (offset <= 0) return 0;
    // A CR LF pair is one step.
    if (offset >= 2 && text.at(offset - 1) == '\n' && text.at(offset - 2) == '\r')
        return offset - 2;
    return offset - 1;
}

qsizetype ReceiveLogCaret::nextPosition(qsizetype offset) const {
    const ReceiveLogModel& text = m_model;
    if (offset >= text.size()) return text.size();
    if (text.at(offset) == '\r' && offset + 1 < text.size() && text.at(offset + 1) == '\n')
        return offset + 2;
    return offset + 1;
}

void ReceiveLogCaret::move(Move move, bool extend, qsizetype pageLines) {
    const ReceiveLogModel& m = m_model;
    const qsizetype line = m.lineOf(m_caret);
    const bool vertical =
        move == Move::Up || move == Move::Down || move == Move::PageUp || move == Move::PageDown;
    const qreal x = !vertical ? 0 : m_aim >= 0 ? m_aim : m.widthOf(m.lineStart(line), m_caret);
    // The offset at `x` on a line, or the text's start or end past its first or last line.
    auto onLine = [&](qsizetype target) {
        return target < 0 ? 0 : target >= m.lineCount() ? m.size() : m.offsetAt(target, x);
    };
    qsizetype to = m_caret;
    switch (move) {
        case Move::Left: to = previousPosition(m_caret); break;
        case Move::Right: to = nextPosition(m_caret); break;
        case Move::Up: to = onLine(line - 1); break;
        case Move::Down: to = onLine(line + 1); break;
        case Move::PageUp: to = onLine(line - pageLines); break;
        case Move::PageDown: to = onLine(line + pageLines); break;
        case Move::LineStart: to = m.lineStart(line); break;
        case Move::LineEnd: to = m.lineEnd(line); break;
        case Move::TextStart: to = 0; break;
        case Move::TextEnd: to = m.size(); break;
    }
    m_caret = clamped(to);
    if (!extend) m_anchor = m_caret;
    // A sideways move drops the aim, so the next vertical one measures afresh.
    m_aim = vertical ? x : -1;
}

void ReceiveLogCaret::press(qsizetype offset, bool extend) {
    m_caret = clamped(offset);
    if (!extend) m_anchor = m_caret;
    m_aim = -1;
}

void ReceiveLogCaret::dragTo(qsizetype offset) { m_caret = clamped(offset); }

void ReceiveLogCaret::appended(qsizetype bytes, ReceiveLogModel::Trim trim) {
    // The model has already changed, so its former size is worked out backwards: 80 now, after 10
    // came and 30 went, means 100 before. A caret at 50 then moves to 20, and one at 10, whose
    // text is gone, to 0.
    const qsizetype oldSize = m_model.size() - bytes + trim.bytes;
    const bool restedAtEnd = m_anchor == m_caret && m_caret == oldSize;
    if (restedAtEnd) {
        m_anchor = m_caret = m_model.size();
        return;
    }
    m_anchor = std::max<qsizetype>(0, m_anchor - trim.bytes);
    m_caret = std::max<qsizetype>(0, m_caret - trim.bytes);
}

ReceiveLogCaret::Range ReceiveLogCaret::around(qsizetype offset, Boundary boundary) const {
    const ReceiveLogModel& m = m_model;
    const auto text = [&m](qsizetype at) { return m.at(at); };
    const qsizetype size = m.size();
    offset = clamped(offset);
    switch (boundary) {
        case Boundary::Character: return {offset, std::min(offset + 1, size)};
        // Breaks count as spaces but are never taken in: in "ab  cd\n", offset 1 gives 0 to 4 and
        // offset 5 gives 4 to 6.
        case Boundary::Word: {
            qsizetype from = offset, to = offset;
            while (from > 0 && !isSpace(text(from - 1))) --from;
            while (to < size && !isSpace(text(to))) ++to;
            while (to < size && isSpace(text(to)) && !isBreak(text(to))) ++to;
            return {from, to};
        }
        case Boundary::Line: {
            const qsizetype line = m.lineOf(offset);
            return {m.lineStart(line), m.lineStop(line)};
        }
        // Successive breaks all join the paragraph before them, so blank lines after it are
        // included.
        case Boundary::Paragraph: {
            qsizetype from = offset, to = offset;
            while (from > 0 && !isBreak(text(from - 1))) --from;
            while (to < size && !isBreak(text(to))) ++to;
            while (to < size && isBreak(text(to))) ++to;
            return {from, to};
        }
        case Boundary::All: return {0, size};
    }
    return {offset, offset};
}

}  // namespace quindrel
