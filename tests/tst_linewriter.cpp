// The line writer on a pseudo-terminal whose far end reads nothing until
// told: what a close drops and discards is handed back message by message,
// and exactly that never reaches the far end.
#include "core/lineconfig.h"
#include "serial/linewriter.h"
#include "serial/qtserialdevice.h"
#include "support/patience.h"
#include "support/ptyboard.h"

#include <QDeadlineTimer>
#include <QTest>

#include <chrono>
#include <numeric>
#include <thread>

using namespace quindrel;
using quindrel::test::Patience;
using quindrel::test::PtyBoard;

namespace {

qsizetype sizeOf(const QList<QByteArray>& messages) {
    return std::accumulate(messages.cbegin(), messages.cend(), qsizetype(0),
                           [](qsizetype n, const QByteArray& m) { return n + m.size(); });
}

// Printable, and different at every place, so that a piece of one is told
// from a piece of another.
QByteArray message(int n, qsizetype size) {
    QByteArray bytes = '<' + QByteArray::number(n) + ':';
    for (int i = 0; bytes.size() < size - 1; ++i) bytes += QByteArray::number(i) + ' ';
    bytes.truncate(size - 1);
    return bytes + '>';
}

}  // namespace

class LineWriterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // More than the pty takes: the messages behind the one on its way are
    // dropped whole and handed back, the last ones written; the discard
    // hands back the one on its way with what of it had not gone. The far
    // end reads all that had gone to the system (the event loop, which
    // would hand over more, does not turn meanwhile) and then the next
    // write; nothing of what was handed back.
    void closeHandsBackWhatDidNotGo_data() {
        QTest::addColumn<QList<QByteArray>>("messages");
        QTest::addColumn<bool>("surelyCut");  // more than the pty holds in one
        QList<QByteArray> longOne;
        for (int n = 0; n < 10; ++n) longOne << message(n, 40);
        longOne << message(10, 1 << 20);
        for (int n = 11; n < 16; ++n) longOne << message(n, 40);
        QTest::newRow("a long message on its way") << longOne << true;
        QList<QByteArray> frames;
        for (int n = 0; n < 8000; ++n)
            frames << QStringLiteral("T%1").arg(n, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
        QTest::newRow("frames") << frames << false;
    }
    void closeHandsBackWhatDidNotGo() {
        QFETCH(QList<QByteArray>, messages);
        QFETCH(bool, surelyCut);
        PtyBoard board;
        QtSerialDevice device;
        const auto line = parseSettingsText(QStringLiteral("9600,n,8,1"));
        QVERIFY(device.open(board.slavePath(), *line) == OpenOutcome::Opened);
        QByteArray all;
        for (const QByteArray& m : messages) {
            QVERIFY(device.write(m) == CommError::None);
            all += m;
        }
        QVERIFY(device.writer().unsentBytes() > 0);

        const QList<QByteArray> dropped = device.dropUnsent();
        QVERIFY(!dropped.isEmpty());
        QCOMPARE(dropped, messages.mid(messages.size() - dropped.size()));
        const qsizetype gone = all.size() - sizeOf(dropped) - device.writer().unsentBytes();
        board.startReader(0);
        const QDeadlineTimer deadline(Patience);
        while (board.readSoFar().size() < gone && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QCOMPARE(board.readSoFar(), all.left(gone));

        const SerialDevice::Discarded discarded = device.discardOutput();
        QVERIFY(discarded.started);
        const Unsent& unsent = discarded.unsent;
        QVERIFY(unsent.dropped.isEmpty());
        qsizetype handed = all.size() - sizeOf(dropped);
        if (surelyCut || !unsent.cut.isEmpty()) {
            QCOMPARE(unsent.cut, messages.at(messages.size() - dropped.size() - 1));
            QVERIFY(unsent.cutBytes > 0 && unsent.cutBytes < unsent.cut.size());
            handed -= unsent.cutBytes;
        }
        // A pty says nothing of what it holds: the line's speed tells.
        QVERIFY(unsent.heldBytes <= handed);
        QCOMPARE(device.bytesToWrite(), qint64(0));
        QVERIFY(device.write("T0000") == CommError::None);
        QTRY_VERIFY_WITH_TIMEOUT(board.readSoFar().size() >= handed + 5, Patience);
        QCOMPARE(board.readSoFar(), all.left(handed) + "T0000");
    }
};

QTEST_GUILESS_MAIN(LineWriterTest)
#include "tst_linewriter.moc"
