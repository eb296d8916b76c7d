/*
 * Lays out an indicator, a caption, an on button and an off button for each load, in two blocks of
 * eight columns at fixed positions given in twips. A click on a button only emits switchRequested;
 * an indicator changes when paint or paintAllOff is called. The load number ties the parts
 * together: it indexes the member arrays, ends the object names and picks column and block.
 */
#include "window/loadpanel.h"

#include "core/names.h"
#include "look/fonts.h"
#include "look/twips.h"
#include "window/indicator.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace quindrel {

namespace {

// A load's button: Enter or keypad Enter presses it, as an operator working
// the panel from the keyboard expects; Space does as always.
class LoadButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // The keypad's Enter carries KeypadModifier, so that one is masked out; Enter with Ctrl,
        // Shift or Alt goes to the base class.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            !(event->modifiers() & ~Qt::KeypadModifier)) {
            // Shows the button pressed and emits clicked a moment later from a timer, so the key
            // ends in the same signal as the mouse.
            animateClick();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

// Index 0 is the upper block and 1 the lower, which stands 2040 twips further down in each of
// these pairs.
constexpr int IndicatorTop[2] = {480, 2520};
constexpr int CaptionTop[2] = {600, 2640};
constexpr int OnTop[2] = {1200, 3240};
constexpr int OffTop[2] = {1680, 3720};
const QColor On(255, 0, 0);
const QColor Off(0, 0, 0);
}  // namespace

int LoadPanel::leftTwips(int load) {
    // Columns step by 780 from 300; D7 stands 60 further right than B7.
    const int column = load % 8;
    // Load 9 is column 1 of the lower block: 300 + 780 = 1080. Load 15 would come to 5760 by the
    // same sum.
    return load == 15 ? 5820 : 300 + 780 * column;
}

LoadPanel::LoadPanel(QWidget* parent) : QGroupBox(parent) {
    setObjectName(QStringLiteral("Frame1"));
    const QFont font = labelFont();
    for (int k = 0; k < LoadCount; ++k) {
        const int block = k / 8;
        const int left = leftTwips(k);

        auto* shape = new Indicator(this);
        shape->setObjectName(QStringLiteral("Shape1_%1").arg(k));
        shape->setGeometry(twipsRect(left, IndicatorTop[block], 495, 495));
        // As drawn, before the first activation paints them off.
        shape->setFillColor(k == 0   ? QColor(0, 0, 0)
                            : k == 1 ? QColor(255, 0, 0)
                                     : QColor(0, 255, 0));
        const QString output = loadName(k);
        shape->setAccessibleName(output);
        m_indicators.at(k) = shape;

        auto* label = new QLabel(output, this);
        label->setObjectName(QStringLiteral("Label3_%1").arg(k));
        // Insets of 120 centre the 255 wide caption on the 495 wide indicator: 120 + 255 + 120 =
        // 495.
        label->setGeometry(twipsRect(left + 120, CaptionTop[block], 255, 255));
        label->setFont(font);
        label->setAlignment(Qt::AlignCenter);
        // Lets the pointer through to the indicator below, whose tooltip would otherwise not show
        // over the caption.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        QPalette white = label->palette();
        white.setColor(QPalette::WindowText, QColor(255, 255, 255));
        label->setPalette(white);
        label->setAutoFillBackground(false);

        auto* on = new LoadButton(QStringLiteral("1"), this);
        on->setObjectName(QStringLiteral("Command1_%1").arg(k));
        on->setGeometry(twipsRect(left, OnTop[block], 495, 375));
        on->setFont(font);
        on->setAutoDefault(false);
        on->setAccessibleName(output + QStringLiteral(" on"));
        connect(on, &QPushButton::clicked, this, [this, k] { Q_EMIT switchRequested(k, true); });
        m_onButtons.at(k) = on;

        auto* off = new LoadButton(QStringLiteral("0"), this);
        off->setObjectName(QStringLiteral("Command2_%1").arg(k));
        off->setGeometry(twipsRect(left, OffTop[block], 495, 375));
        off->setFont(font);
        off->setAutoDefault(false);
        off->setAccessibleName(output + QStringLiteral(" off"));
        connect(off, &QPushButton::clicked, this, [this, k] { Q_EMIT switchRequested(k, false); });
        m_offButtons.at(k) = off;

        // The caption lies on its indicator.
        label->raise();
        m_captions.at(k) = label;
    }
}

void LoadPanel::setLoadName(int load, const QString& name) {
    // The accessible names stay the labels ("B5 on"): a screen reader says
    // the name as the description after them (the indicator's with its state,
    // "Lamp, on").
    for (QWidget* w :
         {static_cast<QWidget*>(m_indicators.at(load)), static_cast<QWidget*>(m_onButtons.at(load)),
          static_cast<QWidget*>(m_offButtons.at(load))}) {
        w->setToolTip(name);
        w->setAccessibleDescription(name);
    }
}

QList<QWidget*> LoadPanel::tabOrder() const {
    // Load 0's pair comes first, then the other on buttons, then the other off buttons; the caller
    // has to apply the order.
    QList<QWidget*> order{m_onButtons[0], m_offButtons[0]};
    for (int k = 1; k < LoadCount; ++k) order << m_onButtons.at(k);
    for (int k = 1; k < LoadCount; ++k) order << m_offButtons.at(k);
    return order;
}

// Emits nothing, so painting cannot ask for a switch; a load outside the array makes at() throw.
void LoadPanel::paint(int load, bool on) { m_indicators.at(load)->setFillColor(on ? On : Off); }

void LoadPanel::paintAllOff() {
    for (int k = 0; k < LoadCount; ++k) paint(k, false);
}

}  // namespace quindrel
