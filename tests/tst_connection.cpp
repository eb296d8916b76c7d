// Connect, Disconnect and the close sequence of the main window, against a
// pseudo-terminal that plays the board.
#include "controller/console.h"
#include "core/loadnames.h"
#include "serial/qtserialdevice.h"
#include "serial/serialcontrol.h"
#include "support/fakeserialdevice.h"
#include "support/ptyboard.h"
#include "support/recordingsink.h"
#include "support/windowrig.h"
#include "window/form1.h"
#include "window/indicator.h"
#include "window/loadpanel.h"
#include "window/settingspage.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace quindrel;
using quindrel::test::PtyBoard;

using Rig = quindrel::test::WindowRig;

// Drives the real main window through its buttons and actions, then checks both ends: the bytes
// that arrive at the pseudo-terminal, and the status text, indicators and message boxes the
// operator would see. Each test builds its own rig, so no loads, port state or recorded messages
// carry over. A load clicked while the port is closed changes only the table, and Connect sends
// the whole table as one five-byte frame. A frame is T and four hex digits, the byte for loads 0
// to 7 first, then the one for loads 8 to 15. The last test swaps the pseudo-terminal for a fake
// device.
class ConnectionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void connectWritesStatusAndFrame() {
        Rig rig;
        QVERIFY(rig.ok);
        rig.panel().onButton(0)->click();
        rig.panel().onButton(8)->click();
        // The clicks came before Connect, so nothing may be on the wire yet.
        QCOMPARE(rig.board.readWire(0, 50), QByteArray());
        rig.trigger("Connect");
        QCOMPARE(rig.status(), QStringLiteral(" Comm1 : Connected"));
        // Loads 0 and 8 are the lowest bit of each byte, 01 and 01, so this frame alone would not
        // show a swap of the two bytes; the frames for loads 5 and 15 below do.
        QCOMPARE(rig.board.readWire(5), QByteArray("T0101"));
        QVERIFY(rig.sink.shown.isEmpty());

