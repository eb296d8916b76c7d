// The board simulator: how it reads frames and text, and the program itself
// over its pty.
#include "boardmodel.h"
#include "serial/portpath.h"
#include "serial/qtserialdevice.h"
#include "serial/serialcontrol.h"
#include "support/files.h"
#include "support/patience.h"
#include "support/settingsfixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace quindrel;
using namespace quindrel::board;
using quindrel::test::Patience;

namespace {

// Flattens the events into one string, so a whole sequence is compared at once and a failure
// prints readably. Bytes are read as Latin-1, one character each, and nothing is escaped: a space
// may belong to a text or separate two events.
QString kinds(const QList<BoardModel::Event>& events) {
    QStringList out;
    for (const auto& e : events) {
        const char* k = e.kind == BoardModel::Event::Frame       ? "frame"
                        : e.kind == BoardModel::Event::Malformed ? "malformed"
                                                                 : "text";
        out << QStringLiteral("%1:%2").arg(QLatin1String(k), QString::fromLatin1(e.bytes));
    }
    return out.join(QLatin1Char(' '));
}

}  // namespace

// The first tests call BoardModel directly; from simulatorOverItsPty on they start the built board
// binary and watch it from outside, through its output, exit code, pty and port link.
class BoardTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The four hex digits are two bytes, B first and D second, and the row prints each byte with
    // its lowest bit on the left. T1284 has 0x12, bits 1 and 4, shown as 01001000, and 0x84, bits
    // 2 and 7, shown as 00100001.
    void framesDecode_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("row");
        QTest::newRow("none") << QByteArray("T0000") << "B0..B7 00000000  D0..D7 00000000";
        QTest::newRow("B0") << QByteArray("T0100") << "B0..B7 10000000  D0..D7 00000000";
        QTest::newRow("B3") << QByteArray("T0800") << "B0..B7 00010000  D0..D7 00000000";
        QTest::newRow("B4") << QByteArray("T1000") << "B0..B7 00001000  D0..D7 00000000";
        QTest::newRow("B7") << QByteArray("T8000") << "B0..B7 00000001  D0..D7 00000000";
        QTest::newRow("D0") << QByteArray("T0001") << "B0..B7 00000000  D0..D7 10000000";
        QTest::newRow("D7") << QByteArray("T0080") << "B0..B7 00000000  D0..D7 00000001";
        QTest::newRow("B1 B4 D2 D7") << QByteArray("T1284") << "B0..B7 01001000  D0..D7 00100001";
        QTest::newRow("B0-B7") << QByteArray("TFF00") << "B0..B7 11111111  D0..D7 00000000";
        QTest::newRow("all") << QByteArray("TFFFF") << "B0..B7 11111111  D0..D7 11111111";
    }
    void framesDecode() {
        QFETCH(QByteArray, frame);
        QFETCH(QString, row);
        BoardModel model;
        // Every load is switched on first, so the expected zeros appear only if the frame under
        // test really clears them.
        QCOMPARE(kinds(model.receive("TFFFF")), QStringLiteral("frame:TFFFF"));
        QCOMPARE(kinds(model.receive(frame)), "frame:" + QString::fromLatin1(frame));
        QCOMPARE(model.row(), row);
        QVERIFY(model.quiet().isEmpty());
    }

    // Frames back to back, split anywhere, and what is not a frame.
    void streams_data() {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QString>("events");
        QTest::newRow("back to back") << QByteArrayList{"T0100T0300"} << "frame:T0100 frame:T0300";
        QTest::newRow("split") << QByteArrayList{"T0", "1", "00T03", "00"}
                               << "frame:T0100 frame:T0300";
        // An unfinished or invalid frame gives two events for the same bytes, first the complaint
        // and then the text, since what is no frame is still passed on as text.
        QTest::newRow("cut short") << QByteArrayList{"T01"} << "malformed:T01 text:T01";
        QTest::newRow("lower case") << QByteArrayList{"T00ff"} << "malformed:T00ff text:T00ff";
        QTest::newRow("stray T") << QByteArrayList{"T"} << "malformed:T text:T";
        QTest::newRow("frame then text")
            << QByteArrayList{"T0100set 3"} << "frame:T0100 text:set 3";
        QTest::newRow("T inside text") << QByteArrayList{"STATUS T0100"} << "text:STATUS T0100";
        // The length is given because a byte array built from the literal alone would stop at the
        // zero byte.
        QTest::newRow("control bytes") << QByteArrayList{QByteArray("a\0b", 3)}
                                       << QStringLiteral("text:a") + QChar(0) + QStringLiteral("b");
    }
    void streams() {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QString, events);
        BoardModel model;
        QList<BoardModel::Event> seen;
        for (const QByteArray& p : pieces) seen += model.receive(p);
        // quiet comes once, after the last piece, because it ends whatever is still unfinished.
        // Called between the pieces of the split row, it would report "T0" as malformed instead of
        // letting the frame grow to T0100.
        seen += model.quiet();
        QCOMPARE(kinds(seen), events);
    }

    void answers() { QCOMPARE(BoardModel::answerTo("ping"), QByteArray("ping\r\n")); }

    // The program: it links its pty as the port, shows frames, answers text,
    // sends what it is told and removes the link when it ends.
    void simulatorOverItsPty() {
        QTemporaryDir config;
        // The variable is set in this process before the start, because the board inherits it and
        // portLinkPath here must lead to the same folder.
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        QProcess board;
        board.setProgram(QStringLiteral(QUINDREL_BOARD));
        // The backslashes are doubled for C++ only: the board gets \x05, \r and \n as typed
        // characters and turns them into bytes itself.
        board.setArguments({QStringLiteral("--port"), QStringLiteral("2"), QStringLiteral("--send"),
                            QStringLiteral("hello\\x05\\r\\n")});
        board.start();
        QVERIFY(board.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(portLinkPath(2)).isSymLink(), Patience);

        SerialControl port(std::make_unique<QtSerialDevice>());
        QVERIFY(port.setCommPort(2) == CommError::None);
        QCOMPARE(codeOf(port.setPortOpen(true)), 0);
        QVERIFY(port.Output(QStringLiteral("T1284")) == CommError::None);
        QByteArray out;
        // Reading takes the output out of the process buffer and a line may come in pieces, so
        // each try adds to what was read before and searches the whole.
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += board.readAllStandardOutput()).contains("B0..B7 01001000  D0..D7 00100001"),
            Patience);

        QString got;
        // Empties the port's buffer into got on every try until the text ends as wanted. On a
        // timeout the macro returns from this lambda only, and the comparison after the call then
        // shows what did arrive.
        auto takeUntil = [&](const QString& end) {
            QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                         while (port.InBufferCount() > 0) got += port.Input();
                                         return got.endsWith(end);
                                     }()),
                                     Patience);
        };
        takeUntil(QStringLiteral("\r\n"));
        QCOMPARE(got, QStringLiteral("hello\x05\r\n"));
        got.clear();
        QVERIFY(port.Output(QStringLiteral("T0x")) == CommError::None);
        takeUntil(QStringLiteral("\r\n"));
        QCOMPARE(got, QStringLiteral("T0x\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += board.readAllStandardOutput()).contains("malformed frame: T0x"), Patience);

        // A second simulator may not take a port that is in use.
        QProcess second;
        second.start(QStringLiteral(QUINDREL_BOARD),
                     {QStringLiteral("--port"), QStringLiteral("2")});
        QVERIFY(second.waitForFinished());
        QCOMPARE(second.exitCode(), 1);

        // terminate only asks the process to end, which leaves the board time to remove its link,
        // so the link is looked at after the end.
        board.terminate();
        QVERIFY(board.waitForFinished());
        QCOMPARE(board.exitCode(), 0);
        QVERIFY(!QFileInfo(portLinkPath(2)).isSymLink());
    }

    // A link the operator pointed elsewhere while the simulator ran is
    // theirs: the end leaves it as it is, and says so.
    void repointedLinkIsLeft() {
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        QProcess board;
        board.start(QStringLiteral(QUINDREL_BOARD),
                    {QStringLiteral("--port"), QStringLiteral("4")});
        QVERIFY(board.waitForStarted());
        const QString link = portLinkPath(4);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(link).isSymLink(), Patience);
        // As ln -sf does it: a new link in the old one's place.
        QVERIFY(QFile::link(QStringLiteral("/dev/ttyS3"), link + QStringLiteral(".new")));
        // QFile::link does not overwrite an existing name, so the new link is made beside the old
        // one and moved over it in a single step; the name is never missing in between.
        QVERIFY(::rename(QFile::encodeName(link + QStringLiteral(".new")).constData(),
                         QFile::encodeName(link).constData()) == 0);
        board.terminate();
        QVERIFY(board.waitForFinished());
        QCOMPARE(QFileInfo(link).symLinkTarget(), QStringLiteral("/dev/ttyS3"));
        QVERIFY(board.readAllStandardOutput().contains(
            QFile::encodeName(link) + " was changed meanwhile and is left as it is"));
    }

    // Piped standard input goes a whole line at a time, without its line
    // end, however the reads split it; a last line without one goes at the end.
    void pipedLinesGoOneByOne() {
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        QProcess board;
        board.start(QStringLiteral(QUINDREL_BOARD),
                    {QStringLiteral("--port"), QStringLiteral("3")});
        QVERIFY(board.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(portLinkPath(3)).isSymLink(), Patience);
        SerialControl port(std::make_unique<QtSerialDevice>());
        QVERIFY(port.setCommPort(3) == CommError::None);
        QCOMPARE(codeOf(port.setPortOpen(true)), 0);

        // Sends one whole line and the start of the next. The board takes the typed \r as an
        // escape for byte 0x0D, while the real newline only ends the line, and "tw" has to wait
        // for its rest.
        board.write("one\\r\ntw");
        QByteArray out;
        // Seeing the first line sent before writing on makes sure the two writes reach the board
        // in separate reads.
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += board.readAllStandardOutput()).contains("sent     one\\x0D\n"), Patience);
        board.write("o\\n\nlast");
        // The end of the input is what releases "last", which has no newline.
        board.closeWriteChannel();
        QString got;
        // Twelve characters are "one\r", "two\n" and "last" at four each. Waiting for at least
        // that many lets a surplus reach the comparison.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     while (port.InBufferCount() > 0) got += port.Input();
                                     return got.size() >= 12;
                                 }()),
                                 Patience);
        QCOMPARE(got, QStringLiteral("one\rtwo\nlast"));
        QTRY_VERIFY_WITH_TIMEOUT((out += board.readAllStandardOutput()).count("sent     ") == 3,
                                 Patience);
        board.terminate();
        QVERIFY(board.waitForFinished());
    }

    // The demo's settings file: the board's port and line where the file has
    // none, what the operator chose kept.
    void writeSettings_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("new file") << QByteArray()
                                  << test::settingsFixture(3, {"9600", "N", "8", "1"}, 1);
        // Port 1 becomes the requested 3, while 19200, E, 7, 2 and 40 must come back unchanged.
        QTest::newRow("the operator's line kept")
            << test::settingsFixture(1, {"19200", "E", "7", "2"}, 40)
            << test::settingsFixture(3, {"19200", "E", "7", "2"}, 40);
    }
    void writeSettings() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Setting.ini"));
        if (!before.isEmpty()) QVERIFY(test::writeBytes(path, before));
        QProcess board;
        board.start(QStringLiteral(QUINDREL_BOARD), {QStringLiteral("--port"), QStringLiteral("3"),
                                                     QStringLiteral("--write-settings"), path});
        QVERIFY(board.waitForFinished(30000));
        QCOMPARE(board.exitCode(), 0);
        // Only the start of the file is compared, so the program may write more after the expected
        // part.
        QCOMPARE(test::readBytes(path).left(after.size()), after);
    }
};

QTEST_GUILESS_MAIN(BoardTest)
#include "tst_board.moc"
