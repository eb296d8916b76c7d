/*
 * Draws one load's state as a filled circle and tells assistive technology about it each time the
 * colour is set, even to the same colour.
 */
#include "window/indicator.h"

#include <QAccessible>
#include <QPainter>

namespace quindrel {

Indicator::Indicator(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void Indicator::setFillColor(const QColor& color) {
    const bool changed = color != m_fill;
    // Taken before m_fill changes, because isOn is worked out from the fill.
    const bool wasOn = isOn();
    m_fill = color;
    if (changed) update();
    if (QAccessible::isActive()) {
        // Each paint is announced, so "B5 on" is heard even when it was on.
        if (wasOn != isOn()) {
            QAccessible::State checked;
            // In this event the flag says which state changed, not its new value.
            checked.checked = true;
            QAccessibleStateChangeEvent state(this, checked);
            QAccessible::updateAccessibility(&state);
        }
        QAccessibleEvent description(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&description);
    }
}

void Indicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().windowText().color(), 1));
    painter.setBrush(m_fill);
    // The half-pixel inset keeps the one-pixel outline inside the widget.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace quindrel
