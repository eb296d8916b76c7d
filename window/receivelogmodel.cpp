#include "window/receivelogmodel.h"

#include <algorithm>
#include <cstring>

namespace quindrel {

namespace {
bool isBreak(char c) { return c == '\n' || c == '\r'; }
}  // namespace

ReceiveLogModel::ReceiveLogModel(qsizetype limit) : m_limit(std::max<qsizetype>(1, limit)) {}

void ReceiveLogModel::setLayout(const Advances& advances, qreal width) {
    m_advance = advances;
    m_width = std::max<qreal>(1.0, width);
    m_lineStarts.assign(1, 0);
    m_lastLineWidth = 0;
    wrapFrom(0);
}

void ReceiveLogModel::setLimit(qsizetype bytes) { m_limit = std::max<qsizetype>(1, bytes); }

ReceiveLogModel::Trim ReceiveLogModel::append(QByteArrayView bytes) {
    if (bytes.isEmpty()) return {};
    const qsizetype from = m_text.size();
    m_text.append(bytes);
    wrapFrom(from);
    return m_text.size() > m_limit ? trimFront() : Trim{};
}

void ReceiveLogModel::clear() {
    m_text = QByteArray();
    std::vector<qsizetype>{0}.swap(m_lineStarts);
    m_lastLineWidth = 0;
}

ReceiveLogModel::Trim ReceiveLogModel::trimFront() {
    // Down to seven eighths of the limit, so the next trim is far off.
    const qsizetype keep = m_limit - m_limit / 8;
    const qsizetype target = m_text.size() - keep;
    // The first line that starts at or after the cut, so whole lines go.
    const auto it = std::lower_bound(m_lineStarts.begin(), m_lineStarts.end(), target);
    Trim trim;
    if (it != m_lineStarts.end()) {
        trim = {*it, qsizetype(it - m_lineStarts.begin())};
        m_lineStarts.erase(m_lineStarts.begin(), it);
        for (qsizetype& start : m_lineStarts) start -= trim.bytes;
        m_text.remove(0, trim.bytes);
    } else {
        // The last line alone is longer than what is kept (characters that
        // take no room never wrap): it is cut where the bound says.
        trim = {target, lineCount() - 1};
        m_lineStarts.assign(1, 0);
        m_text.remove(0, trim.bytes);
        m_lastLineWidth = widthOf(0, m_text.size());
    }
    // The text no longer needs the room it had.
    if (m_text.capacity() > 2 * m_text.size() + 4096) m_text.squeeze();
    return trim;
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
                m_lineStarts.back() = i + 1;
            else
                m_lineStarts.push_back(i + 1);
            x = 0;
        } else if (c == '\r') {
            m_lineStarts.push_back(i + 1);
            x = 0;
        } else {
            const qreal w = m_advance[uchar(c)];
            if (x > 0 && x + w > m_width) {
                m_lineStarts.push_back(i);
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
    const auto it = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), offset);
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
