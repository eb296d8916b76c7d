// The receive log's layout model on a fixed table of advances: every
// printable byte 10 wide, "W" 20, controls 0; lines are 55 wide, so five
// narrow characters fit.
#include "window/receivelogmodel.h"

#include <QTest>

using namespace quindrel;

namespace {

using Starts = QList<qsizetype>;

ReceiveLogModel::Advances fixedAdvances() {
    ReceiveLogModel::Advances a{};
    for (int c = 32; c < 256; ++c) a[size_t(c)] = 10;
    a['W'] = 20;
    return a;
}

ReceiveLogModel laidOut(qsizetype limit = ReceiveLogModel::DefaultLimit, qreal width = 55) {
    ReceiveLogModel m(limit);
    m.setLayout(fixedAdvances(), width);
    return m;
}

Starts startsOf(const ReceiveLogModel& m) {
    Starts out;
    for (qsizetype l = 0; l < m.lineCount(); ++l) out << m.lineStart(l);
    return out;
}

// Ten-byte lines "L<number>" padded with dots, each ended by LF.
QByteArray numberedLines(int from, int count) {
    QByteArray out;
    for (int i = from; i < from + count; ++i)
        out += ("L" + QByteArray::number(i)).leftJustified(9, '.') + '\n';
    return out;
}

}  // namespace

class LogModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Where lines begin, whether the text came at once or a byte at a time.
    void lineStarts_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Starts>("starts");
        QTest::newRow("empty") << QByteArray() << Starts{0};
        QTest::newRow("LF") << QByteArray("a\nb\nc") << Starts{0, 2, 4};
        QTest::newRow("CR") << QByteArray("a\rb\rc") << Starts{0, 2, 4};
        QTest::newRow("CR LF is one break") << QByteArray("a\r\nb") << Starts{0, 3};
        QTest::newRow("LF CR is two") << QByteArray("a\n\rb") << Starts{0, 2, 3};
        QTest::newRow("an empty line") << QByteArray("a\n\nb") << Starts{0, 2, 3};
        QTest::newRow("a break first") << QByteArray("\nb") << Starts{0, 1};
        QTest::newRow("trailing break") << QByteArray("a\n") << Starts{0, 2};
        QTest::newRow("five fit") << QByteArray("abcde") << Starts{0};
        QTest::newRow("the sixth wraps") << QByteArray("abcdefghijk") << Starts{0, 5, 10};
        QTest::newRow("wide characters") << QByteArray("WWWa") << Starts{0, 2};
        QTest::newRow("controls take no room") << QByteArray(
                                                      "ab\x01\x02\x03\x0b\x0c"
                                                      "cde")
                                               << Starts{0};
        QTest::newRow("a break after a full line") << QByteArray("abcde\nf") << Starts{0, 6};
    }
    void lineStarts() {
        QFETCH(QByteArray, text);
        QFETCH(Starts, starts);
        ReceiveLogModel atOnce = laidOut();
        atOnce.append(text);
        QCOMPARE(startsOf(atOnce), starts);
        ReceiveLogModel piecewise = laidOut();
        for (char c : text) piecewise.append(QByteArrayView(&c, 1));
        QCOMPARE(startsOf(piecewise), starts);
        QCOMPARE(piecewise.bytes(), text);
        // Laid out again for the same width, nothing moves.
        atOnce.setLayout(fixedAdvances(), 55);
        QCOMPARE(startsOf(atOnce), starts);
    }

    void widthChangeRewraps() {
        ReceiveLogModel m = laidOut();
        m.append("abcdefghij\nklm");
        QCOMPARE(startsOf(m), (Starts{0, 5, 11}));
        m.setLayout(fixedAdvances(), 35);
        QCOMPARE(startsOf(m), (Starts{0, 3, 6, 9, 11}));
    }

    // Line ends leave out the break; every offset maps to its line.
    void linesAndOffsets() {
        ReceiveLogModel m = laidOut();
        m.append("ab\r\ncdefgh\n");
        QCOMPARE(startsOf(m), (Starts{0, 4, 9, 11}));
        const QList<qsizetype> ends{2, 9, 10, 11};
        const QList<qsizetype> stops{4, 9, 11, 11};
        for (qsizetype l = 0; l < m.lineCount(); ++l) {
            QCOMPARE(m.lineEnd(l), ends[l]);
            QCOMPARE(m.lineStop(l), stops[l]);
        }
        const QList<qsizetype> lineOfOffset{0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 3};
        for (qsizetype o = 0; o <= m.size(); ++o) QCOMPARE(m.lineOf(o), lineOfOffset[o]);
        QCOMPARE(m.widthOf(4, 9), 50.0);
    }

    // A point falls before the character whose middle lies to its right.
    void offsetAtAPoint_data() {
        QTest::addColumn<qsizetype>("line");
        QTest::addColumn<qreal>("x");
        QTest::addColumn<qsizetype>("offset");
        QTest::newRow("left of everything") << qsizetype(0) << -5.0 << qsizetype(0);
        QTest::newRow("left half of a") << qsizetype(0) << 4.9 << qsizetype(0);
        QTest::newRow("right half of a") << qsizetype(0) << 5.0 << qsizetype(1);
        QTest::newRow("on the wide W") << qsizetype(0) << 19.0 << qsizetype(1);
        QTest::newRow("right half of W") << qsizetype(0) << 20.0 << qsizetype(2);
        QTest::newRow("past the end stops before the break")
            << qsizetype(0) << 500.0 << qsizetype(3);
        QTest::newRow("second line") << qsizetype(1) << 12.0 << qsizetype(5);
        QTest::newRow("below the last line") << qsizetype(9) << 0.0 << qsizetype(4);
        QTest::newRow("above the first line") << qsizetype(-1) << 12.0 << qsizetype(1);
    }
    void offsetAtAPoint() {
        QFETCH(qsizetype, line);
        QFETCH(qreal, x);
        QFETCH(qsizetype, offset);
        ReceiveLogModel m = laidOut();
        m.append("aWb\ncd");
        QCOMPARE(m.offsetAt(line, x), offset);
    }

    // Past the limit the oldest whole lines go, in one block, and what is
    // kept is exactly the newest text, laid out as before. Each line weighs
    // its bytes and its start.
    void trimKeepsTheNewestWholeLines() {
        ReceiveLogModel m = laidOut(144, 1000);
        // 100 bytes in 11 lines (the last one empty) weigh 144.
        QCOMPARE(m.append(numberedLines(0, 10)).bytes, qsizetype(0));
        // 110 bytes in 12 lines weigh 158: down to at most 126, at a line start.
        const ReceiveLogModel::Trim trim = m.append(numberedLines(10, 1));
        QCOMPARE(trim.bytes, qsizetype(30));
        QCOMPARE(trim.lines, qsizetype(3));
        QCOMPARE(m.bytes(), numberedLines(3, 8));
        QCOMPARE(startsOf(m), (Starts{0, 10, 20, 30, 40, 50, 60, 70, 80}));
        // The next trim is a block away, not the next byte; trims take no
        // more memory than the first bytes took.
        QCOMPARE(m.append("abc").bytes, qsizetype(0));
        int trims = 0;
        for (int i = 0; i < 50; ++i) trims += m.append(numberedLines(20 + i, 1)).bytes > 0;
        QVERIFY(trims > 0 && trims < 25);
        QVERIFY(m.weight() <= 144);
        QCOMPARE(m.textBytesHeld(), TextBlocks::BlockItems);
    }

    // Wrapped lines count as lines; a line too long to keep whole (no room
    // taken, so no wrap) is cut where the limit says.
    void trimOfWrappedAndEndlessLines() {
        // Five shown lines of five weigh 45: down to at most 28.
        ReceiveLogModel wrapped = laidOut(32);
        const QByteArray text = "abcdefghijklmnopqrstuvwxy";
        const ReceiveLogModel::Trim t = wrapped.append(text);
        QCOMPARE(t.bytes, qsizetype(10));
        QCOMPARE(t.lines, qsizetype(2));
        QCOMPARE(wrapped.bytes(), text.mid(10));
        QCOMPARE(startsOf(wrapped), (Starts{0, 5, 10}));

        // 100 bytes on one line weigh 104: down to 74, the line's start and 70 bytes.
        ReceiveLogModel endless = laidOut(84);
        const QByteArray controls(100, '\x0b');
        const ReceiveLogModel::Trim e = endless.append(controls);
        QCOMPARE(e.bytes, qsizetype(30));
        QCOMPARE(e.lines, qsizetype(0));
        QCOMPARE(endless.bytes(), controls.left(70));
        QCOMPARE(startsOf(endless), Starts{0});
        endless.append("abcde");
        QCOMPARE(startsOf(endless), Starts{0});  // the width goes on from the cut
        endless.append("f");
        QCOMPARE(startsOf(endless), (Starts{0, 75}));
    }

    // Whatever the pieces, what is kept across trims is the newest text,
    // weighing at most the limit, laid out as the same text appended to an
    // empty log; what went is the oldest text, told as it went; the text and
    // the line table hold no more blocks than what they keep fills.
    void trimsKeepTheNewestText_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("piece");
        QTest::addColumn<int>("limit");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<bool>("wholeLines");
        QByteArray crlf, wrapped, cr, mixed;
        for (int i = 0; i < 300; ++i) crlf += "ab\r\n";
        for (int i = 0; i < 2000; ++i) wrapped += char('a' + i % 26);
        cr.fill('\r', 40000);
        for (int i = 0; i < 3000; ++i) mixed += QByteArray::number(i) + (i % 3 ? "\r" : "\r\n");
        QTest::newRow("lines in small pieces")
            << numberedLines(0, 200) << 7 << 100 << 1000.0 << true;
        QTest::newRow("CR LF pairs split across pieces") << crlf << 1 << 50 << 55.0 << true;
        QTest::newRow("CR LF pairs, two bytes a piece") << crlf << 2 << 50 << 55.0 << true;
        QTest::newRow("wrapped lines") << wrapped << 13 << 64 << 55.0 << true;
        QTest::newRow("more lines than a block of the table") << cr << 333 << 10000 << 55.0 << true;
        QTest::newRow("trims of several blocks of the table")
            << QByteArray(200000, '\n') << 997 << 80000 << 55.0 << true;
        QTest::newRow("empty lines")
            << QByteArray("\n\n\r\n\r\rx\n").repeated(300) << 5 << 120 << 55.0 << true;
        QTest::newRow("lines and breaks of every kind") << mixed << 61 << 900 << 35.0 << true;
        QTest::newRow("pieces longer than the limit")
            << numberedLines(0, 200) << 250 << 100 << 1000.0 << true;
        QTest::newRow("one line longer than the limit")
            << QByteArray(3000, '\x0b') << 97 << 200 << 55.0 << false;
    }
    void trimsKeepTheNewestText() {
        QFETCH(QByteArray, stream);
        QFETCH(int, piece);
        QFETCH(int, limit);
        QFETCH(qreal, width);
        QFETCH(bool, wholeLines);
        ReceiveLogModel m = laidOut(limit, width);
        ReceiveLogModel unbounded = laidOut(ReceiveLogModel::DefaultLimit, width);
        QByteArray told;
        m.setTrimObserver([&told](QByteArrayView dropped) { told += dropped.toByteArray(); });
        qsizetype taken = 0, dropped = 0, linesDropped = 0;
        for (qsizetype at = 0; at < stream.size(); at += piece) {
            const QByteArray next = stream.mid(at, piece);
            const ReceiveLogModel::Trim trim = m.append(next);
            unbounded.append(next);
            taken += next.size();
            dropped += trim.bytes;
            linesDropped += trim.lines;
            QVERIFY(m.weight() <= limit);
            QCOMPARE(m.size(), taken - dropped);
            QCOMPARE(m.bytes(), stream.mid(dropped, m.size()));
            QCOMPARE(told, stream.left(dropped));
            ReceiveLogModel fresh = laidOut(ReceiveLogModel::DefaultLimit, width);
            fresh.append(m.bytes());
            QCOMPARE(startsOf(m), startsOf(fresh));
            if (wholeLines) QCOMPARE(linesDropped + m.lineCount(), unbounded.lineCount());
            const qsizetype blocks = m.lineCount() / LineStartTable::BlockLines + 2;
            QVERIFY(m.lineTableBytes() <= blocks * LineStartTable::BlockLines * 4);
            QVERIFY(m.textBytesHeld() <=
                    (m.size() / TextBlocks::BlockItems + 2) * TextBlocks::BlockItems);
        }
        QVERIFY(dropped > 0);
    }

    // The limit bounds all the log holds, the starts of its lines with its
    // text: a stream of nothing but line breaks holds no more memory than
    // one of long lines, and a trim leaves about seven eighths of the limit.
    void boundCountsLineStarts_data() {
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<qreal>("width");
        QTest::newRow("CR LF alone") << QByteArray("\r\n") << 1000.0;
        QTest::newRow("LF alone") << QByteArray("\n") << 1000.0;
        QTest::newRow("short answers") << QByteArray("OK\r\n") << 1000.0;
        QTest::newRow("80-character lines") << QByteArray(80, 'x') + "\r\n" << 1000.0;
        QTest::newRow("one character a shown line") << QByteArray(1000, 'x') << 10.0;
    }
    void boundCountsLineStarts() {
        QFETCH(QByteArray, unit);
        QFETCH(qreal, width);
        const qsizetype limit = 1 << 20;
        ReceiveLogModel m = laidOut(limit, width);
        const QByteArray piece = unit.repeated(4096 / unit.size() + 1);
        qsizetype trims = 0;
        for (qsizetype taken = 0; taken < 4 * limit; taken += piece.size()) {
            trims += m.append(piece).bytes > 0;
            const qsizetype held = m.textBytesHeld() + m.lineTableBytes();
            QVERIFY2(held <= limit + 2 * TextBlocks::BlockItems +
                                 2 * LineStartTable::BlockLines * ReceiveLogModel::LineCost,
                     qPrintable(QString::number(held)));
        }
        QVERIFY(trims >= 3);
        QVERIFY(m.weight() > limit - limit / 8 - piece.size() * 5);
    }

    void clearGivesTheMemoryBack() {
        ReceiveLogModel m = laidOut();
        m.append(QByteArray(1 << 20, 'x'));
        QVERIFY(m.textBytesHeld() >= (1 << 20));
        m.clear();
        QVERIFY(m.isEmpty());
        QCOMPARE(m.textBytesHeld(), qsizetype(0));
        QCOMPARE(startsOf(m), Starts{0});
    }
};

QTEST_GUILESS_MAIN(LogModelTest)
#include "tst_logmodel.moc"