        // A second Connect on an open port gives one box and leaves the connection as it was: no
        // new frame and the same status text.
        rig.trigger("Connect");
        QCOMPARE(rig.sink.shown.size(), 1);
        QCOMPARE(rig.sink.shown.first().first, QStringLiteral("Problemi"));
        QCOMPARE(rig.sink.shown.first().second,
                 QStringLiteral("The selected port is already open"));
        QCOMPARE(rig.board.readWire(0, 100), QByteArray());
        QCOMPARE(rig.status(), QStringLiteral(" Comm1 : Connected"));
    }

    // Reads the terminal settings back from the pseudo-terminal, so it checks what reached the
    // device and not just what was parsed. The lower-case parity letter must be accepted too.
    void connectAppliesTheLine() {
        Rig rig(QStringLiteral("115200,n,8,2"));
        QVERIFY(rig.ok);
        rig.trigger("Connect");
        const termios t = rig.board.lineSettings();
        QCOMPARE(PtyBoard::baudOf(t), speed_t(B115200));
        // CSTOPB set means two stop bits, the last field of the settings text.
        QVERIFY(t.c_cflag & CSTOPB);
    }

    void disconnectSendsAllOffThenCloses() {
        Rig rig;
        QVERIFY(rig.ok);
        rig.trigger("Connect");
        rig.panel().onButton(5)->click();
        // Connect with no load on still sends a frame, T0000. Load 5 is bit 5 of the first byte,
        // 0x20, hence T2000.
        QCOMPARE(rig.board.readWire(10), QByteArray("T0000T2000"));
        rig.trigger("Disconnect");
        // The all-off frame is read before the wait below because Disconnect may return while the
        // port is still open; the status text is only checked after the close.
        QCOMPARE(rig.board.readWire(5), QByteArray("T0000"));
        // Once the line has taken it, the port closes.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.form->console().portOpen(), quindrel::test::Patience);
        QCOMPARE(rig.status(), QStringLiteral(" Comm1 : Disconnected"));
        QVERIFY(rig.allIndicatorsBlack());
        QVERIFY(rig.form->console().loadTable().allOff());
        QVERIFY(rig.sink.shown.isEmpty());
    }

    // Disconnect on a closed port reports the error but still clears the table and the indicators.
    // Without that, the next Connect would send loads 3 and 12 as on.
    void disconnectWhileClosedStillTurnsLoadsOff() {
        Rig rig;
        QVERIFY(rig.ok);
        rig.panel().onButton(3)->click();
        rig.panel().onButton(12)->click();
        // Kept for comparison: a Disconnect that closed nothing must not write a new status text.
        const QString before = rig.status();
        rig.trigger("Disconnect");
        QCOMPARE(rig.sink.texts(),
                 QStringList{QStringLiteral("The selected port is already closed")});
        QCOMPARE(rig.sink.shown.first().first, QStringLiteral("Problemi"));
        QCOMPARE(rig.board.readWire(0, 100), QByteArray());
        QCOMPARE(rig.status(), before);
        QVERIFY(rig.allIndicatorsBlack());
        QVERIFY(rig.form->console().loadTable().allOff());
    }

    void closingWithThePortOpenSendsAllOffLast_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Exit") << "Exit";
        QTest::newRow("close box") << "close";
    }
    void closingWithThePortOpenSendsAllOffLast() {
        QFETCH(QString, how);
        Rig rig;
        QVERIFY(rig.ok);
        int saves = 0;
        connect(&rig.form->console(), &Console::settingsSaveDue, this, [&] {
            // The settings are written after the last frame and before the port closes.
            QVERIFY(rig.form->console().portOpen());
            // A failed QVERIFY returns from this lambda only, so the count stays at 0 and the
            // comparison after the close fails as well.
            ++saves;
        });
        rig.trigger("Connect");
        rig.panel().onButton(0)->click();
        rig.panel().onButton(15)->click();
        if (how == QLatin1String("Exit"))
            rig.trigger("Exit");
        else
            rig.form->close();
        QVERIFY(!rig.form->isVisible());
        QVERIFY(!rig.form->console().portOpen());
        QCOMPARE(saves, 1);
        // Four frames in order: Connect with nothing on, load 0 (01 00), loads 0 and 15 (01 80),
        // then all off. The last must be T0000, or the board would keep its loads on after the
        // program ends.
        QCOMPARE(rig.board.readWire(20), QByteArray("T0000T0100T0180T0000"));
        QVERIFY(rig.sink.shown.isEmpty());
        QVERIFY(rig.sink.warnings.isEmpty());
    }

    // A field edit closed the port with loads on, and the device is gone by
    // the close: a close asked from the window says, once the port is closed
    // and the window gone, which board may keep which loads; a close the
    // system asks for says nothing.
    void undeliveredAllOffIsShown_data() {
        QTest::addColumn<bool>("attended");
        QTest::newRow("Exit") << true;
        QTest::newRow("asked by the system") << false;
    }
    void undeliveredAllOffIsShown() {
        QFETCH(bool, attended);
        Rig rig;
        QVERIFY(rig.ok);
        // Only load 3 gets a name, so the warning can be checked for both a named load (B3) and an
        // unnamed one (load 9, D1).
        rig.form->setLoadNames(LoadNames::parse(u"B3 = Pump\n", nullptr));
        rig.trigger("Connect");
        rig.panel().onButton(3)->click();
        rig.panel().onButton(9)->click();
        QCOMPARE(rig.board.readWire(15), QByteArray("T0000T0800T0802"));
        // Changing a line field closes the port without sending a frame, so the board was last
        // told T0802 and still has loads 3 and 9 on.
        rig.form->settingsPage()->baudField()->setEditText(QStringLiteral("4800"));
        QVERIFY(!rig.form->console().portOpen());
        // Taken before the hang-up, since the warning must name the device that received the
        // frames.
        const QString device = rig.board.slavePath();
        rig.board.hangUp();
        // Both start at the failing value, so the checks at the end pass only if the warning came
        // and found the port closed and the window hidden.
        bool openAtWarning = true, shownAtWarning = true;
        rig.sink.onWarning = [&] {
            openAtWarning = rig.form->console().portOpen();
            shownAtWarning = rig.form->isVisible();
        };
        if (attended)
            rig.trigger("Exit");
        else
            rig.form->closeUnattended();
        // An undelivered frame must not stop the close from finishing.
        QVERIFY(rig.form->console().hasShutDown());
        QVERIFY(!rig.form->isVisible());
        QVERIFY(rig.sink.shown.isEmpty());
        if (!attended) {
            QVERIFY(rig.sink.warnings.isEmpty());
            return;
        }
        QCOMPARE(rig.sink.warnings.size(), 1);
        QCOMPARE(rig.sink.warnings.first().first, QStringLiteral("Loads may still be on"));
        const QString text = rig.sink.warnings.first().second;
        // Only the text up to the cause is compared; the wording of the cause is left open here.
        QVERIFY2(text.startsWith(QStringLiteral("The all-off frame could not reach the board on "
                                                "Comm1 (") +
                                 device + QStringLiteral("): ")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("may still have loads on: B3 (Pump), D1.")),
                 qPrintable(text));
        QVERIFY(!openAtWarning);
        QVERIFY(!shownAtWarning);
    }

    // The load was switched on only in the table and no frame ever reached the board, so the close
    // has nothing to turn off and must not open the port for it.
    void closingWithThePortClosedWritesNothing() {
        Rig rig;
        QVERIFY(rig.ok);
        rig.panel().onButton(0)->click();
        rig.form->close();
        QCOMPARE(rig.board.readWire(0, 100), QByteArray());
    }

    void connectWithUntakableSettingsShowsUsartMessage_data() {
        QTest::addColumn<QString>("settings");
        QTest::newRow("letters in baud") << "96x0,N,8,1";
        QTest::newRow("no parity letter") << "9600,,8,1";
        QTest::newRow("nine data bits") << "9600,N,9,1";
    }
    // Settings that cannot be used end Connect before anything is sent: one box, the port still
    // closed and the earlier status text kept.
    void connectWithUntakableSettingsShowsUsartMessage() {
        QFETCH(QString, settings);
        Rig rig(settings);
        QVERIFY(rig.ok);
        const QString before = rig.status();
        rig.trigger("Connect");
        QCOMPARE(rig.sink.texts(),
                 QStringList{QStringLiteral(
                     "The system can't support one or more USART setting, comunication aborted")});
        QVERIFY(!rig.form->console().portOpen());
        QCOMPARE(rig.status(), before);
        QCOMPARE(rig.board.readWire(0, 100), QByteArray());
    }

    // A cause no listed message covers: no "Problemi" box, but a warning
    // that names the port, the device and the cause, for the operator's
    // Connect only (a script gets the cause in its answer).
    void connectRefusedShowsItsCause() {
        Rig rig;
        QVERIFY(rig.ok);
        const QString device = rig.board.configHome() + QStringLiteral("/nothing-here");
        // Points port 1 at a path where nothing exists, so the open fails as a missing device.
        rig.board.link(1, device);
        const QString before = rig.status();
        rig.trigger("Connect");
        QVERIFY(rig.sink.shown.isEmpty());
        QCOMPARE(rig.sink.warnings.size(), 1);
        QCOMPARE(rig.sink.warnings.first().first, QStringLiteral("Connect failed"));
        const QString text = rig.sink.warnings.first().second;
        QVERIFY2(
            text.startsWith(QStringLiteral("Comm1 (") + device + QStringLiteral("): missing\n")),
            qPrintable(text));
        QVERIFY(!rig.form->console().portOpen());
        QCOMPARE(rig.status(), before);

        // The same failure through tryConnect comes back as a code, and the warning count stays at
        // the one from the action above.
        QCOMPARE(rig.form->console().tryConnect(), CommError::NoDevice);
        QCOMPARE(rig.sink.warnings.size(), 1);
        // A listed failure has its own box and no warning.
        QVERIFY(rig.board.replug());
        // The first Connect opens the replugged device without a message; the second then meets an
        // open port.
        rig.trigger("Connect");
        rig.trigger("Connect");
        QCOMPARE(rig.sink.texts(),
                 QStringList{QStringLiteral("The selected port is already open")});
        QCOMPARE(rig.sink.warnings.size(), 1);
    }

    // The far end closing while connected: the port reads closed at once, a
    // Disconnect says so, and after a new pty is linked Connect works again.
    void hangUpThenReconnect() {
        Rig rig;
        QVERIFY(rig.ok);
        rig.trigger("Connect");
        QCOMPARE(rig.board.readWire(5), QByteArray("T0000"));
        rig.board.hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.form->console().portOpen(), quindrel::test::Patience);
        // Leaves time for a late message, so that the empty list below means the loss really
        // raised no box.
        QTest::qWait(50);
        QVERIFY(rig.sink.shown.isEmpty());
        QVERIFY(rig.board.replug());
        // Switched while the port is closed, load 1 (bit value 02) is held in the table until
        // Connect sends it as T0200.
        rig.panel().onButton(1)->click();
        rig.trigger("Connect");
        QVERIFY(rig.sink.shown.isEmpty());
        QCOMPARE(rig.board.readWire(5), QByteArray("T0200"));
    }

    void statusTextTakesThePortFieldUnchanged() {
        quindrel::test::FakeWindowRig rig;
        Form1& form = *rig.form;
        QVERIFY(quindrel::test::showActive(form));
        // The port number is taken from the field's text, so Comm3 selects port 3, while the
        // status shows that text as it stands.
        form.settingsPage()->setLineFields(
            LineFieldTexts{QStringLiteral("Comm3"), QStringLiteral("9600"), QStringLiteral("N"),
                           QStringLiteral("8"), QStringLiteral("1")});
        QCOMPARE(form.console().commPort(), 3);
        form.action("Connect")->trigger();
        QCOMPARE(form.connectionStatus()->text(), QStringLiteral(" Comm3 : Connected"));
        QCOMPARE(rig.line->written, QByteArray("T0000"));
    }
};

// This macro supplies the QApplication that the window's widgets need. The moc include below is
// required because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(ConnectionTest)
#include "tst_connection.moc"
