#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <limits>

class QWidget;

namespace quindrel {

// At most one repaint a frame of the display for a view of lines of one
// height: what changed is collected and shown at the next frame, the view
// scrolled by moving its pixels, and only the rows (and on the first of
// them, the part) that changed drawn anew. A frame that would add only a few
// characters waits longer, so a slow line is not repainted at the display's
// rate, and so does text too fast to read; the operator's moves are shown at
// the display's rate.
class FramePacer {
public:
    // Where the view stands now: its first line, how many lines it shows
    // (one part-shown line included), how tall a line is and how many lines
    // the text has.
    struct View {
        qsizetype first = 0;
        qsizetype rows = 1;
        int lineHeight = 1;
        qsizetype lines = 1;
    };
    // `view` is asked once at each frame, before anything is drawn.
    FramePacer(QWidget* viewport, std::function<View()> view);

    // The first line the drawn pixels show, which may trail the view by a frame.
    [[nodiscard]] qsizetype shownFirst() const { return m_shownFirst; }
    // The text changed from `x` pixels into line `line` to its end; it is
    // drawn anew at the next frame.
    void changed(qsizetype line, int x);
    // The first `lines` lines are gone: the drawn pixels show lines that
    // many fewer. Lines in view that went are drawn anew.
    void linesDropped(qsizetype lines);
    // A frame comes when one is due: now, or after the rest of the gap.
    void schedule();
    // The same for `characters` that came: a frame that would add only a
    // few comes later.
    void scheduleText(qsizetype characters);
    // Everything is drawn anew, from where the view stands.
    void repaintAll();

    static constexpr qint64 FrameMs = 16;
    // A frame that would add fewer than FewCharacters (about a line) waits
    // until they have come, or SlowFrameMs after the last: a 9600-baud line
    // is shown a line at a time, some twelve times a second, not at the
    // display's rate.
    static constexpr qint64 SlowFrameMs = 100;
    static constexpr qsizetype FewCharacters = 80;
    // Text that moves by more than a screen a frame cannot be read as it
    // goes; such frames come at most every FullFrameMs.
    static constexpr qint64 FullFrameMs = 100;

private:
    static constexpr qsizetype NoChange = std::numeric_limits<qsizetype>::max();
    void show();
    void plan();
    [[nodiscard]] qint64 gap() const;

    QWidget* m_viewport;
    std::function<View()> m_view;
    // The first line the drawn pixels show; the first line that changed
    // since they were drawn, and from which pixel on it.
    qsizetype m_shownFirst = 0;
    qsizetype m_changedLine = NoChange;
    int m_changedX = 0;
    // Text the pixels show has gone: all of it is drawn anew.
    bool m_everything = false;
    // Characters that came since the last frame, and whether anything else
    // asked for one.
    qsizetype m_characters = 0;
    bool m_asked = false;
    bool m_lastFrameFull = false;
    // The gap the timer was set for, counted from the last frame.
    qint64 m_due = 0;
    QTimer m_timer;
    QElapsedTimer m_sinceFrame;
};

}  // namespace quindrel
