#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace quindrel {

// Items in blocks of a fixed size, oldest first: the newest go into the
// last block, and a new one is taken when it is full; dropping the oldest
// frees the blocks they leave empty. Nothing is copied or moved to grow or
// shrink it, no block twice the size is taken and the old one left free, so
// its memory follows the items kept, and the blocks a trim frees are the size
// the next items take.
template <typename T, int Shift>
class BlockQueue {
public:
    static constexpr qsizetype BlockItems = qsizetype(1) << Shift;

    [[nodiscard]] qsizetype size() const { return m_size; }
    [[nodiscard]] const T& operator[](qsizetype i) const { return slot(i); }
    [[nodiscard]] T& operator[](qsizetype i) { return slot(i); }
    // The items from `from` on as far as they lie together in one block, at
    // most `count`.
    [[nodiscard]] const T* run(qsizetype from, qsizetype count, qsizetype* got) const {
        const qsizetype at = m_first + from;
        *got = std::min(count, BlockItems - (at & Mask));
        return m_blocks[size_t(at >> Shift)].get() + (at & Mask);
    }
    void append(const T* items, qsizetype count) {
        while (count > 0) {
            const qsizetype end = m_first + m_size;
            if ((end & Mask) == 0 && size_t(end >> Shift) == m_blocks.size())
                m_blocks.push_back(std::make_unique_for_overwrite<T[]>(size_t(BlockItems)));
            const qsizetype n = std::min(count, BlockItems - (end & Mask));
            std::copy_n(items, n, m_blocks[size_t(end >> Shift)].get() + (end & Mask));
            m_size += n;
            items += n;
            count -= n;
        }
    }
    void push_back(const T& item) { append(&item, 1); }
    void dropFront(qsizetype count) {
        count = std::min(count, m_size);
        m_first += count;
        m_size -= count;
        // Whole blocks before the first item go; the rest of the first block
        // stays until its last item goes.
        const qsizetype gone = m_first >> Shift;
        if (gone == 0) return;
        m_blocks.erase(m_blocks.begin(), m_blocks.begin() + gone);
        m_first -= gone << Shift;
    }
    // Empty, and every block given back.
    void clear() {
        m_blocks.clear();
        m_blocks.shrink_to_fit();
        m_first = m_size = 0;
    }
    [[nodiscard]] qsizetype bytesHeld() const {
        return qsizetype(m_blocks.size()) * BlockItems * qsizetype(sizeof(T));
    }

private:
    static constexpr qsizetype Mask = BlockItems - 1;
    [[nodiscard]] T& slot(qsizetype i) const {
        const qsizetype at = m_first + i;
        return m_blocks[size_t(at >> Shift)][at & Mask];
    }
    std::vector<std::unique_ptr<T[]>> m_blocks;
    // Where the first item lies in the first block.
    qsizetype m_first = 0;
    qsizetype m_size = 0;
};

// Where each shown line of the receive log begins, 16 KiB of starts a block.
// Starts are kept as positions in the stream of all bytes ever appended
// (modulo 2^32); dropping the oldest text moves the origin they are read
// from, not every start.
class LineStartTable {
public:
    LineStartTable() { reset(); }

    [[nodiscard]] qsizetype size() const { return m_starts.size(); }
    // The start of line `line`, as an offset into the kept text.
    [[nodiscard]] quint32 operator[](qsizetype line) const { return m_starts[line] - m_origin; }
    [[nodiscard]] quint32 back() const { return (*this)[size() - 1]; }
    void push_back(quint32 start) { m_starts.push_back(m_origin + start); }
    void setBack(quint32 start) { m_starts[size() - 1] = m_origin + start; }
    // The first line that starts at or after `offset`; size() when none does.
    [[nodiscard]] qsizetype firstAtOrAfter(quint64 offset) const;
    // The first `lines` lines are gone with the first `bytes` bytes of text.
    void dropFront(qsizetype lines, qsizetype bytes) {
        m_starts.dropFront(lines);
        m_origin += quint32(bytes);
    }
    // One line, at 0, in one block; the rest of the memory goes back.
    void reset();
    // The memory the table holds, for the benchmarks.
    [[nodiscard]] qsizetype bytesHeld() const { return m_starts.bytesHeld(); }

