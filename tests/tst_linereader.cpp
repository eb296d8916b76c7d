// The line reader on a pseudo-terminal: what arrives waits in the system
// until the poll asks, a stream and a flood come whole and in order, a quiet
// line is waited on by a thread, a hang-up closes the port however the line
// is listened to; and the parity marks it undoes.
#include "serial/linereader.h"
#include "serial/paritymarks.h"
#include "serial/qtserialdevice.h"
#include "serial/serialcontrol.h"
#include "support/patience.h"
#include "support/ptyport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <termios.h>

using namespace quindrel;
using quindrel::test::drain;
using quindrel::test::Patience;
using quindrel::test::PtyBoard;
using quindrel::test::PtyPort;

namespace {

// `size` bytes of every value in turn, NUL and \377 among them.
QByteArray everyByteValue(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 256) % 256);
    return bytes;
}

}  // namespace

class LineReaderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What the system's parity marks decode to, a mark split anywhere.
    void parityMarks_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("read");
        QTest::newRow("plain") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("a received \\377") << QByteArray("a\377\377b") << QByteArray("a\377b");
        QTest::newRow("a parity error") << QByteArray("a\377\0Xb", 5) << QByteArray("a?b");
        QTest::newRow("an error on a NUL") << QByteArray("\377\0\0", 3) << QByteArray("?");
        QTest::newRow("NUL kept") << QByteArray("a\0b", 3) << QByteArray("a\0b", 3);
    }
    void parityMarks() {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, read);
        // Whole, and cut in two at every place.
        for (qsizetype cut = 0; cut <= raw.size(); ++cut) {
            ParityMarks marks;
            QByteArray first = raw.left(cut), second = raw.mid(cut);
            first.truncate(marks.decode(first.data(), first.size()));
            second.truncate(marks.decode(second.data(), second.size()));
            QCOMPARE(first + second, read);
        }
    }

    // Without parity nothing is marked: a \377 on the line is read as is,
    // by the poll and by the one-character reads. (A pty refuses parity, so
    // the marked path needs a real port.)
    void noParityNoMarksOnAPty() {
        PtyBoard board;
        SerialControl port(std::make_unique<QtSerialDevice>());
        QVERIFY(port.setPortOpen(true) == CommError::None);
        QVERIFY(!(board.lineSettings().c_iflag & PARMRK));
        const QByteArray sent("a\377\377\0b\377", 6);
        QVERIFY(board.send(sent));
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((void(port.takeWaiting(got, 1 << 20)), got.size() >= 6), Patience);
        QCOMPARE(got, sent);
        QVERIFY(board.send(sent));
        got.clear();
        QTRY_VERIFY_WITH_TIMEOUT((got += drain(port), got.size() >= 6), Patience);
        QCOMPARE(got, sent);
    }

    // What arrives waits in the system while the event loop turns, and is
    // taken in only when the poll asks: nothing reads it on its arrival.
    void bytesWaitInTheSystemUntilAsked() {
        PtyPort b;
        QVERIFY(b.port().setPortOpen(true) == CommError::None);
        b.send("abc");
        b.finishSending();
        for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
        QCOMPARE(b.device().bytesAvailable(), qint64(0));
        QVERIFY(b.board().waitUntilWaiting(3, 0));
        QByteArray got;
        QCOMPARE(b.port().takeWaiting(got, 1 << 20), qint64(3));
        QCOMPARE(got, QByteArray("abc"));
    }

    // Through the poll's read on a real pty, every byte value in it: a
    // stream in small pieces as an adapter hands them over, and a flood
    // larger than the read buffer's bound. All of it, in order, no read above
    // its bound, the event loop turning between reads; a flood is read as
    // it comes between them, and once the line is quiet, only when asked.
    void streamsArriveWholeThroughThePoll_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("piece");
        QTest::addColumn<qint64>("bound");
        QTest::newRow("a stream in pieces") << qsizetype(300000) << qsizetype(92) << qint64(4096);
        QTest::newRow("a flood") << qsizetype(3 * LineReader::ReadBufferBytes + 12345)
                                 << qsizetype(0) << LineReader::ReadBufferBytes;
    }
    void streamsArriveWholeThroughThePoll() {
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, piece);
        QFETCH(qint64, bound);
        PtyPort b;
        SerialControl& port = b.port();
        QVERIFY(port.setSettings(QStringLiteral("921600,n,8,1")) == CommError::None);
        QVERIFY(port.setPortOpen(true) == CommError::None);
        const QByteArray stream = everyByteValue(size);
        b.sendInPieces(stream, piece > 0 ? piece : size);
        QByteArray got;
        int reads = 0;
        bool asItCame = false;
        const QDeadlineTimer deadline(Patience);
        while (got.size() < stream.size() && !deadline.hasExpired()) {
            QVERIFY(port.takeWaiting(got, bound) <= bound);
            ++reads;
            asItCame = asItCame || b.device().reader().readsAsTheyCome();
            QTest::qWait(piece > 0 ? 1 : 10);
        }
        b.finishSending();
        QVERIFY(port.PortOpen());
        QCOMPARE(got.size(), stream.size());
        QCOMPARE(got, stream);
        if (piece > 0) return;
        QVERIFY(reads > 3);
        QVERIFY(asItCame);
        QByteArray none;
        QCOMPARE(port.takeWaiting(none, 1 << 20), qint64(0));
        QVERIFY(!b.device().reader().readsAsTheyCome());
    }

    // Ticks that find nothing stop asking the system, and the poll may rest;
    // the first byte after them wakes the loop and the poll, once, and the
    // byte waits for the next tick. A loop over the count still reads the
    // system at once, and wakes the poll too.
    void quietLineWaitsForAnArrival() {
        PtyPort b;
        SerialControl& port = b.port();
        int wakes = 0;
        port.setPollWake([&wakes] { ++wakes; });
        QVERIFY(port.setPortOpen(true) == CommError::None);
        QByteArray got;
        for (int tick = 0; tick < LineReader::QuietTicks; ++tick) {
            QVERIFY(!b.device().reader().waitsForArrival());
            QVERIFY(!port.pollMayRest());
            QCOMPARE(port.takeWaiting(got, 1 << 20), qint64(0));
        }
        QVERIFY(b.device().reader().waitsForArrival());
        QVERIFY(port.pollMayRest());
        QCOMPARE(wakes, 0);
        b.send("abc");
        b.finishSending();
        QTRY_VERIFY_WITH_TIMEOUT(!b.device().reader().waitsForArrival(), Patience);
        QCOMPARE(wakes, 1);
        QVERIFY(!port.pollMayRest());
        QCOMPARE(b.device().bytesAvailable(), qint64(0));
        QVERIFY(b.board().waitUntilWaiting(3, 0));
        QCOMPARE(port.takeWaiting(got, 1 << 20), qint64(3));
        QCOMPARE(got, QByteArray("abc"));

        for (int tick = 0; tick < LineReader::QuietTicks; ++tick)
            QCOMPARE(port.takeWaiting(got, 1 << 20), qint64(0));
        QVERIFY(b.device().reader().waitsForArrival());
        b.send("xy");
        b.finishSending();
        QVERIFY(b.board().waitUntilWaiting(2));
        QCOMPARE(port.InBufferCount(), 2);
        QCOMPARE(port.Input(), QStringLiteral("x"));
        QCOMPARE(port.Input(), QStringLiteral("y"));
        QCOMPARE(wakes, 2);
        QVERIFY(!port.pollMayRest());
        // A close ends the wait too (a Disconnect, a write to a device gone).
        for (int tick = 0; tick < LineReader::QuietTicks; ++tick)
            QCOMPARE(port.takeWaiting(got, 1 << 20), qint64(0));
        QVERIFY(port.pollMayRest());
        QVERIFY(port.setPortOpen(false) == CommError::None);
        QCOMPARE(wakes, 3);
        QVERIFY(!port.pollMayRest());
    }

    // The far end hanging up closes the port without waiting for the poll,
    // however the line is listened to; a resting poll is woken once.
    void hangUpClosesThePort_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("wakes");
        QTest::newRow("just opened") << QStringLiteral("opened") << 0;
        QTest::newRow("quiet") << QStringLiteral("quiet") << 1;
        QTest::newRow("a flood read as it comes") << QStringLiteral("flood") << 0;
    }
    void hangUpClosesThePort() {
        QFETCH(QString, line);
        QFETCH(int, wakes);
        PtyPort b;
        SerialControl& port = b.port();
        int woken = 0;
        port.setPollWake([&woken] { ++woken; });
        QVERIFY(port.setPortOpen(true) == CommError::None);
        QByteArray got;
        if (line == QLatin1String("quiet")) {
            for (int tick = 0; tick < LineReader::QuietTicks; ++tick)
                QCOMPARE(port.takeWaiting(got, 1 << 20), qint64(0));
            QVERIFY(b.device().reader().waitsForArrival());
        } else if (line == QLatin1String("flood")) {
            // More than a quiet tick brings, less than the pty holds.
            b.send(everyByteValue(LineReader::FloodBytes + 2000));
            b.finishSending();
            QCOMPARE(port.takeWaiting(got, 1 << 20), LineReader::FloodBytes + 2000);
            QVERIFY(b.device().reader().readsAsTheyCome());
        }
        b.board().hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(!port.PortOpen(), Patience);
        QCOMPARE(woken, wakes);
        QVERIFY(!port.pollMayRest());
    }
};

QTEST_GUILESS_MAIN(LineReaderTest)
#include "tst_linereader.moc"
