#pragma once

#include <QRect>
#include <QScrollBar>

namespace quindrel {

// The receive log's vertical bar, which counts shown lines. A long log grows
// by a line or two a tick, which moves the thumb by less than a pixel;
// repainting the bar each time would cost more than the text. This bar
// repaints only when what it shows changes.
class LineScrollBar final : public QScrollBar {
public:
    LineScrollBar();

    // `lines` lines, of which `rows` fit in view; the bar goes to the end
    // when `follow`. A log of more than two billion lines is scrolled in
    // steps that stay within the bar's range.
    void setLines(qsizetype lines, int rows, bool follow);
    // True while the bar rests at the end.
    [[nodiscard]] bool atEnd() const { return value() >= maximum(); }
    // Scrolls just enough for `line` to be among the `rows` in view.
    void reveal(qsizetype line, qsizetype rows);
    // The first `lines` lines are gone: the view stays on the same text.
    void linesDropped(qsizetype lines);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look {
        QRect thumb;
        bool atStart = false;
        bool atEnd = false;
        bool operator==(const Look&) const = default;
    };
    [[nodiscard]] Look look() const;

    Look m_shown;
    // A new range and the value that goes with it come as two changes; held,
    // the bar looks once at where both leave it.
    bool m_held = false;
    bool m_changed = false;
};

}  // namespace quindrel
