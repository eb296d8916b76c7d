// The command box, the receive poll and Clear Log Text, over a pty and
// over the fake device with the timer held still.
#include "controller/console.h"
#include "serial/linereader.h"
#include "support/windowrig.h"

#include <thread>
#include "window/receivelog.h"
#include "window/tabcontrol.h"
#include "window/terminalpage.h"

using namespace quindrel;
using quindrel::test::WindowRig;

namespace {

// A window on the fake device whose poll runs only when the test says so.
struct StillRig : quindrel::test::FakeWindowRig {
    StillRig() {
        ok = quindrel::test::showActive(*form);
        parts.poll.stop();
        form->tabs()->setCurrentIndex(1);
        form->action("Connect")->trigger();
        line->written.clear();
    }
    void enter(const QString& text) {
        box()->setText(text);
        box()->setFocus();
        QTest::keyClick(box(), Qt::Key_Return);
    }
    void tick() { form->console().poll(); }
    QLineEdit* box() { return form->terminalPage()->commandBox(); }
    ReceiveLog* log() { return form->terminalPage()->receiveLog(); }

    bool ok = false;
};

ReceiveLog* logOf(const WindowRig& rig) { return rig.form->terminalPage()->receiveLog(); }

}  // namespace

class TerminalTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void enterWhileClosedShowsTheReminder() {
        WindowRig rig;
        QVERIFY(rig.ok);
        rig.form->tabs()->setCurrentIndex(1);
        QLineEdit* box = rig.form->terminalPage()->commandBox();
        box->setFocus();
        QTest::keyClicks(box, QStringLiteral("AB"));
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(rig.sink.shown.size(), 1);
        QCOMPARE(rig.sink.shown.first().first, QStringLiteral("Tarvelo"));
        QCOMPARE(rig.sink.shown.first().second, QStringLiteral("You have to open a Connection!"));
        QCOMPARE(box->text(), QStringLiteral("AB"));
        QVERIFY(logOf(rig)->isEmpty());
        QCOMPARE(rig.board.readWire(0, 100), QByteArray());
    }

    // Exactly the box's text, nothing added; the box keeps it for the next Enter.
    void enterSendsTheTextAsTyped_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("AB") << "AB" << QByteArray("AB");
        QTest::newRow("spaces kept") << "  set 1 " << QByteArray("  set 1 ");
        QTest::newRow("Latin-1 and beyond") << "caf\u00e9 \u20ac" << QByteArray("caf\xe9 ?");
    }
    void enterSendsTheTextAsTyped() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        WindowRig rig;
        QVERIFY(rig.ok);
        rig.trigger("Connect");
        QCOMPARE(rig.board.readWire(5), QByteArray("T0000"));
        rig.form->tabs()->setCurrentIndex(1);
        QLineEdit* box = rig.form->terminalPage()->commandBox();
        box->setFocus();
        // QTest types ASCII only; the rest is pasted.
        if (text.toLatin1() == text.toUtf8())
            QTest::keyClicks(box, text);
        else
            box->insert(text);
        QCOMPARE(rig.board.readWire(0, 50), QByteArray());
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(rig.board.readWire(bytes.size()), bytes);
        QCOMPARE(box->text(), text);
        QTest::keyClick(box, Qt::Key_Enter);
        QCOMPARE(rig.board.readWire(bytes.size()), bytes);
        QVERIFY(rig.sink.shown.isEmpty());
        QVERIFY(logOf(rig)->isEmpty());
    }

    // An empty box is sent too; other keys neither write nor read.
    void emptyCommandAndOtherKeys() {
        StillRig rig;
        QVERIFY(rig.ok);
        rig.line->received = "zz";
        rig.enter(QString());
        QCOMPARE(rig.line->writeCalls, 2);  // Connect's frame and the empty command
        QCOMPARE(rig.line->written, QByteArray());
        QCOMPARE(rig.log()->text(), QStringLiteral("z"));
        const int countReads = rig.line->countReads;
        for (auto key : {Qt::Key_A, Qt::Key_Space, Qt::Key_Backspace, Qt::Key_Tab, Qt::Key_Escape})
            QTest::keyClick(rig.box(), key);
        QCOMPARE(rig.line->writeCalls, 2);
        QCOMPARE(rig.line->received, QByteArray("z"));
        QCOMPARE(rig.line->countReads, countReads);
    }

    // The oldest waiting character goes to the log unfiltered at Enter; the
    // rest come through the poll, which drops 0 to 9.
    void enterTakesTheOldestCharacterUnfiltered() {
        StillRig rig;
        QVERIFY(rig.ok);
        rig.line->received = QByteArray("\x05Z\x05Y", 4);
        rig.enter(QStringLiteral("Q"));
        QCOMPARE(rig.line->written, QByteArray("Q"));
        QCOMPARE(rig.log()->text(), QString(QChar(5)));
        rig.tick();
        QCOMPARE(rig.log()->text(), QString(QChar(5)) + QStringLiteral("ZY"));
    }

    // A refused write ends the command: nothing is read into the log and no
    // message is shown, since the command lists no code a write gives.
    void refusedWriteEndsTheCommand() {
        StillRig rig;
        QVERIFY(rig.ok);
        rig.line->received = "r";
        rig.line->failWrites = true;
        rig.enter(QStringLiteral("AB"));
        QCOMPARE(rig.line->received, QByteArray("r"));
        QVERIFY(rig.log()->isEmpty());
        QCOMPARE(rig.box()->text(), QStringLiteral("AB"));
        QVERIFY(rig.sink.shown.isEmpty());
    }

    void pollDropsCodesBelowTen() {
        WindowRig rig;
        QVERIFY(rig.ok);
        rig.trigger("Connect");
        QVERIFY(rig.board.send(QByteArray("\x41\x00\x42\x09\x0d\x0a", 6)));
        QVERIFY(rig.board.send(QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08x\x0b\x0c\x1f", 12)));
        QTRY_COMPARE_WITH_TIMEOUT(logOf(rig)->text(), QStringLiteral("AB\r\nx\x0b\x0c\x1f"),
                                  quindrel::test::Patience);
    }

    // Characters that arrive while the poll runs are taken in the same tick.
    void arrivalsDuringATickAreTaken() {
        StillRig rig;
        QVERIFY(rig.ok);
        rig.line->received = "ab";
        rig.line->inFlight = "cd";
        int shown = 0;
        connect(&rig.form->console(), &Console::received, this, [&] { ++shown; });
        rig.tick();
        QCOMPARE(rig.log()->text(), QStringLiteral("abcd"));
        QCOMPARE(shown, 1);
        // With nothing waiting a tick reads the count once.
        const int before = rig.line->countReads;
        rig.tick();
        QCOMPARE(rig.line->countReads, before + 1);
    }

    // A tick takes what has come by its start; what arrives while it runs
    // comes out at the next tick, in order, nothing lost.
    void arrivalsWhileATickRunsComeNextTick() {
        StillRig rig;
        QVERIFY(rig.ok);
        rig.line->received = "ab";
        bool once = true;
        rig.line->onRead = [&] {
            if (once)
                rig.line->inFlight +=
                    "cd\x01"
                    "e";
            once = false;
        };
        QList<QByteArray> shown;
        connect(&rig.form->console(), &Console::received, this,
                [&](const QByteArray& bytes) { shown << bytes; });
        rig.tick();
        QCOMPARE(shown, QList<QByteArray>{"ab"});
        rig.tick();
        QCOMPARE(shown, (QList<QByteArray>{"ab", "cde"}));
        QCOMPARE(rig.log()->text(), QStringLiteral("abcde"));
    }

    // A flood on a real device: a tick takes at most one read's worth, so
    // the window gets its turn between ticks.
    void aFloodIsTakenAReadAtATime() {
        WindowRig rig(QStringLiteral("921600,N,8,1"));
        QVERIFY(rig.ok);
        rig.parts.poll.stop();
        rig.trigger("Connect");
        QCOMPARE(rig.board.readWire(5), QByteArray("T0000"));
        const QByteArray flood(3 << 20, 'x');
        bool sent = false;
        std::thread sender([&] { sent = rig.board.sendFromThread(flood); });
        qsizetype before = 0;
        for (int ticks = 0; logOf(rig)->size() < flood.size(); ++ticks) {
            QVERIFY2(ticks < 100000, "the flood never arrived whole");
            rig.form->console().poll();
            const qsizetype now = logOf(rig)->size();
            QVERIFY(now - before <= LineReader::ReadBufferBytes);
            before = now;
            QCoreApplication::processEvents();
        }
        sender.join();
        QVERIFY(sent);
        QCOMPARE(logOf(rig)->text().toLatin1(), flood);
    }

    void clearLeavesWaitingCharactersForTheNextTick() {
        StillRig rig;
        QVERIFY(rig.ok);
        rig.line->received = "old";
        rig.tick();
        QCOMPARE(rig.log()->text(), QStringLiteral("old"));
        rig.line->received = "new";
        rig.form->action("Clear")->trigger();
        QVERIFY(rig.log()->isEmpty());
        QCOMPARE(rig.line->received, QByteArray("new"));
        rig.tick();
        QCOMPARE(rig.log()->text(), QStringLiteral("new"));
        QVERIFY(rig.form->console().portOpen());
    }

    // A megabyte written as fast as the pty takes it arrives whole and in order.
    void fastStreamArrivesWhole_data() {
        QTest::addColumn<bool>("lineBreaks");
        QTest::newRow("80-character lines") << true;
        QTest::newRow("no line break") << false;
    }
    void fastStreamArrivesWhole() {
        QFETCH(bool, lineBreaks);
        WindowRig rig(QStringLiteral("921600,N,8,1"));
        QVERIFY(rig.ok);
        rig.trigger("Connect");
        QCOMPARE(rig.board.readWire(5), QByteArray("T0000"));
        rig.form->tabs()->setCurrentIndex(1);
        QByteArray stream;
        stream.reserve(1 << 20);
        for (int i = 0; stream.size() < (1 << 20); ++i) {
            if (lineBreaks && i % 80 == 79)
                stream += '\n';
            else
                stream += char(32 + (i * 7) % 95);
        }
        QVERIFY(rig.board.send(stream));
        QTRY_VERIFY_WITH_TIMEOUT(logOf(rig)->size() >= stream.size(), quindrel::test::Patience);
        QCOMPARE(logOf(rig)->text().toLatin1(), stream);
        QVERIFY(logOf(rig)->followsEnd());
    }
};

QTEST_MAIN(TerminalTest)
#include "tst_terminal.moc"
