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
        auto line = std::make_shared<FakeLine>();
        SerialControl port(std::make_unique<FakeSerialDevice>(line), [](int) { return QString(); });
        LoadTable loads;
        DigitTable digits;
        digits.fill();
        loads.set(0, true);
        loads.set(8, true);
        SendLoadFrame(loads, digits, port);
        QCOMPARE(line->writeCalls, 0);
        QVERIFY(port.setPortOpen(true) == CommError::None);
        SendLoadFrame(loads, digits, port);
        loads.set(1, true);
        SendLoadFrame(loads, digits, port);
        QCOMPARE(line->writeCalls, 2);
        QCOMPARE(line->written, QByteArray("T0101T0301"));
        QCOMPARE(loads.entry(0), qint16(1));
    }
};

QTEST_GUILESS_MAIN(LoadFrameTest)
#include "tst_loadframe.moc"