    using Starts = BlockQueue<quint32, 12>;
    static constexpr qsizetype BlockLines = Starts::BlockItems;

private:
    Starts m_starts;
    // The stream position of the kept text's first byte.
    quint32 m_origin = 0;
};

// The receive log's bytes, 64 KiB a block.
class TextBlocks : public BlockQueue<char, 16> {
public:
    [[nodiscard]] char at(qsizetype offset) const { return (*this)[offset]; }
    // The bytes from `from` on as far as they lie together in one block, at
    // most `count`.
    [[nodiscard]] QByteArrayView run(qsizetype from, qsizetype count) const {
        qsizetype got = 0;
        const char* data = BlockQueue::run(from, count, &got);
        return {data, got};
    }
    // `count` bytes from `from`, as one array.
    [[nodiscard]] QByteArray mid(qsizetype from, qsizetype count) const;
    void append(QByteArrayView bytes) { BlockQueue::append(bytes.data(), bytes.size()); }
};

// The receive log's text and its layout into shown lines, apart from any
// view: the bytes as received (8-bit code page), where each shown line
// begins, and where a point falls. Lines break after CR, after LF (a CR LF
// pair is one break) and where the next character would pass the width.
// Widths come from a table of advances by byte, so the layout is exact for
// the font that gave the table and needs no font to test.
//
// The log holds at most `limit` bytes of memory, counting its text and the
// start of each of its lines (LineCost bytes a line): a stream of short lines
// holds less text than one of long lines, never more memory. When an append
// would take it past the limit, the oldest whole lines go first, in one piece
// of about an eighth of the limit, so the cost of trimming is spread thin over
// the bytes that caused it. A trim frees the blocks the lines leave; it moves
// nothing that is kept, so it costs the same however full the log is.
class ReceiveLogModel {
public:
    using Advances = std::array<qreal, 256>;
    // About 11 minutes at 921600 baud, 18 hours at 9600, of 80-character lines.
    static constexpr qsizetype DefaultLimit = qsizetype(64) * 1024 * 1024;
    // What the log holds for each line besides its text: its start.
    static constexpr qsizetype LineCost = sizeof(quint32);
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

    // A copy of the whole text.
    [[nodiscard]] QByteArray bytes() const { return m_text.mid(0, m_text.size()); }
    // A copy of `count` bytes from `from`.
    [[nodiscard]] QByteArray mid(qsizetype from, qsizetype count) const {
        return m_text.mid(from, count);
    }
    [[nodiscard]] char at(qsizetype offset) const { return m_text.at(offset); }
    // What the text's blocks and the line table hold, for the benchmarks.
    [[nodiscard]] qsizetype textBytesHeld() const { return m_text.bytesHeld(); }
    [[nodiscard]] qsizetype lineTableBytes() const { return m_lineStarts.bytesHeld(); }
    // What the log counts against its limit: its text and its lines' starts.
    [[nodiscard]] qsizetype weight() const { return m_text.size() + LineCost * lineCount(); }
    [[nodiscard]] qsizetype size() const { return m_text.size(); }
    [[nodiscard]] bool isEmpty() const { return m_text.size() == 0; }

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
    // Lays out `bytes` as if they stood at `at`, after the text before it.
    void wrap(QByteArrayView bytes, qsizetype at);
    // Where a trim cuts once the text is `total` bytes long: the fewest
    // oldest whole lines that leave seven eighths of the limit, or the
    // oldest bytes of the last line when it alone weighs more.
    [[nodiscard]] Trim cutFor(qsizetype total) const;
    // The text before `incoming` arrives loses what the cut takes (all of
    // it, and the start of `incoming` too, when the cut lies beyond it).
    void dropFront(const Trim& cut, QByteArrayView incoming);

    TextBlocks m_text;
    // Where each shown line begins; the first is always 0.
    LineStartTable m_lineStarts;
    qreal m_lastLineWidth = 0;
    Advances m_advance{};
    qreal m_width = 1;
    qsizetype m_limit;
    std::function<void(QByteArrayView)> m_trimObserver;
};

}  // namespace quindrel
