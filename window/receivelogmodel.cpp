#include "window/receivelogmodel.h"

#include <algorithm>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace quindrel {

namespace {
bool isBreak(char c) { return c == '\n' || c == '\r'; }
}  // namespace

ReceiveLogModel::ReceiveLogModel(qsizetype limit) { setLimit(limit); }

void ReceiveLogModel::setLayout(const Advances& advances, qreal width) {
    m_advance = advances;
    m_width = std::max<qreal>(1.0, width);
    m_lineStarts.assign(1, 0);
    m_lastLineWidth = 0;
    wrapFrom(0);
}

void ReceiveLogModel::setLimit(qsizetype bytes) {
    m_limit = std::clamp<qsizetype>(bytes, 1, MaxLimit);
}

ReceiveLogModel::Trim ReceiveLogModel::append(QByteArrayView bytes) {
    if (bytes.isEmpty()) return {};
    const qsizetype from = m_text.size();
    const qsizetype needed = from + bytes.size();
    if (needed > m_text.capacity() && needed > m_limit / 2)
        m_text.reserve(std::max(needed, m_limit + m_limit / 64 + (1 << 20)));
    m_text.append(bytes);
    wrapFrom(from);
    return m_text.size() > m_limit ? trimFront() : Trim{};
}

void ReceiveLogModel::clear() {
    m_text = QByteArray();
    std::vector<quint32>{0}.swap(m_lineStarts);
    m_lastLineWidth = 0;
#ifdef __GLIBC__
    // What was freed goes back to the system, not only to the allocator.
    ::malloc_trim(0);
#endif
}

ReceiveLogModel::Trim ReceiveLogModel::trimFront() {
    // Down to seven eighths of the limit, so the next trim is far off.
    const qsizetype keep = m_limit - m_limit / 8;
    const qsizetype target = m_text.size() - keep;
    // The first line that starts at or after the cut, so whole lines go.
    const auto it = std::lower_bound(m_lineStarts.begin(), m_lineStarts.end(), quint64(target),
                                     [](quint32 start, quint64 t) { return start < t; });
    Trim trim;
    if (it != m_lineStarts.end()) {
        trim = {qsizetype(*it), qsizetype(it - m_lineStarts.begin())};
        m_lineStarts.erase(m_lineStarts.begin(), it);
        for (quint32& start : m_lineStarts) start -= quint32(trim.bytes);
        dropFront(trim.bytes);
    } else {
        // The last line alone is longer than what is kept (characters that
        // take no room never wrap): it is cut where the bound says.
        trim = {target, lineCount() - 1};
        m_lineStarts.assign(1, 0);
        dropFront(trim.bytes);
        m_lastLineWidth = widthOf(0, m_text.size());
    }
    return trim;
}

void ReceiveLogModel::dropFront(qsizetype bytes) {
    if (m_trimObserver) m_trimObserver(QByteArrayView(m_text).first(bytes));
    // Within the room the text has: the kept bytes move down, nothing is
    // allocated and the room stays for what comes next.
    char* data = m_text.data();
    const qsizetype kept = m_text.size() - bytes;
    std::memmove(data, data + bytes, size_t(kept));
    m_text.truncate(kept);
}

void ReceiveLogModel::wrapFrom(qsizetype from) {
    const char* data = m_text.constData();
    const qsizetype size = m_text.size();
    qreal x = m_lastLineWidth;
    for (qsizetype i = from; i < size; ++i) {
        const char c = data[i];
        if (c == '\n') {
            // The LF of a CR LF pair moves the CR's break past itself.
            if (i > 0 && data[i - 1] == '\r' && m_lineStarts.back() == i)
                m_lineStarts.back() = quint32(i + 1);
            else
                m_lineStarts.push_back(quint32(i + 1));
            x = 0;
        } else if (c == '\r') {
            m_lineStarts.push_back(quint32(i + 1));
            x = 0;
        } else {
            const qreal w = m_advance[uchar(c)];
            if (x > 0 && x + w > m_width) {
                m_lineStarts.push_back(quint32(i));
                x = w;
            } else {
                x += w;
            }
        }
    }
    m_lastLineWidth = x;
}

qsizetype ReceiveLogModel::lineStop(qsizetype line) const {
    return line + 1 < lineCount() ? m_lineStarts[size_t(line + 1)] : m_text.size();
}

qsizetype ReceiveLogModel::lineEnd(qsizetype line) const {
    qsizetype end = lineStop(line);
    const qsizetype start = m_lineStarts[size_t(line)];
    while (end > start && isBreak(m_text.at(end - 1))) --end;
    return end;
}

qsizetype ReceiveLogModel::lineOf(qsizetype offset) const {
    if (offset < 0) return 0;
    const auto it = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), quint64(offset),
                                     [](quint64 o, quint32 start) { return o < start; });
    return qsizetype(it - m_lineStarts.begin()) - 1;
}

qreal ReceiveLogModel::widthOf(qsizetype from, qsizetype to) const {
    const char* data = m_text.constData();
    qreal w = 0;
    for (qsizetype i = from; i < to; ++i) w += m_advance[uchar(data[i])];
    return w;
}

qsizetype ReceiveLogModel::offsetAt(qsizetype line, qreal x) const {
    line = std::clamp<qsizetype>(line, 0, lineCount() - 1);
    const char* data = m_text.constData();
    const qsizetype end = lineEnd(line);
    qreal left = 0;
    for (qsizetype i = m_lineStarts[size_t(line)]; i < end; ++i) {
        const qreal w = m_advance[uchar(data[i])];
        if (x < left + w / 2) return i;
        left += w;
    }
    return end;
}

}  // namespace quindrel
