// Text to bytes and back in the code page in force, and in the Windows code
// pages the Windows build may find itself under: one byte a character,
// whatever the page, and "?" for a character it lacks.
#include "core/codepage.h"

#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace quindrel;

namespace {

constexpr unsigned Latin1 = 28591;

CodePage pageNumbered(unsigned number) {
    if (number == Latin1) return CodePage::latin1();
    return CodePage::windows(number).value_or(CodePage::latin1());
}

}  // namespace

class CodePageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bothWays_data() {
        QTest::addColumn<unsigned>("page");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("back");
        QTest::newRow("Latin-1") << Latin1 << QStringLiteral("é\u00ff\u0080")
                                 << QByteArray("\xe9\xff\x80") << QStringLiteral("é\u00ff\u0080");
        QTest::newRow("Latin-1 has no euro")
            << Latin1 << QStringLiteral("a€") << QByteArray("a?") << QStringLiteral("a?");
#ifdef Q_OS_WIN
        QTest::newRow("1252 euro")
            << 1252u << QStringLiteral("€ 5") << QByteArray("\x80 5") << QStringLiteral("€ 5");
        QTest::newRow("1252 quotes and Ÿ")
            << 1252u << QStringLiteral("“Ÿ”é") << QByteArray("\x93\x9f\x94\xe9")
            << QStringLiteral("“Ÿ”é");
        // A byte the page leaves undefined still stands for one character.
        QTest::newRow("1252 undefined byte")
            << 1252u << QStringLiteral("\u0081") << QByteArray("\x81") << QStringLiteral("\u0081");
        QTest::newRow("1252 has no ł")
            << 1252u << QStringLiteral("ł") << QByteArray("?") << QStringLiteral("?");
        QTest::newRow("1250") << 1250u << QStringLiteral("łŠ€") << QByteArray("\xb3\x8a\x80")
                              << QStringLiteral("łŠ€");
        QTest::newRow("1251") << 1251u << QStringLiteral("Жж") << QByteArray("\xc6\xe6")
                              << QStringLiteral("Жж");
#endif
    }
    void bothWays() {
        QFETCH(unsigned, page);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, back);
        const CodePage cp = pageNumbered(page);
        QCOMPARE(cp.number(), page);
        QCOMPARE(cp.encode(text), bytes);
        QCOMPARE(cp.decode(bytes), back);
    }

    // Every byte reads as a character of its own and is written back as
    // itself: nothing received is changed by going through the text.
    void everyByteComesBack_data() {
        QTest::addColumn<unsigned>("page");
        QTest::newRow("Latin-1") << Latin1;
#ifdef Q_OS_WIN
        QTest::newRow("1252") << 1252u;
        QTest::newRow("1250") << 1250u;
        QTest::newRow("1251") << 1251u;
#endif
    }
    void everyByteComesBack() {
        QFETCH(unsigned, page);
        QByteArray all(256, Qt::Uninitialized);
        for (int b = 0; b < 256; ++b) all[b] = char(b);
        const CodePage cp = pageNumbered(page);
        const QString text = cp.decode(all);
        QCOMPARE(text.size(), 256);
        QCOMPARE(cp.encode(text), all);
    }

    // The one in force: the system's ANSI code page on Windows, unless it
    // takes more than a byte a character; Latin-1 elsewhere.
    void systemPage() {
#ifdef Q_OS_WIN
        QVERIFY(!CodePage::windows(932));  // Shift JIS: two bytes for most characters
        const unsigned ansi = ::GetACP();
        QCOMPARE(CodePage::system().number(), CodePage::windows(ansi) ? ansi : Latin1);
        if (ansi == 1252) QCOMPARE(toCodePage(u"€"), QByteArray("\x80"));
#else
        QVERIFY(!CodePage::windows(1252));
        QCOMPARE(CodePage::system().number(), Latin1);
        QCOMPARE(fromCodePage("\x80\xe9"), QStringLiteral("\u0080é"));
#endif
    }
};

QTEST_GUILESS_MAIN(CodePageTest)
#include "tst_codepage.moc"
