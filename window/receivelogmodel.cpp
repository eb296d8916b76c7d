#include "window/receivelogmodel.h"

#include "core/freedmemory.h"

#include <algorithm>

namespace quindrel {

namespace {
bool isBreak(char c) { return c == '\n' || c == '\r'; }
}  // namespace

qsizetype LineStartTable::firstAtOrAfter(quint64 offset) const {
    qsizetype low = 0, high = size();
    while (low < high) {
        const qsizetype mid = low + (high - low) / 2;
        if ((*this)[mid] < offset)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

void LineStartTable::reset() {
    m_starts.clear();
    m_origin = 0;
    push_back(0);
}

QByteArray TextBlocks::mid(qsizetype from, qsizetype count) const {
    QByteArray out;
    out.reserve(count);
    while (count > 0) {
        const QByteArrayView piece = run(from, count);
        out.append(piece);
        from += piece.size();
        count -= piece.size();
    }
    return out;
}

ReceiveLogModel::ReceiveLogModel(qsizetype limit) { setLimit(limit); }

void ReceiveLogModel::setLayout(const Advances& advances, qreal width) {
    m_advance = advances;
    m_width = std::max<qreal>(1.0, width);
    m_lineStarts.reset();
    m_lastLineWidth = 0;
    for (qsizetype at = 0; at < m_text.size();) {
        const QByteArrayView piece = m_text.run(at, m_text.size() - at);
        wrap(piece, at);
        at += piece.size();
    }
}

void ReceiveLogModel::setLimit(qsizetype bytes) {
    m_limit = std::clamp<qsizetype>(bytes, 1, MaxLimit);
}

ReceiveLogModel::Trim ReceiveLogModel::append(QByteArrayView bytes) {
    if (bytes.isEmpty()) return {};
    const qsizetype from = m_text.size();
    // The new bytes are laid out before they go in, so that a trim they make
    // due takes the oldest text first: the log never holds more than the
    // limit.
    wrap(bytes, from);
    const qsizetype total = from + bytes.size();
    const Trim cut = total + LineCost * lineCount() > m_limit ? cutFor(total) : Trim{};
    if (cut.bytes > 0) dropFront(cut, bytes);
    const qsizetype keptOfNew = std::min(bytes.size(), total - cut.bytes);
    m_text.append(bytes.last(keptOfNew));
    if (cut.withinLine) m_lastLineWidth = widthOf(0, m_text.size());
    return cut;
}

void ReceiveLogModel::clear() {
    m_text.clear();
    m_lineStarts.reset();
    m_lastLineWidth = 0;
    // What was freed goes back to the system, not only to the allocator.
    releaseFreedMemory();
}

ReceiveLogModel::Trim ReceiveLogModel::cutFor(qsizetype total) const {
    // Down to seven eighths of the limit, so the next trim is far off.
    const qsizetype keep = m_limit - m_limit / 8;
    const qsizetype lines = lineCount();
    // What is left from line `line` on; it shrinks line by line.
    const auto left = [&](qsizetype line) {
        return total - qsizetype(m_lineStarts[line]) + LineCost * (lines - line);
    };
    // The first line from which what is left fits, so whole lines go.
    qsizetype low = 1, high = lines;
    while (low < high) {
        const qsizetype mid = low + (high - low) / 2;
        if (left(mid) <= keep)
            high = mid;
        else
            low = mid + 1;
    }
    if (low < lines) return {m_lineStarts[low], low, false};
    // The last line alone weighs more than what is kept (characters that take
    // no room never wrap): it is cut where the bound says.
    return {total - std::max<qsizetype>(0, keep - LineCost), lines - 1, true};
}

void ReceiveLogModel::dropFront(const Trim& cut, QByteArrayView incoming) {
    const qsizetype old = m_text.size();
    if (m_trimObserver) {
        if (cut.bytes <= old)
            m_trimObserver(m_text.mid(0, cut.bytes));
        else
            m_trimObserver(m_text.mid(0, old).append(incoming.first(cut.bytes - old)));
    }
    if (cut.withinLine) {
        m_lineStarts.reset();
    } else {
        m_lineStarts.dropFront(cut.lines, cut.bytes);
    }
    // The blocks the dropped bytes leave go; nothing kept moves.
    m_text.dropFront(std::min(cut.bytes, old));
}

void ReceiveLogModel::wrap(QByteArrayView bytes, qsizetype at) {
    const char* data = bytes.data();
    const qsizetype size = bytes.size();
    char before = at > 0 ? m_text.at(at - 1) : '\0';
    qreal x = m_lastLineWidth;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        const auto next = quint32(at + i + 1);
        if (c == '\n') {
            // The LF of a CR LF pair moves the CR's break past itself.
            if (before == '\r' && m_lineStarts.back() == next - 1)
                m_lineStarts.setBack(next);
            else
                m_lineStarts.push_back(next);
            x = 0;
        } else if (c == '\r') {
            m_lineStarts.push_back(next);
            x = 0;
        } else {
            const qreal w = m_advance[uchar(c)];
            if (x > 0 && x + w > m_width) {
                m_lineStarts.push_back(next - 1);
                x = w;
            } else {
                x += w;
            }
        }
        before = c;
    }
    m_lastLineWidth = x;
}

qsizetype ReceiveLogModel::lineStop(qsizetype line) const {
    return line + 1 < lineCount() ? m_lineStarts[line + 1] : m_text.size();
}

qsizetype ReceiveLogModel::lineEnd(qsizetype line) const {
    qsizetype end = lineStop(line);
    const qsizetype start = m_lineStarts[line];
    while (end > start && isBreak(m_text.at(end - 1))) --end;
    return end;
}

qsizetype ReceiveLogModel::lineOf(qsizetype offset) const {
    if (offset < 0) return 0;
    // The last line that starts at or before the offset.
    return m_lineStarts.firstAtOrAfter(quint64(offset) + 1) - 1;
}

qreal ReceiveLogModel::widthOf(qsizetype from, qsizetype to) const {
    qreal w = 0;
    while (from < to) {
        const QByteArrayView piece = m_text.run(from, to - from);
        for (char c : piece) w += m_advance[uchar(c)];
        from += piece.size();
    }
    return w;
}

qsizetype ReceiveLogModel::offsetAt(qsizetype line, qreal x) const {
    line = std::clamp<qsizetype>(line, 0, lineCount() - 1);
    const qsizetype end = lineEnd(line);
    qreal left = 0;
    for (qsizetype i = m_lineStarts[line]; i < end; ++i) {
        const qreal w = m_advance[uchar(m_text.at(i))];
        if (x < left + w / 2) return i;
        left += w;
    }
    return end;
}

}  // namespace quindrel
