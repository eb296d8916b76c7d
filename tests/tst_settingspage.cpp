// The line settings page: the settings and summary texts, the field
// reactions and the Delay field.
#include "controller/console.h"
#include "controller/linesettings.h"
#include "core/names.h"
#include "support/delaytexts.h"
#include "support/windowrig.h"
#include "window/tabcontrol.h"

#include <QComboBox>
#include <QPushButton>

using namespace quindrel;
using quindrel::test::addDelayTextRows;
using quindrel::test::PtyBoard;
using quindrel::test::WindowRig;

namespace {

// A window on the fake device, for what needs no wire.
struct FakeRig : quindrel::test::FakeWindowRig {
    // QVERIFY in a constructor would merely leave the constructor and let the test run on, so the
    // result is kept in `ok` for the test to check.
    FakeRig() { ok = quindrel::test::showActive(*form); }
    SettingsPage& page() { return *form->settingsPage(); }
    bool ok = false;
};

}  // namespace

// The first two tests call the text functions directly. The others change fields in a real window
// and watch the console, the labels and the line. The pseudo-terminal board is used where the baud
// rate really applied to the line matters; the fake device serves the rest.
class SettingsPageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void settingsText_data() {
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("parity");
        QTest::addColumn<QString>("dataBits");
        QTest::addColumn<QString>("stopBits");
        QTest::addColumn<QString>("text");
        // Parity is reduced to its first character, so "None" becomes N; the other three fields go
        // in as they stand.
        QTest::newRow("initial texts") << "1200"
                                       << "None"
                                       << "8"
                                       << "1"
                                       << "1200,N,8,1";
        QTest::newRow("lower-case letter kept") << "9600"
                                                << "e"
                                                << "7"
                                                << "2"
                                                << "9600,e,7,2";
        // An empty parity leaves an empty place between its commas; no default letter is filled
        // in.
        QTest::newRow("empty parity") << "9600"
                                      << ""
                                      << "8"
                                      << "1"
                                      << "9600,,8,1";
        // The three commas remain, which is the settings text a first run starts with.
        QTest::newRow("all empty") << ""
                                   << ""
                                   << ""
                                   << ""
                                   << ",,,";
        // Commas are not escaped or refused here, so this text has six parts instead of four.
        QTest::newRow("comma inside a field") << "96,00"
                                              << "N"
                                              << "8"
                                              << "1,5"
                                              << "96,00,N,8,1,5";
        // Nothing is trimmed. The first character of " N" is the space, so the parity part is a
        // space and the N is lost.
        QTest::newRow("spaces kept") << " 9600"
                                     << " N"
                                     << "8 "
                                     << "1"
                                     << " 9600, ,8 ,1";
    }
    void settingsText() {
        QFETCH(QString, baud);
        QFETCH(QString, parity);
        QFETCH(QString, dataBits);
        QFETCH(QString, stopBits);
        QFETCH(QString, text);
        // The port name is part of the fields but not of the settings text; it comes back in the
        // summary, where it is passed separately.
        QCOMPARE(BuildSettingsText({QStringLiteral("Comm2"), baud, parity, dataBits, stopBits}),
                 text);
        QCOMPARE(summaryText(QStringLiteral("Comm2"), text), " Setting Comm2  : " + text);
    }

    // A result of 0 means that the text names no port. The match is exact: case, a trailing space
    // and numbers above 4 all lead to 0.
    void portNames_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("number");
        QTest::newRow("Comm1") << "Comm1" << 1;
        QTest::newRow("Comm2") << "Comm2" << 2;
        QTest::newRow("Comm3") << "Comm3" << 3;
        QTest::newRow("Comm4") << "Comm4" << 4;
        QTest::newRow("lower case") << "comm3" << 0;
        QTest::newRow("Comm5") << "Comm5" << 0;
        QTest::newRow("trailing space") << "Comm3 " << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void portNames() {
        QFETCH(QString, field);
        QFETCH(int, number);
        QCOMPARE(portNumberOf(field), number);
    }

    // Each keystroke runs the reaction once. While connected, the first one
    // closes the port without a frame; loads keep their states; the next
    // Connect applies the new rate.
    void typingTheBaudRate() {
        WindowRig rig(QStringLiteral("1200,N,8,1"));
        QVERIFY(rig.ok);
        rig.trigger("Connect");
        rig.panel().onButton(4)->click();
        // Each frame is T and four hex digits, low byte of the load mask first. Connect sends
        // T0000; load 4 is bit 4, mask 0x0010, so its frame is T1000.
        QCOMPARE(rig.board.readWire(10), QByteArray("T0000T1000"));
        QCOMPARE(PtyBoard::baudOf(rig.board.lineSettings()), speed_t(B1200));

        // Qt gives no keyboard focus to a widget on a hidden page, so the tab has to be switched
        // before setFocus().
        rig.form->tabs()->setCurrentIndex(2);
        QComboBox* baud = rig.form->settingsPage()->baudField();
        QStringList settingsSeen;
        QStringList summariesSeen;
        QList<bool> openSeen;
        // This slot is connected after the window's own, and Qt runs slots in the order of
        // connection, so the lists record what the reaction left behind, not the state before it.
        connect(baud, &QComboBox::editTextChanged, this, [&] {
            settingsSeen << rig.form->console().portSettings();
            summariesSeen << rig.summary();
            openSeen << rig.form->console().portOpen();
        });
        baud->setFocus();
        // The End key puts the cursor behind the last digit and drops any selection, so that the
        // four Backspaces remove one character each from "1200".
        QTest::keyClick(baud->lineEdit(), Qt::Key_End);
        for (int i = 0; i < 4; ++i) QTest::keyClick(baud->lineEdit(), Qt::Key_Backspace);
        QCOMPARE(baud->currentText(), QString());
        QVERIFY(!rig.form->console().portOpen());
        QCOMPARE(rig.status(), QStringLiteral(" Comm1 : Disconnected"));
        QTest::keyClicks(baud->lineEdit(), QStringLiteral("9600"));

        // Eight entries for eight keystrokes: four deletions down to the empty rate, then four
        // digits. The half-typed rates reach the console's settings too, without any message.
        QCOMPARE(settingsSeen, (QStringList{"120,N,8,1", "12,N,8,1", "1,N,8,1", ",N,8,1", "9,N,8,1",
                                            "96,N,8,1", "960,N,8,1", "9600,N,8,1"}));
        QCOMPARE(summariesSeen.last(), QStringLiteral(" Setting Comm1  : 9600,N,8,1"));
        QCOMPARE(openSeen, QList<bool>(8, false));
        // Disconnect writes a T0000 before closing, but a close caused by a field does not. The
        // board therefore still has load 4 on.
        QCOMPARE(rig.board.readWire(0, 100), QByteArray());
        // Red indicator and table entry 1 both say that load 4 is still on, in agreement with the
        // board.
        QCOMPARE(rig.panel().indicator(4)->fillColor(), QColor(255, 0, 0));
        QCOMPARE(rig.form->console().loadTable().entry(4), qint16(1));
        QVERIFY(rig.sink.shown.isEmpty());

        rig.trigger("Connect");
        // Connect sends the load table as it stands, hence T1000 here and not the T0000 of the
        // first Connect.
        QCOMPARE(rig.board.readWire(5), QByteArray("T1000"));
        QCOMPARE(PtyBoard::baudOf(rig.board.lineSettings()), speed_t(B9600));
    }

    // Every line field runs the same reaction on any change, the program's too.
    void eachLineFieldRunsTheReaction_data() {
        // The first column is the combo box's object name, used by findChild() below. The numbers
        // do not follow the order of the settings text: parity is Combo5, between Combo1 and
        // Combo3.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("settings");
        // The other three parts keep the initial 1200, None, 8 and 1, so each row shows the effect
        // of a single field.
        QTest::newRow("baud") << "Combo1"
                              << "4800"
                              << "4800,N,8,1";
        QTest::newRow("parity") << "Combo5"
                                << "Even"
                                << "1200,E,8,1";
        QTest::newRow("data bits") << "Combo3"
                                   << "7"
                                   << "1200,N,7,1";
        QTest::newRow("stop bits") << "Combo4"
                                   << "2"
                                   << "1200,N,8,2";
    }
    void eachLineFieldRunsTheReaction() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, settings);
        FakeRig rig;
        QVERIFY(rig.ok);
        int statusWrites = 0;
        // Connected before Connect is triggered, so the count includes Connect's own status text:
        // one from there and one from the field change make the 2 expected below.
        connect(&rig.form->console(), &Console::connectionStatusWritten, this,
                [&] { ++statusWrites; });
        rig.form->action("Connect")->trigger();
        QVERIFY(rig.form->console().portOpen());
        rig.form->findChild<QComboBox*>(name)->setEditText(text);
        QCOMPARE(statusWrites, 2);
        QVERIFY(!rig.form->console().portOpen());
        QCOMPARE(rig.form->console().portSettings(), settings);
        QCOMPARE(rig.form->settingsSummary()->text(), " Setting Comm1  : " + settings);
        QCOMPARE(rig.form->connectionStatus()->text(), QStringLiteral(" Comm1 : Disconnected"));
        // Only Connect's frame reached the line.
        QCOMPARE(rig.line->written, QByteArray("T0000"));

        // While closed: the failed close is silent and the rest still runs.
        rig.form->findChild<QComboBox*>(name)->setEditText(QString());
        // The status is written again although the port was already closed, so the reaction does
        // not stop at the failed close.
        QCOMPARE(statusWrites, 3);
        QVERIFY(rig.sink.shown.isEmpty());
        // The emptied field has changed the settings, for example from "1200,N,8,2" to
        // "1200,N,8,".
        QVERIFY(rig.form->console().portSettings() != settings);
    }

    // The rows come from a shared helper, which has to supply the columns `text` and `delay` that
    // the test fetches.
    void delayField_data() { addDelayTextRows(); }
    void delayField() {
        QFETCH(QString, text);
        QFETCH(qint32, delay);
        FakeRig rig;
        QVERIFY(rig.ok);
        QLineEdit* field = rig.page().delayField();
        // A known value of 7 is set first, so that the result for a text that leaves the delay
        // alone does not depend on the start-up value.
        field->setText(QStringLiteral("7"));
        QCOMPARE(rig.form->console().delayTime(), 7);
        field->setText(text);
        QCOMPARE(rig.form->console().delayTime(), delay);
        // Converting the text does not rewrite the field; the operator's own characters stay in
        // it.
        QCOMPARE(field->text(), text);
        QVERIFY(rig.sink.shown.isEmpty());
    }

    // Typed into the field: each keystroke converts the whole text anew.
    void delayFieldTyped() {
        FakeRig rig;
        QVERIFY(rig.ok);
        rig.form->tabs()->setCurrentIndex(2);
        QLineEdit* field = rig.page().delayField();
        field->clear();
        field->setFocus();
        // The texts seen are "1", "12" and "12x"; the last one leaves the delay at 12.
        QTest::keyClicks(field, QStringLiteral("12x"));
        QCOMPARE(rig.form->console().delayTime(), 12);
        QTest::keyClick(field, Qt::Key_Backspace);
        // With the x deleted the field holds "12", and the 5 makes it "125". The result is 125 and
        // not 5 because the conversion takes the whole text, not the new character.
        QTest::keyClicks(field, QStringLiteral("5"));
        QCOMPARE(rig.form->console().delayTime(), 125);
    }
};

QTEST_MAIN(SettingsPageTest)
#include "tst_settingspage.moc"
