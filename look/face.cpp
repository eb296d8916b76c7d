/*
 * Keeps fixed-colour captions readable by laying the face colour behind them when the palette's
 * window colour is dark. Labels and group boxes look at the palette at each paint, so they follow
 * a later change; tabs are judged once, when putOnFace is called.
 */
#include "look/face.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionGroupBox>
#include <QTabBar>

namespace quindrel {

namespace {

void setEverywhere(QPalette& palette, QPalette::ColorRole role, const QColor& colour) {
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, role, colour);
}

// Lays the face colour under a label's text as it is painted, while the
// ground the label inherits is dark.
class FaceUnder final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* label = static_cast<QWidget*>(watched);
            // The temporary painter ends with this statement, before the label opens its own on
            // the same widget.
            if (isDark(label->palette())) QPainter(label).fillRect(label->rect(), faceColour());
        }
        // False passes the event on, so the label still paints its text over the fill.
        return false;
    }
};

}  // namespace

QColor faceColour() { return {240, 240, 240}; }

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

// The label is the filter's parent and deletes it.
void putOnFace(QLabel* caption) { caption->installEventFilter(new FaceUnder(caption)); }

void putOnFace(QTabBar* tabs) {
    if (!isDark(tabs->palette())) return;
    // The styles draw a tab from these two.
    QPalette palette = tabs->palette();
    setEverywhere(palette, QPalette::Window, faceColour());
    setEverywhere(palette, QPalette::Button, faceColour());
    tabs->setPalette(palette);
}

void FacedGroupBox::paintEvent(QPaintEvent* event) {
    if (!title().isEmpty() && isDark(palette())) {
        QStyleOptionGroupBox option;
        initStyleOption(&option);
        const QRect caption =
            style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
        // Filled before the base class paints, which then draws the title on top.
        QPainter(this).fillRect(caption, faceColour());
    }
    QGroupBox::paintEvent(event);
}

}  // namespace quindrel
