#pragma once

#include "window/receivelogmodel.h"

#include <QByteArray>

#include <algorithm>

namespace quindrel {

// The receive log's caret and selection over its model, apart from any view:
// the keys of a read-only text box, the pointer's press and drag, and the
// pieces of text (a character, a word, a line) around an offset that a screen
// reader asks for. Distances are the model's: Up and Down aim at a width from
// the line's left edge measured with the model's advances, and a page is as
// many lines as the view says.
class ReceiveLogCaret {
public:
    explicit ReceiveLogCaret(const ReceiveLogModel& model) : m_model(model) {}

    // The caret, where a selection ends, and the other end of the selection.
    [[nodiscard]] qsizetype caret() const { return m_caret; }
    [[nodiscard]] qsizetype anchor() const { return m_anchor; }
    [[nodiscard]] bool hasSelection() const { return m_anchor != m_caret; }
    [[nodiscard]] qsizetype selectionStart() const { return std::min(m_anchor, m_caret); }
    [[nodiscard]] qsizetype selectionEnd() const { return std::max(m_anchor, m_caret); }
    [[nodiscard]] QByteArray selectedBytes() const {
        return m_model.mid(selectionStart(), selectionEnd() - selectionStart());
    }

    // Selects from `from` to `to`, each kept within the text; the caret goes to `to`.
    void select(qsizetype from, qsizetype to);
    // Nothing selected and the caret at the start, as for an empty log.
    void reset() { m_anchor = m_caret = 0; }

    enum class Move {
        Left,
        Right,
        Up,
        Down,
        PageUp,
        PageDown,
        LineStart,
        LineEnd,
        TextStart,
        TextEnd,
    };
    // Moves the caret as a key does; `extend` keeps the anchor, so the
    // selection grows or shrinks. Up, Down and the page keys keep aiming at
    // the width where the first of them started; a page is `pageLines` lines.
    void move(Move move, bool extend, qsizetype pageLines = 1);

    // The pointer pressed at `offset`: the caret goes there, and a new
    // selection starts there unless `extend`.
    void press(qsizetype offset, bool extend);
    // The pointer, held, moved to `offset`: the selection follows it.
    void dragTo(qsizetype offset);

    // The model took `bytes` at its end and dropped `trim` from its front:
    // the caret and the anchor stay on the same text, and a caret resting at
    // the end with nothing selected stays at the end.
    void appended(qsizetype bytes, ReceiveLogModel::Trim trim);

    enum class Boundary { Character, Word, Line, Paragraph, All };
    struct Range {
        qsizetype from = 0;
        qsizetype to = 0;
    };
    // The piece of text a boundary gives around an offset, found near it: a
    // character, a word with the spaces after it, a shown line with its
    // break, a paragraph (between line breaks, with them), or all of it.
    [[nodiscard]] Range around(qsizetype offset, Boundary boundary) const;

private:
    [[nodiscard]] qsizetype previousPosition(qsizetype offset) const;
    [[nodiscard]] qsizetype nextPosition(qsizetype offset) const;
    [[nodiscard]] qsizetype clamped(qsizetype offset) const {
        return std::clamp<qsizetype>(offset, 0, m_model.size());
    }

    const ReceiveLogModel& m_model;
    qsizetype m_anchor = 0;
    qsizetype m_caret = 0;
    // Where Up and Down aim, from the line's left edge; below 0 when unset.
    qreal m_aim = -1;
};

}  // namespace quindrel
