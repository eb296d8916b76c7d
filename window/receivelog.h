#pragma once

#include "window/framepacer.h"
#include "window/receivelogcaret.h"
#include "window/receivelogmodel.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QPointF>
#include <QRawFont>

#include <array>
#include <vector>

class QPainter;

namespace quindrel {

class LineScrollBar;

// The receive log's view: it paints the lines of its model that are in view,
// hands the operator's keys and mouse to its caret, and copies. Appending
// costs the same however long the log is, and received bytes are never read
// as markup.
class ReceiveLog final : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ReceiveLog(QWidget* parent = nullptr);

    // Appends at the end. Characters outside the code page become "?".
    void append(QStringView text);
    void appendBytes(QByteArrayView bytes);
    void clear();

    [[nodiscard]] QString text() const;
    [[nodiscard]] qsizetype size() const { return m_model.size(); }
    [[nodiscard]] bool isEmpty() const { return m_model.isEmpty(); }
    [[nodiscard]] const ReceiveLogModel& model() const { return m_model; }
    // The most bytes the log keeps; the oldest lines go first.
    void setLimit(qsizetype bytes) { m_model.setLimit(bytes); }

    [[nodiscard]] QString selectedText() const;
    // Selects from `from` to `to`; the caret goes to `to`.
    void select(qsizetype from, qsizetype to);
    void selectAll();
    void copy() const;

    // The caret, where a selection ends, and the other end of the selection.
    [[nodiscard]] qsizetype caret() const { return m_caret.caret(); }
    [[nodiscard]] qsizetype anchor() const { return m_caret.anchor(); }
    // Both, with the pieces of text around an offset.
    [[nodiscard]] const ReceiveLogCaret& caretAndSelection() const { return m_caret; }
    // The box of the character at `offset` in the viewport; empty when out of view.
    [[nodiscard]] QRect characterRect(qsizetype offset) const;
    // The offset nearest to a point of the viewport.
    [[nodiscard]] qsizetype offsetAtPoint(QPoint viewportPos) const {
        return offsetAt(viewportPos);
    }
    // Scrolls just enough for the line of `offset` to be in view.
    void scrollToOffset(qsizetype offset);

    // Lines as shown, after breaking at the width.
    [[nodiscard]] qsizetype lineCount() const { return m_model.lineCount(); }
    // True while the view rests at the end and so follows new text.
    [[nodiscard]] bool followsEnd() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void measureFont();
    void rewrap();
    [[nodiscard]] LineScrollBar* bar() const;
    // The bar counts every line, as it does at each frame.
    void catchUpBar();
    [[nodiscard]] int visibleLines() const;
    [[nodiscard]] qsizetype offsetAt(QPoint pos) const;
    // The keys of a read-only text box: arrows, Home, End, Page Up and Page
    // Down move the caret, with Shift they extend the selection. False for
    // any other key.
    bool moveCaret(const QKeyEvent& event);
    void publishSelection() const;
    // The characters from `from` to `to` as a line whose first glyph stands
    // at `origin`, those that reach between the columns `left` and `right`.
    void drawLine(QPainter& p, qsizetype from, qsizetype to, QPointF origin, int left,
                  int right) const;

    ReceiveLogModel m_model;
    ReceiveLogCaret m_caret{m_model};
    QRawFont m_rawFont;
    std::array<quint32, 256> m_glyph{};
    ReceiveLogModel::Advances m_advance{};
    // Reused by every drawn line.
    mutable std::vector<quint32> m_glyphs;
    mutable std::vector<QPointF> m_positions;
    int m_lineHeight = 1;
    int m_ascent = 0;
    bool m_selecting = false;
    // The bar has not counted the lines appended since the last frame;
    // meanwhile, whether the view follows the end.
    bool m_barBehind = false;
    bool m_follows = true;
    // The log, not the operator, is moving the bar.
    bool m_movingBar = false;
    FramePacer m_frames;
};

}  // namespace quindrel
