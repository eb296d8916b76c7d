#pragma once

#include <QRect>
#include <QScrollBar>

#include <limits>

namespace quindrel {

// The receive log's vertical bar, which counts shown lines. A long log grows
// by a line or two a tick, which moves the thumb by less than a pixel;
// repainting the bar each time would cost more than the text. This bar
// repaints only when what it shows changes, and the log's appends are
// looked at once a frame (showChanges), not one by one.
class LineScrollBar final : public QScrollBar {
public:
    LineScrollBar();

    // `lines` lines, of which `rows` fit in view; the bar goes to the end
    // when `follow`. A log of more than two billion lines is scrolled in
    // steps that stay within the bar's range. The bar's picture follows at
    // the next showChanges().
    void setLines(qsizetype lines, int rows, bool follow);
    // True while the bar rests at the end.
    [[nodiscard]] bool atEnd() const { return value() >= maximum(); }
    // Scrolls just enough for `line` to be among the `rows` in view.
    void reveal(qsizetype line, qsizetype rows);
    // The first `lines` lines are gone: the view stays on the same text.
    void linesDropped(qsizetype lines);
    // Repaints the bar if what setLines and linesDropped did since the last
    // call changed what it shows.
    void showChanges();

    // Up to this range the style places the thumb in exact integer steps.
    // Beyond it the style computes in floating point, and a thumb at the end
    // lands on the last pixel or the one before depending on the range: a
    // long log following its end would flicker between the two. The style
    // is shown such a bar scaled down to this range.
    static constexpr int ExactRange = std::numeric_limits<int>::max() / 4096;

protected:
    void initStyleOption(QStyleOptionSlider* option) const override;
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
    // The log's changes come as several changes of the range and the value;
    // held, the bar looks once at where they all leave it.
    bool m_held = false;
    bool m_changed = false;
};

}  // namespace quindrel
