#pragma once

#include "core/loadtable.h"

#include <QGroupBox>

#include <array>

class QLabel;
class QPushButton;

namespace quindrel {

class Indicator;

// Frame1: for each load an indicator with its output's name, an on button
// "1" and an off button "0". It asks for switching and paints what it is told.
class LoadPanel final : public QGroupBox {
    Q_OBJECT
public:
    explicit LoadPanel(QWidget* parent = nullptr);

    [[nodiscard]] Indicator* indicator(int load) const { return m_indicators.at(load); }
    [[nodiscard]] QPushButton* onButton(int load) const { return m_onButtons.at(load); }
    [[nodiscard]] QPushButton* offButton(int load) const { return m_offButtons.at(load); }
    [[nodiscard]] QLabel* caption(int load) const { return m_captions.at(load); }
    // What the operator calls a load, and its group ("Blind up, interlocked
    // with B1"): the tooltip of its indicator and buttons, and their
    // accessible description; empty for none.
    void setLoadName(int load, const QString& name);
    // The panel's buttons in keyboard order.
    [[nodiscard]] QList<QWidget*> tabOrder() const;

    // Left edge of load k's indicator and buttons, in twips.
    [[nodiscard]] static int leftTwips(int load);

public Q_SLOTS:
    void paint(int load, bool on);
    void paintAllOff();

Q_SIGNALS:
    void switchRequested(int load, bool on);

private:
    std::array<Indicator*, LoadCount> m_indicators{};
    std::array<QPushButton*, LoadCount> m_onButtons{};
    std::array<QPushButton*, LoadCount> m_offButtons{};
    std::array<QLabel*, LoadCount> m_captions{};
};

}  // namespace quindrel
