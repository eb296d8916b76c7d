#include "look/face.h"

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

}  // namespace

QColor faceColour() { return {240, 240, 240}; }

void putOnFace(QLabel* caption) {
    QPalette palette = caption->palette();
    setEverywhere(palette, QPalette::Window, faceColour());
    caption->setPalette(palette);
    caption->setAutoFillBackground(true);
}

void putOnFace(QTabBar* tabs) {
    // The styles draw a tab from these two.
    QPalette palette = tabs->palette();
    setEverywhere(palette, QPalette::Window, faceColour());
    setEverywhere(palette, QPalette::Button, faceColour());
    tabs->setPalette(palette);
}

void FacedGroupBox::paintEvent(QPaintEvent* event) {
    if (!title().isEmpty()) {
        QStyleOptionGroupBox option;
        initStyleOption(&option);
        const QRect caption =
            style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
        QPainter(this).fillRect(caption, faceColour());
    }
    QGroupBox::paintEvent(event);
}

}  // namespace quindrel
