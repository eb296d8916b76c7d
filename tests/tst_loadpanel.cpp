// The load panel: what each button puts on the line, Turn OFF All, the
// indicators following the table, and the panel's layout.
#include "controller/console.h"
#include "core/loadnames.h"
#include "core/names.h"
#include "support/windowrig.h"
#include "window/accessibility.h"
#include "window/tabcontrol.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>

using namespace quindrel;
using quindrel::test::WindowRig;

namespace {

// Builds the expected frame with the program's own table and frame functions. The digit table has
// to be filled before loadFrame uses it.
QString frameWithOnly(int load) {
    LoadTable loads;
    loads.set(load, true);
    DigitTable digits;
    digits.fill();
    return loadFrame(loads, digits);
}

// Indicator k is red exactly when entry k is 1, black otherwise.
bool panelShowsTable(const WindowRig& rig) {
    // Reads the console's table itself instead of tracking the clicks, so it holds after any
    // sequence of actions, commands included.
    const LoadTable& loads = rig.form->console().loadTable();
    for (int k = 0; k < LoadCount; ++k) {
        const QColor want = loads.entry(k) ? QColor(255, 0, 0) : QColor(0, 0, 0);
        if (rig.panel().indicator(k)->fillColor() != want) return false;
    }
    return true;
}

}  // namespace

