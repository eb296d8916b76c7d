#pragma once

#include <QColor>
#include <QWidget>

namespace quindrel {

// A filled circle that shows one load's state.
class Indicator final : public QWidget {
    Q_OBJECT
public:
    explicit Indicator(QWidget* parent = nullptr);

    [[nodiscard]] QColor fillColor() const { return m_fill; }
    // Red is on; any other colour is off.
    [[nodiscard]] bool isOn() const { return m_fill == QColor(255, 0, 0); }
    // Paints the fill; assistive technology hears the state each time.
    void setFillColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill = Qt::black;
};

}  // namespace quindrel
