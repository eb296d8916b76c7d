#pragma once

#include <QString>
#include <QTest>

namespace quindrel::test {

// Texts of the Delay field and the delay each leaves when the last value was
// 7: a whole decimal number within qint32 is taken, anything else keeps 7.
inline void addDelayTextRows() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("delay");
    QTest::newRow("25") << "25" << 25;
    QTest::newRow("negative") << "-40" << -40;
    QTest::newRow("largest") << "2147483647" << 2147483647;
    QTest::newRow("smallest") << "-2147483648" << qint32(-2147483648LL);
    QTest::newRow("empty keeps") << "" << 7;
    QTest::newRow("letters keep") << "abc" << 7;
    QTest::newRow("fraction keeps") << "2.5" << 7;
    QTest::newRow("too large keeps") << "2147483648" << 7;
    QTest::newRow("hex keeps") << "0x10" << 7;
}

}  // namespace quindrel::test