// Each test builds its own WindowRig, so no table or port state carries over between rows. The
// tests act on the form's buttons and commands, then compare what reached the board with what the
// panel and the table show.
class LoadPanelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // On, on again, off, off again: four frames back to back, each sent even
    // when the table did not change.
    void eachButtonSendsItsFrame_data() {
        QTest::addColumn<int>("load");
        QTest::addColumn<QByteArray>("frame");
        // The first two hex digits carry loads 0 to 7 and the last two loads 8 to 15. Load 0 is
        // therefore T0100 and load 8 T0001; load 10 is bit 2 of the second pair, T0004.
        const char* frames[] = {"T0100", "T0200", "T0400", "T0800", "T1000", "T2000",
                                "T4000", "T8000", "T0001", "T0002", "T0004", "T0008",
                                "T0010", "T0020", "T0040", "T0080"};
        for (int k = 0; k < LoadCount; ++k)
            QTest::addRow("load %d", k) << k << QByteArray(frames[k]);
    }
    void eachButtonSendsItsFrame() {
        QFETCH(int, load);
        QFETCH(QByteArray, frame);
        // Checks the frame function against the literal first, so that a wrong frame is told apart
        // from a wrong button.
        QCOMPARE(frameWithOnly(load).toLatin1(), frame);
        WindowRig rig;
        QVERIFY(rig.ok);
        rig.trigger("Connect");
        // Connect sends the table by itself, here with all loads off. That frame is read away so
        // that the bytes after it come from the clicks.
        QCOMPARE(rig.board.readWire(5), QByteArray("T0000"));
        rig.panel().onButton(load)->click();
        QCOMPARE(rig.panel().indicator(load)->fillColor(), QColor(255, 0, 0));
        rig.panel().onButton(load)->click();
        rig.panel().offButton(load)->click();
        QCOMPARE(rig.panel().indicator(load)->fillColor(), QColor(0, 0, 0));
        rig.panel().offButton(load)->click();
        // Four clicks make four frames of five bytes, 20 in all. For load 0 that is
        // T0100T0100T0000T0000.
        QCOMPARE(rig.board.readWire(20), frame + frame + "T0000T0000");
        QVERIFY(panelShowsTable(rig));
        QVERIFY(rig.sink.shown.isEmpty());
    }

    void framesStandBackToBack() {
        WindowRig rig;
        QVERIFY(rig.ok);
        rig.trigger("Connect");
        QCOMPARE(rig.board.readWire(5), QByteArray("T0000"));
        rig.panel().onButton(0)->click();
        rig.panel().onButton(1)->click();
        // A frame carries the whole table and not just the change: with load 0 already on,
        // switching load 1 on sends 01 + 02 = 03.
        QCOMPARE(rig.board.readWire(10), QByteArray("T0100T0300"));
    }

    // With the port closed the clicks change the panel and the table only;
    // Connect then sends one frame that carries them all.
    void clicksWhileClosedAreSentAtConnect() {
        WindowRig rig;
        QVERIFY(rig.ok);
        rig.panel().onButton(0)->click();
        rig.panel().onButton(8)->click();
        rig.panel().onButton(3)->click();
        rig.panel().offButton(3)->click();
        QVERIFY(panelShowsTable(rig));
        QCOMPARE(rig.form->console().loadTable().entry(8), qint16(1));
        // None of the four clicks may have put a byte on the wire while the port is closed.
        QCOMPARE(rig.board.readWire(0, 100), QByteArray());
        QVERIFY(rig.sink.shown.isEmpty());
        rig.trigger("Connect");
        // Loads 0 and 8 are on, one in each pair of digits. Load 3 was switched on and off again
        // and leaves no trace.
        QCOMPARE(rig.board.readWire(5), QByteArray("T0101"));
    }

    void turnOffAllFromAnyPage_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("anyOn");
        // The command must work whichever tab is in front, and must send its frame even when there
        // is nothing to turn off.
        for (int page = 0; page < 3; ++page) {
            QTest::addRow("page %d, loads on", page) << page << true;
            QTest::addRow("page %d, all off already", page) << page << false;
        }
    }
    void turnOffAllFromAnyPage() {
        QFETCH(int, page);
        QFETCH(bool, anyOn);
        WindowRig rig;
        QVERIFY(rig.ok);
        rig.trigger("Connect");
        QByteArray expected = "T0000";
        if (anyOn) {
            rig.panel().onButton(2)->click();
            rig.panel().onButton(14)->click();
            // Load 2 gives 04 in the first pair. Load 14 is bit 6 of the second pair, 40, and load
            // 2 is still on, hence T0440.
            expected += "T0400T0440";
        }
        // Takes the frames of Connect and the clicks off the wire, so that the next five bytes can
        // only be the answer to TurnOFF.
        QCOMPARE(rig.board.readWire(expected.size()), expected);
        rig.form->tabs()->setCurrentIndex(page);
        rig.trigger("TurnOFF");
        // Exactly one frame: nothing else arrives.
        QCOMPARE(rig.board.readWire(5), QByteArray("T0000"));
        QCOMPARE(rig.board.readWire(0, 100), QByteArray());
        QVERIFY(rig.allIndicatorsBlack());
        QVERIFY(rig.form->console().loadTable().allOff());
        // Turning all loads off must not close the port.
        QVERIFY(rig.form->console().portOpen());
    }

    // Whatever the operator does, the indicators show the table.
    void indicatorsFollowTheTable() {
        WindowRig rig;
        QVERIFY(rig.ok);
        QVERIFY(panelShowsTable(rig));
        // The fixed seed gives the same sequence on each run, so a failing step number can be
        // reached again.
        QRandomGenerator random(2026);
        const char* commands[] = {"Connect", "Disconnect", "TurnOFF"};
        for (int step = 0; step < 300; ++step) {
            // Of the 40 values, 0 to 15 click an ON button, 16 to 31 an OFF button, 32 to 37
            // trigger a command, and 38 and 39 edit the stop bits. Each command comes up for two
            // values: 33 and 36 give Connect, 34 and 37 Disconnect, 32 and 35 TurnOFF.
            const int pick = int(random.bounded(40));
            if (pick < 16)
                rig.panel().onButton(pick)->click();
            else if (pick < 32)
                rig.panel().offButton(pick - 16)->click();
            else if (pick < 38)
                rig.trigger(commands[pick % 3]);
            else
                rig.form->settingsPage()->stopBitsField()->setEditText(
                    pick % 2 ? QStringLiteral("1") : QStringLiteral("2"));
            // Checked after each step, not just at the end, since a later click could hide an
            // indicator that had gone wrong.
            QVERIFY2(panelShowsTable(rig), qPrintable(QStringLiteral("step %1").arg(step)));
        }
    }

    // A load's name is the tooltip and the accessible description of its
    // indicator and buttons; the accessible names stay the labels.
    void namesAsTooltipsAndDescriptions() {
        // Done before any interface is asked for, because Qt keeps the interface it first makes
        // for a widget and hands out that one again.
        installAccessibility();
        WindowRig rig;
        QVERIFY(rig.ok);
        rig.form->setLoadNames(LoadNames::parse(u"B5 = Lamp\nD7 = Bench fan\n", nullptr));
        LoadPanel& panel = rig.panel();
        for (int k = 0; k < LoadCount; ++k) {
            // The thirteen loads and more without a name must show empty texts, so a name that
            // spills over to a neighbour is caught too.
            const QString name = k == 5    ? QStringLiteral("Lamp")
                                 : k == 15 ? QStringLiteral("Bench fan")
                                           : QString();
            // The casts give the list a single element type; an indicator and a button would
            // otherwise not fit in one initializer list.
            for (QWidget* w : {static_cast<QWidget*>(panel.indicator(k)),
                               static_cast<QWidget*>(panel.onButton(k)),
                               static_cast<QWidget*>(panel.offButton(k))}) {
                QCOMPARE(w->toolTip(), name);
                QCOMPARE(w->accessibleDescription(), name);
            }
            QCOMPARE(panel.onButton(k)->accessibleName(), loadName(k) + QStringLiteral(" on"));
        }
        QAccessibleInterface* b5 = QAccessible::queryAccessibleInterface(panel.indicator(5));
        QAccessibleInterface* b4 = QAccessible::queryAccessibleInterface(panel.indicator(4));
        QCOMPARE(b5->text(QAccessible::Name), QStringLiteral("B5"));
        // The indicator's interface adds its state to the widget's description, "Lamp" becoming
        // "Lamp, off". With no name the state stands alone, without a comma.
        QCOMPARE(b5->text(QAccessible::Description), QStringLiteral("Lamp, off"));
        QCOMPARE(b5->text(QAccessible::Value), QStringLiteral("off"));
        QCOMPARE(b4->text(QAccessible::Description), QStringLiteral("off"));
    }

    // An interlocked load says so after its name, and its buttons keep to
    // the group without a word: the other load goes off first, as the
    // operator sees.
    void interlockedButtons() {
        installAccessibility();
        WindowRig rig;
        QVERIFY(rig.ok);
        const LoadNames names = LoadNames::parse(
            u"B0 = Blind up\ninterlock = B0 B1\ninterlock = D0 D1 D2 wait 300\n", nullptr);
        // Names and groups are handed over in two calls: the whole names object to the form, the
        // groups to the console.
        rig.form->setLoadNames(names);
        rig.form->console().setInterlocks(names.interlocks());
        LoadPanel& panel = rig.panel();
        // The texts cover a load with name and group, one with a group only, one in the middle of
        // three, and one with neither. Partners are given by label even when they have a name, and
        // a load never lists itself.
        QCOMPARE(panel.onButton(0)->toolTip(), QStringLiteral("Blind up, interlocked with B1"));
        QCOMPARE(panel.offButton(1)->accessibleDescription(),
                 QStringLiteral("interlocked with B0"));
        QCOMPARE(panel.indicator(9)->toolTip(), QStringLiteral("interlocked with D0 and D2"));
        QCOMPARE(panel.indicator(2)->toolTip(), QString());
        QCOMPARE(QAccessible::queryAccessibleInterface(panel.indicator(0))
                     ->text(QAccessible::Description),
                 QStringLiteral("Blind up, interlocked with B1, off"));

        rig.trigger("Connect");
        QCOMPARE(rig.board.readWire(5), QByteArray("T0000"));
        panel.onButton(0)->click();
        panel.onButton(1)->click();
        // The second click sends two frames: T0000 takes B0 off before T0200 puts B1 on. Without
        // the group it would have been the single frame T0300, with both loads on at once.
        QCOMPARE(rig.board.readWire(15), QByteArray("T0100T0000T0200"));
        QVERIFY(panelShowsTable(rig));
        QVERIFY(rig.sink.shown.isEmpty() && rig.sink.warnings.isEmpty());
    }

    // Places in pixels within Frame1, from the layout's twips at 15 to the pixel.
    void layout_data() {
        QTest::addColumn<int>("load");
        QTest::addColumn<int>("left");
        QTest::addColumn<QString>("caption");
        // The columns are 52 pixels apart, 20 + 7 * 52 = 384, except for load 15, which stands at
        // 388. That is why the places are listed and not computed.
        const int lefts[16] = {20, 72, 124, 176, 228, 280, 332, 384,
                               20, 72, 124, 176, 228, 280, 332, 388};
        for (int k = 0; k < LoadCount; ++k)
            QTest::addRow("load %d", k)
                << k << lefts[k] << QStringLiteral("%1%2").arg(k < 8 ? 'B' : 'D').arg(k % 8);
    }
    void layout() {
        QFETCH(int, load);
        QFETCH(int, left);
        QFETCH(QString, caption);
        WindowRig rig;
        const bool lower = load >= 8;
        LoadPanel& panel = rig.panel();
        // The lower row repeats the upper one 136 pixels further down, 32 becoming 168. The
        // caption is 17 wide in an indicator of 33, so the offset of 8 centres it.
        QCOMPARE(panel.indicator(load)->geometry(), QRect(left, lower ? 168 : 32, 33, 33));
        QCOMPARE(panel.caption(load)->geometry(), QRect(left + 8, lower ? 176 : 40, 17, 17));
        QCOMPARE(panel.onButton(load)->geometry(), QRect(left, lower ? 216 : 80, 33, 25));
        QCOMPARE(panel.offButton(load)->geometry(), QRect(left, lower ? 248 : 112, 33, 25));

        QLabel* label = panel.caption(load);
        QCOMPARE(label->text(), caption);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(255, 255, 255));
        // A filled background would cover the indicator's colour behind the letters.
        QVERIFY(!label->autoFillBackground());
        // The caption is drawn over its indicator and lets clicks through.
        QVERIFY(label->testAttribute(Qt::WA_TransparentForMouseEvents));
        // Qt draws sibling widgets in the order of the child list, so the caption has to come
        // after its indicator to lie on top.
        QVERIFY(panel.children().indexOf(label) > panel.children().indexOf(panel.indicator(load)));
        // childAt passes over widgets that are transparent for the mouse, so the caption's own
        // centre must yield the indicator.
        QCOMPARE(panel.childAt(label->geometry().center()), panel.indicator(load));
        for (QWidget* w :
             {static_cast<QWidget*>(label), static_cast<QWidget*>(panel.onButton(load)),
              static_cast<QWidget*>(panel.offButton(load))}) {
            // family() gives the name that was asked for, not the font found for it, so this holds
            // on systems that lack the font.
            QCOMPARE(w->font().family(), QStringLiteral("MS Sans Serif"));
            QCOMPARE(w->font().pointSizeF(), 8.25);
            QCOMPARE(w->font().weight(), QFont::Bold);
        }
        QCOMPARE(panel.onButton(load)->text(), QStringLiteral("1"));
        QCOMPARE(panel.offButton(load)->text(), QStringLiteral("0"));
        QVERIFY(panel.title().isEmpty());
    }
};

QTEST_MAIN(LoadPanelTest)
#include "tst_loadpanel.moc"
