#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QRawFont>

#include <array>
#include <vector>

class QPainter;

namespace quindrel {

// The receive log: one plain text that only grows until it is cleared.
// It keeps the characters as 8-bit code-page bytes and lays out only the
// lines in view, so appending costs the same however long the log is.
// Lines break at carriage return, line feed (a CR LF pair is one break) and
// at the view's width; received bytes are never read as markup.
class ReceiveLog final : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ReceiveLog(QWidget* parent = nullptr);

    // Appends at the end. Characters outside the code page become "?".
    void append(QStringView text);
    void appendBytes(QByteArrayView bytes);
    void clear();

    [[nodiscard]] QString text() const;
    [[nodiscard]] qsizetype size() const { return m_text.size(); }
    [[nodiscard]] bool isEmpty() const { return m_text.isEmpty(); }

    [[nodiscard]] QString selectedText() const;
    void select(qsizetype from, qsizetype to);
    void selectAll();
    void copy() const;

    // Lines as shown, after breaking at the width.
    [[nodiscard]] qsizetype lineCount() const { return qsizetype(m_lineStarts.size()); }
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

private:
    void measureFont();
    void rewrap();
    void wrapFrom(qsizetype from);
    void updateScrollBar(bool follow);
    [[nodiscard]] int visibleLines() const;
    [[nodiscard]] qsizetype lineEnd(qsizetype line) const;  // without its break
    [[nodiscard]] qsizetype lineOf(qsizetype offset) const;
    [[nodiscard]] qsizetype offsetAt(QPoint pos) const;
    [[nodiscard]] qreal widthOf(qsizetype from, qsizetype to) const;
    void publishSelection() const;
    void drawLine(QPainter& p, qsizetype from, qsizetype to, QPointF origin) const;

    QByteArray m_text;
    // Where each shown line begins; the first is always 0.
    std::vector<qsizetype> m_lineStarts{0};
    qreal m_lastLineWidth = 0;
    QRawFont m_rawFont;
    std::array<quint32, 256> m_glyph{};
    std::array<qreal, 256> m_advance{};
    // Reused by every drawn line.
    mutable QList<quint32> m_glyphs;
    mutable QList<QPointF> m_positions;
    qreal m_wrapWidth = 1;
    int m_lineHeight = 1;
    int m_ascent = 0;
    qsizetype m_anchor = 0;
    qsizetype m_cursor = 0;
    bool m_selecting = false;
};

}  // namespace quindrel
