/*
 * Checks how sixteen on/off loads become the five-character frame sent to the board, and how such
 * a frame is read back into a mask. A LoadTable holds the loads, loadFrame turns it into text with
 * the help of a filled DigitTable, and SendLoadFrame writes that text to a port, here one backed
 * by a fake line that records what it gets. The last tests cover the escape text for raw bytes,
 * first as a round trip and then as typed by hand.
 */
#include "core/escapes.h"
#include "core/loadtable.h"
#include "serial/sendloadframe.h"
#include "serial/serialcontrol.h"
#include "support/fakeserialdevice.h"

#include <QTest>

using namespace quindrel;
using quindrel::test::FakeLine;
using quindrel::test::FakeSerialDevice;

class LoadFrameTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Loads 0 to 7 (B) make the first two hex digits and loads 8 to 15 (D) the last two, the
    // lowest load being the lowest bit. For B1 B4 D2 D7, B gives 0x02 + 0x10 = 0x12 and D gives
    // 0x04 + 0x80 = 0x84, hence T1284.
    void frameOfTable_data() {
        QTest::addColumn<QList<int>>("on");
        QTest::addColumn<QString>("frame");
        QTest::newRow("none") << QList<int>{} << "T0000";
        QTest::newRow("B0") << QList<int>{0} << "T0100";
        QTest::newRow("B3") << QList<int>{3} << "T0800";
        QTest::newRow("B4") << QList<int>{4} << "T1000";
        QTest::newRow("B7") << QList<int>{7} << "T8000";
        QTest::newRow("D0") << QList<int>{8} << "T0001";
        QTest::newRow("D7") << QList<int>{15} << "T0080";
        QTest::newRow("B1 B4 D2 D7") << QList<int>{1, 4, 10, 15} << "T1284";
        QTest::newRow("B0-B7") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7} << "TFF00";
        QTest::newRow("D0-D7 digits A-F") << QList<int>{9, 11, 12, 13, 14, 15} << "T00FA";
        QList<int> all;
        for (int k = 0; k < LoadCount; ++k) all << k;
        QTest::newRow("all sixteen") << all << "TFFFF";
    }
    void frameOfTable() {
        QFETCH(QList<int>, on);
        QFETCH(QString, frame);
        LoadTable loads;
        for (int k : on) loads.set(k, true);
        DigitTable digits;
        digits.fill();
        QCOMPARE(loadFrame(loads, digits), frame);
    }

    // Switching on a load that is already on must not count up: after two sets the entry is still
    // 1, and a single reset brings it to 0.
    void entriesHoldOnlyZeroAndOne() {
        LoadTable loads;
        loads.set(3, true);
        loads.set(3, true);
        QCOMPARE(loads.entry(3), qint16(1));
        loads.set(3, false);
        QCOMPARE(loads.entry(3), qint16(0));
        QVERIFY(loads.allOff());
    }

    // One write of the whole frame when open; nothing, and no complaint, when closed.
    void sendLoadFrameWritesOnceOrNothing() {
        // The line is shared with the device, so the test can still look at it after the device
        // has been moved into the port.
        auto line = std::make_shared<FakeLine>();
        SerialControl port(std::make_unique<FakeSerialDevice>(line), [](int) { return QString(); });
        LoadTable loads;
        DigitTable digits;
        digits.fill();
        loads.set(0, true);
        loads.set(8, true);
        QVERIFY(SendLoadFrame(loads, digits, port) == CommError::PortClosed);
        QCOMPARE(line->writeCalls, 0);
        QVERIFY(port.setPortOpen(true) == CommError::None);
        QVERIFY(SendLoadFrame(loads, digits, port) == CommError::None);
        loads.set(1, true);
        QVERIFY(SendLoadFrame(loads, digits, port) == CommError::None);
        QCOMPARE(line->writeCalls, 2);
        // Each frame carries the whole table, not just the change, and nothing separates two
        // frames: adding load 1 to load 0 turns the B digits from 01 into 03 while D stays 01.
        QCOMPARE(line->written, QByteArray("T0101T0301"));
        QCOMPARE(loads.entry(0), qint16(1));
    }

    // Bit k of a script's mask is load k, both ways.
    void maskNamesLoadsByNumber() {
        LoadTable loads;
        loads.setMask(0x2001);
        QCOMPARE(loads.entry(0), qint16(1));
        QCOMPARE(loads.entry(13), qint16(1));
        QCOMPARE(loads.mask(), quint16(0x2001));
        DigitTable digits;
        digits.fill();
        // The mask has B in its low byte, but the frame puts B first: 0x2001 becomes 01, then 20.
        QCOMPARE(loadFrame(loads, digits), QStringLiteral("T0120"));
        // A mask replaces the whole table, so loads left out of it go off.
        loads.setMask(0);
        QVERIFY(loads.allOff());
    }

    // A frame read back is the mask it was made from, for every mask; what
    // the console would not write is no frame.
    void maskOfFrame() {
        DigitTable digits;
        digits.fill();
        LoadTable loads;
        // The counter is an int because a 16-bit one would wrap after 0xFFFF and the loop would
        // never end.
        for (int mask = 0; mask <= 0xFFFF; ++mask) {
            loads.setMask(quint16(mask));
            const std::optional<quint16> back =
                loadMaskOfFrame(loadFrame(loads, digits).toLatin1());
            // An empty optional is unequal to any mask, so a refused frame fails here just as a
            // wrong mask does.
            if (back != quint16(mask)) QFAIL(qPrintable(loadFrame(loads, digits)));
        }
        for (const char* bad :
             {"", "T", "T000", "T00000", "t0000", "T00a0", "T00G0", "X0000", " T0000", "T0000\r"})
            QVERIFY2(!loadMaskOfFrame(bad), bad);
    }

    // The session log's line text and the client's typed text, both ways.
    void escapes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("printable") << QByteArray("T0120 ok") << QByteArray("T0120 ok");
        QTest::newRow("backslash") << QByteArray("a\\b") << QByteArray("a\\\\b");
        QTest::newRow("controls") << QByteArray("ok\r\n\t") << QByteArray("ok\\x0D\\x0A\\x09");
        // The length is given because the literal holds a NUL, which would otherwise end it.
        QTest::newRow("low codes") << QByteArray("\0\1\x09", 3) << QByteArray("\\x00\\x01\\x09");
        QTest::newRow("high bytes") << QByteArray("\x7F\x80\xFF") << QByteArray("\\x7F\\x80\\xFF");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void escapes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, text);
        QCOMPARE(escaped(bytes), text);
        QCOMPARE(unescaped(text), std::optional<QByteArray>(bytes));
    }
    // Typed text may use short names and lower-case hex, which are read but not written back:
    // escaped() gives a carriage return as \x0D. An unknown, cut-off or malformed escape refuses
    // the whole text.
    void typedEscapes_data() {
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("named") << QByteArray("AT\\r\\n\\t") << true << QByteArray("AT\r\n\t");
        QTest::newRow("nul") << QByteArray("a\\0b") << true << QByteArray("a\0b", 3);
        QTest::newRow("lower hex") << QByteArray("\\x1b[") << true << QByteArray("\x1b[");
        QTest::newRow("unknown") << QByteArray("\\q") << false << QByteArray();
        QTest::newRow("trailing") << QByteArray("ok\\") << false << QByteArray();
        QTest::newRow("short hex") << QByteArray("\\x4") << false << QByteArray();
        QTest::newRow("bad hex") << QByteArray("\\xg0") << false << QByteArray();
    }
    void typedEscapes() {
        QFETCH(QByteArray, typed);
        QFETCH(bool, valid);
        QFETCH(QByteArray, bytes);
        const auto got = unescaped(typed);
        QCOMPARE(got.has_value(), valid);
        // A refused text has no value to dereference, so its bytes column goes unused.
        if (valid) QCOMPARE(*got, bytes);
    }
};

QTEST_GUILESS_MAIN(LoadFrameTest)
#include "tst_loadframe.moc"
