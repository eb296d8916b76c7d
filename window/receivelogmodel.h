#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace quindrel {

// Where each shown line of the receive log begins, in blocks of a fixed
// size. The table grows and shrinks a block at a time, so its memory follows
// the lines kept: nothing is copied to grow it, no block twice the size is
// taken and the old one left free, and the block a trim frees is the size
// the next lines take. Starts are kept as positions in the stream of all
// bytes ever appended (modulo 2^32); dropping the oldest text moves the
// origin they are read from, not every start.
class LineStartTable {
public:
    LineStartTable() { reset(); }

    [[nodiscard]] qsizetype size() const { return m_end - m_first; }
    // The start of line `line`, as an offset into the kept text.
    [[nodiscard]] quint32 operator[](qsizetype line) const {
        const qsizetype at = m_first + line;
        return m_blocks[size_t(at >> BlockShift)][at & BlockMask] - m_origin;
    }
    [[nodiscard]] quint32 back() const { return (*this)[size() - 1]; }
    void push_back(quint32 start);
    void setBack(quint32 start);
    // The first line that starts at or after `offset`; size() when none does.
    [[nodiscard]] qsizetype firstAtOrAfter(quint64 offset) const;
    // The first `lines` lines are gone with the first `bytes` bytes of text.
    void dropFront(qsizetype lines, qsizetype bytes);
    // One line, at 0, in one block; the rest of the memory goes back.
    void reset();
    // The memory the table holds, for the benchmarks.
    [[nodiscard]] qsizetype bytesHeld() const {
        return qsizetype(m_blocks.size()) * BlockLines * qsizetype(sizeof(quint32));
    }

    static constexpr int BlockShift = 12;
    static constexpr qsizetype BlockLines = qsizetype(1) << BlockShift;  // 16 KiB a block

private:
    static constexpr qsizetype BlockMask = BlockLines - 1;
    std::vector<std::unique_ptr<quint32[]>> m_blocks;
    // Lines m_first to m_end - 1 of the blocks are the table's.
    qsizetype m_first = 0;
    qsizetype m_end = 0;
    // The stream position of the kept text's first byte.
    quint32 m_origin = 0;
};

// The receive log's text and its layout into shown lines, apart from any
// view: the bytes as received (8-bit code page), where each shown line
// begins, and where a point falls. Lines break after CR, after LF (a CR LF
// pair is one break) and where the next character would pass the width.
// Widths come from a table of advances by byte, so the layout is exact for
// the font that gave the table and needs no font to test.
//
// The log keeps the newest `limit` bytes. When an append would take it past
// that, the oldest whole lines go first, in one block of about an eighth of
// the limit, so the cost of trimming is spread thin over the bytes that
// caused it and the text never holds more than the limit. The text takes its
// whole room at its first byte and keeps it, so that it never grows by
// copies and trimming moves the kept bytes within memory already in use.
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
        // The first line kept lost its beginning too (one line alone was
        // longer than what is kept).
        bool withinLine = false;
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
    // What the line table holds, for the benchmarks.
    [[nodiscard]] qsizetype lineTableBytes() const { return m_lineStarts.bytesHeld(); }
    [[nodiscard]] qsizetype size() const { return m_text.size(); }
    [[nodiscard]] bool isEmpty() const { return m_text.isEmpty(); }

    // At least one: an empty log is one empty line.
    [[nodiscard]] qsizetype lineCount() const { return qsizetype(m_lineStarts.size()); }
    [[nodiscard]] qsizetype lineStart(qsizetype line) const { return m_lineStarts[line]; }
    // Where the next line begins, or the end of the text for the last one.
    [[nodiscard]] qsizetype lineStop(qsizetype line) const;
    // The end of the line's characters, before its break.
    [[nodiscard]] qsizetype lineEnd(qsizetype line) const;
    // The line an offset (0 to size) lies on.
    [[nodiscard]] qsizetype lineOf(qsizetype offset) const;
    [[nodiscard]] qreal widthOf(qsizetype from, qsizetype to) const;
    // The width of the last line's characters.
    [[nodiscard]] qreal lastLineWidth() const { return m_lastLineWidth; }
    // The offset nearest to `x` on a line, measured from the line's left
    // edge: before a character whose middle lies right of x, else the line's end.
    [[nodiscard]] qsizetype offsetAt(qsizetype line, qreal x) const;

private:
    // Where a trim cuts: the first `bytes` bytes and `lines` lines go; within
    // a line when one line alone is longer than what is kept.
    struct Cut {
        qsizetype bytes = 0;
        qsizetype lines = 0;
        bool withinLine = false;
    };
    // Lays out `bytes` as if they stood at `at`, after the text before it.
    void wrap(QByteArrayView bytes, qsizetype at);
    [[nodiscard]] Cut cutFor(qsizetype total) const;
    // The text before `incoming` arrives loses what the cut takes (all of
    // it, and the start of `incoming` too, when the cut lies beyond it).
    void dropFront(const Cut& cut, QByteArrayView incoming);

    QByteArray m_text;
    // Where each shown line begins; the first is always 0.
    LineStartTable m_lineStarts;
    qreal m_lastLineWidth = 0;
    Advances m_advance{};
    qreal m_width = 1;
    qsizetype m_limit;
    std::function<void(QByteArrayView)> m_trimObserver;
};

}  // namespace quindrel
