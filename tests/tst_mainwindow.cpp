// The main window's layout, texts, colours, fonts, menus and keyboard order.
#include "controller/console.h"
#include "look/face.h"
#include "look/fonts.h"
#include "look/screenplace.h"
#include "support/commonest.h"
#include "support/fakeserialdevice.h"
#include "support/recordingsink.h"
#include "support/windowrig.h"
#include "window/form1.h"
#include "window/indicator.h"
#include "window/loadpanel.h"
#include "window/receivelog.h"
#include "window/settingspage.h"
#include "window/tabcontrol.h"
#include "window/terminalpage.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTest>

#include <memory>

using namespace quindrel;

namespace {

// Gives a widget's place in the coordinates of the central widget, so the menu bar's height does
// not enter into it. mapTo needs the central widget to be an ancestor of w: the menu bar itself,
// for one, can't be measured this way.
QRect inClient(const Form1& form, const QWidget* w) {
    return QRect(w->mapTo(form.centralWidget(), QPoint(0, 0)), w->size());
}
// The same against the whole tab control, tab row included. A page's contents therefore start well
// below 0: Frame1 is expected at y 36, not at the top of its page.
QRect inTabs(const Form1& form, const QWidget* w) {
    return QRect(w->mapTo(form.tabs(), QPoint(0, 0)), w->size());
}

// A dark palette as a desktop's dark theme gives it to the Fusion style.
QPalette darkPalette() {
    // setColor without a colour group sets the role for the active, inactive and disabled groups
    // alike. Roles not named here keep what a default QPalette has.
    QPalette p;
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(35, 35, 35));
    p.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(53, 53, 53));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    return p;
}

// Whether a caption drawn in `ink` inside `area` of the picture stands on
// the face colour: the commonest colour there is within a shade of it, and
// some of the pixels are the ink.
bool standsOnFace(const QImage& picture, const QRect& area, const QColor& ink, QString* why) {
    // Two independent findings are gathered from the same area: how many pixels are near the ink,
    // and which colour is the commonest. The area is read as pixels of the picture, so it has to
    // lie inside it and be given in the picture's own coordinates.
    int inked = 0;
    // Both bounds are inclusive because QRect's bottom() and right() name the last row and column:
    // an area 10 high from 5 has its bottom at 14.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            // The three channel differences are added up, so smoothed glyph edges count only while
            // they are close to the ink. For blue ink (0,0,255), a pixel (20,20,240) is 55 away
            // and counts; (30,30,240) is 75 away and does not.
            if (qAbs(c.red() - ink.red()) + qAbs(c.green() - ink.green()) +
                    qAbs(c.blue() - ink.blue()) <
                60)
                ++inked;
        }
    // The commonest colour is taken as the ground, which holds as long as the caption's strokes
    // cover less of the area than what lies behind them. Here each channel is judged by itself,
    // unlike the summed distance for the ink: with a face channel of 192, a ground of 176 to 208
    // would pass.
    const QColor ground(quindrel::test::commonestColour(picture, area)), face = faceColour();
    const bool onFace = qAbs(ground.red() - face.red()) <= 16 &&
                        qAbs(ground.green() - face.green()) <= 16 &&
                        qAbs(ground.blue() - face.blue()) <= 16;
    *why = QStringLiteral(": ground %1, %2 pixels of ink").arg(ground.name()).arg(inked);
    // Both halves are needed: an area where the caption was not drawn at all can have the right
    // ground, and only the ink count tells it apart. The text in why is written on success too,
    // and replaced at each call, so one string can serve several checks.
    return onFace && inked > 0;
}

}  // namespace

