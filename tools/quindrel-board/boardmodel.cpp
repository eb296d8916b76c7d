/*
 * Turns the raw byte stream into events. Received bytes queue in m_buffer, and scan either takes
 * complete frames off its front or moves everything to m_text, where it stays until a quiet call
 * reports it. Once text is pending, later bytes join it, even a well-formed frame, so the caller
 * must signal quiet between text and the next frame.
 */
#include "boardmodel.h"

namespace quindrel::board {

namespace {

int upperHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

QList<BoardModel::Event> BoardModel::receive(QByteArrayView bytes) {
    m_buffer.append(bytes);
    return scan(false);
}

QList<BoardModel::Event> BoardModel::quiet() { return scan(true); }

QList<BoardModel::Event> BoardModel::scan(bool lineQuiet) {
    QList<Event> events;
    while (!m_buffer.isEmpty()) {
        if (m_text.isEmpty() && m_buffer.at(0) == 'T') {
            int digits = 0;
            while (digits < 4 && 1 + digits < m_buffer.size() &&
                   upperHexValue(m_buffer.at(1 + digits)) >= 0)
                ++digits;
            if (digits == 4) {
                // For "T0401" b is 4 and d is 1, so outputs 2 and 8 come on and the rest go off.
                const int b = upperHexValue(m_buffer.at(1)) * 16 + upperHexValue(m_buffer.at(2));
                const int d = upperHexValue(m_buffer.at(3)) * 16 + upperHexValue(m_buffer.at(4));
                for (int k = 0; k < 8; ++k) {
                    m_outputs[size_t(k)] = (b >> k) & 1;
                    m_outputs[size_t(8 + k)] = (d >> k) & 1;
                }
                ++m_frames;
                events.append({Event::Frame, m_buffer.left(5)});
                m_buffer.remove(0, 5);
                continue;
            }
            // So far a frame's beginning: wait for the rest unless the line went quiet.
            if (1 + digits == m_buffer.size() && !lineQuiet) break;
        }
        m_text += m_buffer;
        m_buffer.clear();
    }
    if (lineQuiet && !m_text.isEmpty()) {
        // Malformed comes before Text for the same bytes, so such text is reported and still
        // answered.
        if (m_text.startsWith('T')) events.append({Event::Malformed, m_text});
        events.append({Event::Text, m_text});
        m_text.clear();
    }
    return events;
}

QString BoardModel::row() const {
    QString out = QStringLiteral("B0..B7 ");
    for (int k = 0; k < 8; ++k) out += m_outputs[size_t(k)] ? QLatin1Char('1') : QLatin1Char('0');
    out += QStringLiteral("  D0..D7 ");
    for (int k = 8; k < 16; ++k) out += m_outputs[size_t(k)] ? QLatin1Char('1') : QLatin1Char('0');
    return out;
}

}  // namespace quindrel::board
