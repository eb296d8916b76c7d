#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <functional>
#include <vector>

namespace quindrel {

// The receive log's text and its layout into shown lines, apart from any
// view: the bytes as received (8-bit code page), where each shown line
// begins, and where a point falls. Lines break after CR, after LF (a CR LF
// pair is one break) and where the next character would pass the width.
// Widths come from a table of advances by byte, so the layout is exact for
// the font that gave the table and needs no font to test.
//
// The log keeps the newest `limit` bytes. When it grows past that, the oldest
// whole lines go in one block of about an eighth of the limit, so the cost of
// trimming is spread thin over the bytes that caused it. Near the limit the
// text takes its whole room at once and keeps it, so that trimming moves the
// kept bytes within memory already in use instead of allocating anew.
class ReceiveLogModel {
public:
    using Advances = std::array<qreal, 256>;
    // About 12 minutes at 921600 baud, 19 hours at 9600.
    static constexpr qsizetype DefaultLimit = qsizetype(64) * 1024 * 1024;
    // Line starts are kept in 32 bits.
    static constexpr qsizetype MaxLimit = qsizetype(2) * 1024 * 1024 * 1024;

    explicit ReceiveLogModel(qsizetype limit = DefaultLimit);

    // What an append dropped from the front: the first `lines` shown lines,
    // which held `bytes` bytes. Offsets and line numbers after it move down
    // by as much.
    struct Trim {
        qsizetype bytes = 0;
        qsizetype lines = 0;
    };

    // The advances by byte and the width to break at; lays the text out anew.
    void setLayout(const Advances& advances, qreal width);
    [[nodiscard]] const Advances& advances() const { return m_advance; }
    [[nodiscard]] qreal width() const { return m_width; }

    [[nodiscard]] qsizetype limit() const { return m_limit; }
    // 1 byte to MaxLimit; takes effect at the next append.
    void setLimit(qsizetype bytes);

    Trim append(QByteArrayView bytes);
    // Told the bytes a trim drops, just before they go (for assistive
    // technology, which hears of every change to the text).
    void setTrimObserver(std::function<void(QByteArrayView dropped)> observer) {
        m_trimObserver = std::move(observer);
    }
    // Empties the log and gives its memory back.
    void clear();

    [[nodiscard]] const QByteArray& bytes() const { return m_text; }
    [[nodiscard]] qsizetype size() const { return m_text.size(); }
    [[nodiscard]] bool isEmpty() const { return m_text.isEmpty(); }

    // At least one: an empty log is one empty line.
    [[nodiscard]] qsizetype lineCount() const { return qsizetype(m_lineStarts.size()); }
    [[nodiscard]] qsizetype lineStart(qsizetype line) const { return m_lineStarts[size_t(line)]; }
    // Where the next line begins, or the end of the text for the last one.
    [[nodiscard]] qsizetype lineStop(qsizetype line) const;
    // The end of the line's characters, before its break.
    [[nodiscard]] qsizetype lineEnd(qsizetype line) const;
    // The line an offset (0 to size) lies on.
    [[nodiscard]] qsizetype lineOf(qsizetype offset) const;
    [[nodiscard]] qreal widthOf(qsizetype from, qsizetype to) const;
    // The offset nearest to `x` on a line, measured from the line's left
    // edge: before a character whose middle lies right of x, else the line's end.
    [[nodiscard]] qsizetype offsetAt(qsizetype line, qreal x) const;

private:
    void wrapFrom(qsizetype from);
    Trim trimFront();
    void dropFront(qsizetype bytes);

    QByteArray m_text;
    // Where each shown line begins; the first is always 0.
    std::vector<quint32> m_lineStarts{0};
    qreal m_lastLineWidth = 0;
    Advances m_advance{};
    qreal m_width = 1;
    qsizetype m_limit;
    std::function<void(QByteArrayView)> m_trimObserver;
};

}  // namespace quindrel