// Checks the real window by building it anew for each test function and each data row: QTest calls
// init, the test, then cleanup. Tests may therefore click, type and change pages freely without
// affecting the next one. By the time a test body runs, the window in m_rig is already shown and
// active, so a test that needs another starting state, such as other fonts or no activation,
// builds a second rig of its own.
class MainWindowTest : public QObject {
    Q_OBJECT
private:
    // Owns the window under test. It is filled by init and emptied by cleanup, so pointers taken
    // from the form must not outlive the test function.
    std::unique_ptr<quindrel::test::FakeWindowRig> m_rig;

private Q_SLOTS:
    // Runs once before the first init, so that the substitutions are in place when the first
    // window resolves its fonts. statusBoxes relies on this when it expects MS Sans Serif to come
    // out as Liberation Sans.
    void initTestCase() { installFontSubstitutions(); }
    void init() {
        m_rig = std::make_unique<quindrel::test::FakeWindowRig>();
        // A failure here makes QTest skip the test function, so the tests can take an active
        // window for granted.
        QVERIFY(quindrel::test::showActive(*m_rig->form));
    }
    // QTest calls this also when a check has failed and left the test early, so the window never
    // stays on beside the next one.
    void cleanup() { m_rig.reset(); }

    void windowFrameAndPlace() {
        QCOMPARE(m_rig->form->windowTitle(), QStringLiteral("Quindrel 1.0"));
        QCOMPARE(m_rig->form->centralWidget()->size(), QSize(465, 377));
        // The place compared is that of the client area on the screen, not of the frame: title bar
        // and menu bar lie above y 189.
        QCOMPARE(m_rig->form->centralWidget()->mapToGlobal(QPoint(0, 0)), QPoint(308, 189));
        QVERIFY(m_rig->form->centralWidget()->geometry().top() >= m_rig->form->menuBar()->height());
        const Qt::WindowFlags flags = m_rig->form->windowFlags();
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        // Equal minimum and maximum sizes are what keep the window from being resized; the missing
        // minimize and maximize buttons alone would still leave its borders free to drag.
        QCOMPARE(m_rig->form->minimumSize(), m_rig->form->maximumSize());
    }

    void controlGeometry_data() {
        QTest::addColumn<QString>("name");
        // Chooses the origin for the row's rectangle: the tab control when true, the central
        // widget when false. Frame1 at (8,36) on the tab control, which itself stands at (4,8), is
        // thus at (12,44) in the client area.
        QTest::addColumn<bool>("onTabs");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("SSTab1") << "SSTab1" << false << QRect(4, 8, 457, 337);
        QTest::newRow("Text2") << "Text2" << false << QRect(4, 352, 153, 22);
        QTest::newRow("Text3") << "Text3" << false << QRect(160, 352, 301, 22);
        QTest::newRow("Frame1") << "Frame1" << true << QRect(8, 36, 441, 293);
        QTest::newRow("Frame2") << "Frame2" << true << QRect(8, 36, 442, 53);
        QTest::newRow("Text5") << "Text5" << true << QRect(8, 96, 441, 229);
        QTest::newRow("Frame3") << "Frame3" << true << QRect(8, 36, 442, 209);
        QTest::newRow("Frame6") << "Frame6" << true << QRect(8, 252, 441, 77);
    }
    void controlGeometry() {
        QFETCH(QString, name);
        QFETCH(bool, onTabs);
        QFETCH(QRect, rect);
        auto* w = m_rig->form->findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        // Pages that are not in front are laid out when shown.
        for (int page = 0; page < 3; ++page) {
            m_rig->form->tabs()->setCurrentIndex(page);
            // isVisible is true only when all the ancestors are shown as well, so the loop finds
            // the page that holds the widget without being told. Widgets outside the pages are
            // visible at once and end it at page 0.
            if (w->isVisible()) break;
        }
        QCOMPARE(onTabs ? inTabs(*m_rig->form, w) : inClient(*m_rig->form, w), rect);
    }

    void controlsInFrames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("Label2") << "Label2" << QRect(12, 24, 73, 19);
        QTest::newRow("Text1") << "Text1" << QRect(88, 20, 217, 22);
        QTest::newRow("Label1_0") << "Label1_0" << QRect(12, 36, 88, 22);
        QTest::newRow("Label1_4") << "Label1_4" << QRect(12, 68, 101, 22);
        QTest::newRow("Label1_3") << "Label1_3" << QRect(12, 100, 94, 22);
        QTest::newRow("Label1_2") << "Label1_2" << QRect(16, 132, 91, 22);
        QTest::newRow("Label1_1") << "Label1_1" << QRect(16, 164, 91, 22);
        QTest::newRow("Combo2") << "Combo2" << QRect(108, 32, 106, 21);
        QTest::newRow("Combo1") << "Combo1" << QRect(108, 64, 106, 21);
        QTest::newRow("Combo5") << "Combo5" << QRect(108, 96, 106, 21);
        QTest::newRow("Combo3") << "Combo3" << QRect(108, 128, 106, 21);
        QTest::newRow("Combo4") << "Combo4" << QRect(108, 160, 106, 21);
        QTest::newRow("Label1_5") << "Label1_5" << QRect(8, 32, 77, 22);
        QTest::newRow("Text4") << "Text4" << QRect(84, 28, 53, 25);
    }
    void controlsInFrames() {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        auto* w = m_rig->form->findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        // geometry() is relative to the widget's direct parent, so a control placed under another
        // parent needs new numbers in the table even if it looks unmoved on the screen.
        QCOMPARE(w->geometry(), rect);
    }

    void statusBoxes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("Text2") << "Text2"
                               << " Comm1 : Disconnected";
        // The start-up replaces the design text with the fields' summary.
        QTest::newRow("Text3") << "Text3"
                               << " Setting Comm1  : 1200,N,8,1";
    }
    void statusBoxes() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        auto* box = m_rig->form->findChild<QLineEdit*>(name);
        QVERIFY(box);
        QCOMPARE(box->text(), text);
        QVERIFY(box->isReadOnly());
        // Read-only does not take a box out of the tab order: keyboardOrder starts with these two.
        QVERIFY(box->focusPolicy() & Qt::TabFocus);
        QCOMPARE(box->palette().color(QPalette::Base), QColor(192, 192, 192));
        QCOMPARE(box->palette().color(QPalette::Text), QColor(192, 0, 0));
        QCOMPARE(box->font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(box->font().pointSizeF(), 8.25);
        QCOMPARE(box->font().weight(), QFont::Bold);
        // font() above returns the family that was asked for, QFontInfo the one actually found.
        // Both are checked because the name must stay while the substitution supplies the glyphs;
        // the test needs Liberation Sans installed.
        QCOMPARE(QFontInfo(box->font()).family(), QStringLiteral("Liberation Sans"));
        // The longest text each box shows fits without clipping.
        const QString longest = name == QLatin1String("Text2")
                                    ? QStringLiteral(" Comm4 : Disconnected")
                                    : QStringLiteral(" Setting Comm4  : 115200,N,8,1.5");
        // With the widths from controlGeometry, 153 and 301, the text has to measure less than 147
        // in Text2 and less than 295 in Text3.
        QVERIFY(QFontMetrics(box->font()).horizontalAdvance(longest) < box->width() - 6);
    }

    // Every caption in the label font fits its box.
    void labelsFit() {
        // Measured from font metrics and not from a picture, so labels on pages that are not in
        // front are covered without showing them.
        for (auto* label : m_rig->form->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue;
            const QFontMetrics fm(label->font());
            QVERIFY2(fm.horizontalAdvance(label->text()) <= label->width(),
                     qPrintable(label->objectName()));
            QVERIFY2(fm.height() <= label->height(), qPrintable(label->objectName()));
        }
        for (auto* frame : m_rig->form->findChildren<QGroupBox*>()) {
            const QFontMetrics fm(frame->font());
            QVERIFY(fm.horizontalAdvance(frame->title()) < frame->width());
        }
    }

    void framesAndLabelsLook() {
        auto* frame2 = m_rig->form->findChild<QGroupBox*>(QStringLiteral("Frame2"));
        QCOMPARE(frame2->title(), QStringLiteral("RS232 Tx"));
        QCOMPARE(frame2->font().weight(), QFont::Bold);
        auto* label2 = m_rig->form->findChild<QLabel*>(QStringLiteral("Label2"));
        QCOMPARE(label2->text(), QStringLiteral("Command :"));
        QCOMPARE(label2->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        auto* frame3 = m_rig->form->settingsPage()->usartFrame();
        QCOMPARE(frame3->title(), QStringLiteral("USART Setting"));
        QCOMPARE(frame3->palette().color(QPalette::WindowText), QColor(0, 0, 0));
        QCOMPARE(m_rig->form->settingsPage()->delayFrame()->title(), QStringLiteral("Delay"));
        // Compared character by character, so the padding before the colons, the space after the
        // first one and the spelling are all part of what is expected. The order is that of
        // caption(i).
        const QStringList captions{
            "Port              : ", "Stop Bit         :", "Format           :",
            "HandShaking :",        "Boud-Rate     :",    "Delay Time :"};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(m_rig->form->settingsPage()->caption(i)->text(), captions.at(i));
        for (QComboBox* field : m_rig->form->findChildren<QComboBox*>()) {
            QVERIFY(field->isEditable());
            // The fields start without list entries, so nothing here may count on an item being
            // selected; the text in the edit line is the field's value.
            QCOMPARE(field->count(), 0);
            QVERIFY(field->font().weight() != QFont::Bold);
        }
        QCOMPARE(m_rig->form->settingsPage()->delayField()->text(), QStringLiteral("Text4"));
        QVERIFY(m_rig->form->terminalPage()->commandBox()->text().isEmpty());
        QVERIFY(m_rig->form->terminalPage()->receiveLog()->isEmpty());
    }

    // A window stays where the layout puts it unless part of it would be off
    // the screen; then it moves just enough.
    void keptOnScreen_data() {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QPoint>("to");
        // keptOnScreen below repeats this rectangle as its own argument, so a change of size has
        // to be made in both places.
        const QRect screen(0, 0, 640, 512);
        // The frame ends at 608 across and 489 down, inside 640 by 512, so its place is returned
        // as it was. In the next row 308 + 465 = 773 and 189 + 400 = 589 run over, which moves it
        // back to (175,112).
        QTest::newRow("fits") << QRect(308, 189, 300, 300) << QPoint(308, 189);
        QTest::newRow("off the right and the bottom")
            << QRect(308, 189, 465, 400) << QPoint(640 - 465, 512 - 400);
        QTest::newRow("off the left and the top") << QRect(-20, -5, 100, 100) << QPoint(0, 0);
        // At 900 by 900 no place fits. Aligning the right and bottom edges would give negative
        // coordinates, so the top left corner takes precedence and the frame lands at the screen's
        // origin.
        QTest::newRow("larger than the screen") << QRect(100, 100, 900, 900) << QPoint(0, 0);
    }
    void keptOnScreen() {
        QFETCH(QRect, frame);
        QFETCH(QPoint, to);
        // The qualified name is needed: inside the class the plain name finds this test slot and
        // hides the free function.
        QCOMPARE(quindrel::keptOnScreen(frame, QRect(0, 0, 640, 512)), to);
    }

    // The labels' texts stand at the top left of their boxes; the fields take
    // any length of text; a caption too wide for its tab ends in "…".
    void detailsAnOperatorMeets() {
        Form1& form = *m_rig->form;
        for (int i = 0; i < 6; ++i)
            QCOMPARE(form.settingsPage()->caption(i)->alignment(), Qt::AlignLeft | Qt::AlignTop);
        QCOMPARE(form.terminalPage()->commandCaption()->alignment(), Qt::AlignLeft | Qt::AlignTop);
        // QLineEdit holds 32767 characters unless its maximum is raised, and cuts longer text
        // silently. 40000 is above that, so a field left at the default returns a shorter text and
        // fails.
        const QString longText(40000, QLatin1Char('x'));
        QLineEdit* command = form.terminalPage()->commandBox();
        command->setText(longText);
        QCOMPARE(command->text(), longText);
        // The limit of an editable combo box is that of its inner line edit, which is why it is
        // tried apart from the plain fields.
        form.settingsPage()->baudField()->setEditText(longText);
        QCOMPARE(form.settingsPage()->lineFields().baud, longText);
        form.settingsPage()->delayField()->setText(longText);
        QCOMPARE(form.settingsPage()->delayText(), longText);
        QCOMPARE(form.tabs()->tabBar()->elideMode(), Qt::ElideRight);
    }

    void lineUnderTheMenuBar() {
        QFrame* line = m_rig->form->menuRule();
        const QRect r = inClient(*m_rig->form, line);
        QCOMPARE(r.top(), 0);
        QCOMPARE(r.height(), 1);
        QVERIFY(r.left() <= 0);
        // right() is the last column covered, left + width - 1, so a line over the whole client
        // area of 465 ends at 464.
        QVERIFY(r.right() >= 464);
    }

    void menus() {
        // The menus are flattened into one list, each top entry followed by its items, with "-"
        // for a separator. One comparison then covers texts, order and grouping together.
        QStringList seen;
        for (QAction* top : m_rig->form->menuBar()->actions()) {
            seen << top->text();
            for (QAction* item : top->menu()->actions()) {
                seen << (item->isSeparator() ? QStringLiteral("-") : item->text());
                QVERIFY(item->isEnabled());
                QVERIFY(item->shortcut().isEmpty());
                QVERIFY(!item->isCheckable());
            }
        }
        // Ampersands mark the mnemonic letters and are part of the text, as is the trailing space
        // of the clear entry.
        const QStringList expected{
            "&File",         "&Exit", "&Setting",         "&Connect", "&Disconnect", "-",
            "&Turn OFF All", "-",     "C&lear Log Text ", "&Help",    "&About"};
        QCOMPARE(seen, expected);
        // These are the names that action() looks up, separate from the captions shown; a null
        // result fails with the name as its message.
        for (const char* name : {"Exit", "Connect", "Disconnect", "TurnOFF", "Clear", "About"})
            QVERIFY2(m_rig->form->action(name), name);
    }

    void tabs() {
        TabControl* tabs = m_rig->form->tabs();
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Control Pannel"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Commands"));
        QCOMPARE(tabs->tabText(2), QStringLiteral("Setting"));
        QCOMPARE(tabs->currentIndex(), 0);
        for (int i = 0; i < 3; ++i) {
            // The division is between integers: a control 457 wide gives tabs of 114, so the three
            // take 342 and leave the rest of the row free.
            QCOMPARE(tabs->tabBar()->tabRect(i).width(), tabs->width() / 4);
            QCOMPARE(tabs->tabBar()->tabTextColor(i), QColor(0, 0, 255));
        }
        // Only the page in front is visible.
        QVERIFY(m_rig->form->loadPanel()->isVisible());
        QVERIFY(!m_rig->form->terminalPage()->commandBox()->isVisible());
        QVERIFY(!m_rig->form->settingsPage()->baudField()->isVisible());
    }

    void keyboardOrder() {
        QStringList expected{"Text2", "Text3", "SSTab1"};
        // The two buttons with index 0 come first as a pair; after them all the remaining Command1
        // buttons precede the remaining Command2 ones. With the three stops before and the eight
        // after, the list has 43 names.
        expected << "Command1_0"
                 << "Command2_0";
        for (int k = 1; k < 16; ++k) expected << QStringLiteral("Command1_%1").arg(k);
        for (int k = 1; k < 16; ++k) expected << QStringLiteral("Command2_%1").arg(k);
        expected << "Combo5"
                 << "Combo4"
                 << "Combo3"
                 << "Combo2"
                 << "Combo1"
                 << "Text4"
                 << "Text1"
                 << "Text5";
        // The tab control takes the focus on its tab row; the row's scroll
        // buttons and the widgets' inner parts are no stops of their own.
        QWidget* tabRow = m_rig->form->tabs()->tabBar();
        // Returns the name of a tab stop, or an empty string for a widget to pass over: one that
        // does not take Tab, one that hands its focus to a proxy, or a child of the tab row. The
        // tab row is tested first because it stands for the whole control under the control's
        // name.
        auto stopName = [&](QWidget* w) -> QString {
            if (w == tabRow) return QStringLiteral("SSTab1");
            if (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy()) return {};
            if (w->parentWidget() == tabRow) return {};
            return w->objectName();
        };
        QStringList chain;
        QWidget* w = m_rig->form->connectionStatus();
        // The focus chain is a ring through all the window's widgets, also hidden ones and those
        // that take no focus. The walk stops at the expected number of names; were a stop missing,
        // it would come round to the first name again and the lists would differ. The bound of 500
        // ends it when too few names turn up at all.
        for (int steps = 0; chain.size() < expected.size() && steps < 500; ++steps) {
            if (const QString name = stopName(w); !name.isEmpty()) chain << name;
            w = w->nextInFocusChain();
        }
        QCOMPARE(chain, expected);
        for (auto* label : m_rig->form->findChildren<QLabel*>())
            QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    }

    // The first activation paints every indicator black and fills the
    // digits; a later activation changes nothing.
    void firstActivationOnly() {
        // The activation meant here is the one init waited for, so black is expected on all
        // indicators, including those whose design colour is another.
        for (int k = 0; k < LoadCount; ++k)
            QCOMPARE(m_rig->form->loadPanel()->indicator(k)->fillColor(), QColor(Qt::black));
        QCOMPARE(m_rig->form->console().digitTable().digit(15), QStringLiteral("F"));
        QVERIFY(m_rig->form->tabs()->hasFocus());
        // Leaves two traces that a repeated first activation would wipe out: an indicator that is
        // no longer black, and the focus away from the tabs.
        m_rig->form->loadPanel()->onButton(2)->click();
        m_rig->form->loadPanel()->offButton(9)->setFocus();
        QWidget other;
        other.show();
        other.activateWindow();
        // Activation comes from the window system through the event loop. Without waiting, the
        // form might never lose it, and the return below would prove nothing.
        QVERIFY(QTest::qWaitForWindowActive(&other));
        m_rig->form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_rig->form.get()));
        QCOMPARE(m_rig->form->loadPanel()->indicator(2)->fillColor(), QColor(Qt::red));
        QCOMPARE(QApplication::focusWidget(), m_rig->form->loadPanel()->offButton(9));
    }

    // The desktop's font and palette, as its platform theme gives them to
    // every Qt program: the window's texts are all shown whole, and the
    // captions in fixed colours stand on the face colour.
    void underOtherDesktops_data() {
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("dark");
        QTest::newRow("10 pt") << 10 << false;
        QTest::newRow("14 pt") << 14 << false;
        QTest::newRow("14 pt, dark") << 14 << true;
    }
    void underOtherDesktops() {
        QFETCH(int, points);
        QFETCH(bool, dark);
        // Font and palette belong to the whole application, so copies are kept to be put back at
        // the end. The new ones are set before the rig is built, so that its window is constructed
        // under them as on such a desktop.
        const QFont oldFont = QApplication::font();
        const QPalette oldPalette = QApplication::palette();
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), points));
        if (dark) QApplication::setPalette(darkPalette());
        quindrel::test::FakeWindowRig rig;
        QVERIFY(quindrel::test::showActive(*rig.form));
        Form1& form = *rig.form;
        QCOMPARE(form.menuBar()->font().pointSize(), points);  // the desktop's font took

        // Every tab caption whole in its quarter of the row.
        QTabBar* tabs = form.tabs()->tabBar();
        // The style's own padding around a tab's caption. It has to be added to the text's width,
        // or a caption that just fits the tab would still be drawn shortened.
        const int hspace = tabs->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, tabs);
        const QFontMetrics tabFont(tabs->font());
        for (int i = 0; i < tabs->count(); ++i) {
            const QRect place = tabs->tabRect(i);
            QVERIFY2(tabFont.horizontalAdvance(tabs->tabText(i)) + hspace <= place.width(),
                     qPrintable(tabs->tabText(i)));
            QVERIFY(tabFont.height() <= place.height());
        }
        // Every text box's text within its height.
        QList<QLineEdit*> boxes{form.terminalPage()->commandBox(),
                                form.settingsPage()->delayField()};
        // An editable combo box draws its text in an inner line edit, so that is the box to
        // measure.
        for (QComboBox* field : form.findChildren<QComboBox*>()) boxes << field->lineEdit();
        for (QLineEdit* box : boxes) {
            // The option is filled by hand because QLineEdit's own initStyleOption is protected.
            // The frame width matters: the style takes it off the box's rectangle to find the room
            // left for text.
            QStyleOptionFrame option;
            option.initFrom(box);
            option.rect = box->rect();
            option.lineWidth =
                box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
            const QRect text =
                box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
            // The parent's name is added so that a combo box's inner edit can be told apart in the
            // message.
            QVERIFY2(QFontMetrics(box->font()).height() <= text.height(),
                     qPrintable(box->objectName() + box->parentWidget()->objectName()));
        }

        // The fixed-colour captions on the face colour, as drawn.
        const auto titleOf = [](QGroupBox* frame) {
            // Asks the style where it puts the title. The text must be in the option, as the
            // label's width follows from it. The result is in the frame's coordinates, so callers
            // map it to the form before looking at the picture.
            QStyleOptionGroupBox option;
            option.initFrom(frame);
            option.text = frame->title();
            option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            return frame->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                  QStyle::SC_GroupBoxLabel, frame);
        };
        for (int page = 0; page < 3; ++page) {
            form.tabs()->setCurrentIndex(page);
            // Lets the pending layout and paint events of the new page run before the picture is
            // taken.
            QCoreApplication::processEvents();
            // The picture covers the whole form with its menu bar, hence the mapping of each area
            // to the form and not to the central widget.
            const QImage now = form.grab().toImage();
            QString why;
            QVERIFY2(standsOnFace(now,
                                  QRect(tabs->mapTo(&form, tabs->tabRect(page).topLeft()),
                                        tabs->tabRect(page).size()),
                                  QColor(0, 0, 255), &why),
                     qPrintable(QStringLiteral("tab %1").arg(page) + why));
        }
        form.tabs()->setCurrentIndex(1);
        QCoreApplication::processEvents();
        const QImage commands = form.grab().toImage();
        QGroupBox* tx = form.terminalPage()->txFrame();
        QLabel* caption = form.terminalPage()->commandCaption();
        QString why;
        QVERIFY2(standsOnFace(commands,
                              QRect(tx->mapTo(&form, titleOf(tx).topLeft()), titleOf(tx).size()),
                              QColor(0, 0, 0), &why),
                 qPrintable("RS232 Tx" + why));
        QVERIFY2(standsOnFace(commands, QRect(caption->mapTo(&form, QPoint()), caption->size()),
                              QColor(255, 0, 0), &why),
                 qPrintable("Command :" + why));
        form.tabs()->setCurrentIndex(2);
        QCoreApplication::processEvents();
        QGroupBox* usart = form.settingsPage()->usartFrame();
        QVERIFY2(standsOnFace(
                     form.grab().toImage(),
                     QRect(usart->mapTo(&form, titleOf(usart).topLeft()), titleOf(usart).size()),
                     QColor(0, 0, 0), &why),
                 qPrintable("USART Setting" + why));

        // Closed before the old font and palette return, which the windows built by later init
        // calls then start from.
        rig.form->close();
        QApplication::setFont(oldFont);
        QApplication::setPalette(oldPalette);
    }

    // Before the first activation an indicator shows its design colour.
    void designColoursBeforeActivation() {
        // This rig is deliberately not passed to showActive. The window in m_rig has already been
        // activated by init and its indicators are black by now, so only a second, never activated
        // one still has the design colours.
        quindrel::test::FakeWindowRig rig;
        Form1& fresh = *rig.form;
        QCOMPARE(fresh.loadPanel()->indicator(0)->fillColor(), QColor(Qt::black));
        QCOMPARE(fresh.loadPanel()->indicator(1)->fillColor(), QColor(Qt::red));
        for (int k = 2; k < LoadCount; ++k)
            QCOMPARE(fresh.loadPanel()->indicator(k)->fillColor(), QColor(Qt::green));
    }
};

// Widgets need a QApplication, which this main creates; the GUILESS variant would give only a
// QCoreApplication.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
