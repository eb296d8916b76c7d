// The receive log's caret and selection over its model, on the fixed table
// of advances of the model's test: every printable byte 10 wide, "W" 20,
// controls 0; lines are 55 wide, so five narrow characters fit.
#include "window/receivelogcaret.h"

#include <QTest>

using namespace quindrel;

namespace {

using Move = ReceiveLogCaret::Move;
using Boundary = ReceiveLogCaret::Boundary;

ReceiveLogModel::Advances fixedAdvances() {
    ReceiveLogModel::Advances a{};
    for (int c = 32; c < 256; ++c) a[size_t(c)] = 10;
    a['W'] = 20;
    return a;
}

// Shown lines start at 0, 4, 9, 13, 16, 18 and 19: "ab" and its CR LF,
// "cdefg" broken at the width, "hij" and its LF, "WWx" broken at the width,
// "y" and its LF, an empty line, "end".
const QByteArray Text = "ab\r\ncdefghij\nWWxy\n\nend";

ReceiveLogModel laidOut(const QByteArray& text) {
    ReceiveLogModel m;
    m.setLayout(fixedAdvances(), 55);
    m.append(text);
    return m;
}

// A key ("Right", "+Right" with Shift), or the pointer: "press:12",
// "+press:12" with Shift, "drag:9".
void act(ReceiveLogCaret& caret, QString step) {
    const bool extend = step.startsWith(u'+');
    if (extend) step.remove(0, 1);
    if (step.startsWith(QLatin1String("press:"))) return caret.press(step.mid(6).toInt(), extend);
    if (step.startsWith(QLatin1String("drag:"))) return caret.dragTo(step.mid(5).toInt());
    static const QHash<QString, Move> Keys{
        {"Left", Move::Left},        {"Right", Move::Right},   {"Up", Move::Up},
        {"Down", Move::Down},        {"PageUp", Move::PageUp}, {"PageDown", Move::PageDown},
        {"Home", Move::LineStart},   {"End", Move::LineEnd},   {"Ctrl+Home", Move::TextStart},
        {"Ctrl+End", Move::TextEnd},
    };
    QVERIFY2(Keys.contains(step), qPrintable(step));
    caret.move(Keys.value(step), extend, 2);
}

}  // namespace

class LogCaretTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void layoutOfTheText() {
        const ReceiveLogModel m = laidOut(Text);
        QList<qsizetype> starts;
        for (qsizetype l = 0; l < m.lineCount(); ++l) starts << m.lineStart(l);
        QCOMPARE(starts, (QList<qsizetype>{0, 4, 9, 13, 16, 18, 19}));
    }

    // From a caret at `from` with nothing selected, the steps leave the
    // caret and the anchor here. A page is two lines.
    void steps_data() {
        QTest::addColumn<qsizetype>("from");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<qsizetype>("caret");
        QTest::addColumn<qsizetype>("anchor");
        auto row = [](const char* name, qsizetype from, QStringList steps, qsizetype caret,
                      qsizetype anchor) {
            QTest::newRow(name) << from << steps << caret << anchor;
        };
        row("Right steps over a CR LF pair", 2, {"Right"}, 4, 4);
        row("Left steps back over it", 4, {"Left"}, 2, 2);
        row("a lone LF is one step", 12, {"Right"}, 13, 13);
        row("Left stays at the start", 0, {"Left"}, 0, 0);
        row("Right stays at the end", 22, {"Right"}, 22, 22);
        row("Down keeps the width", 1, {"Down"}, 5, 5);
        row("Up on the first line goes to the start", 1, {"Up"}, 0, 0);
        row("Down on the last line goes to the end", 20, {"Down"}, 22, 22);
        row("a short line ends the aim's way at its end", 8, {"Down"}, 12, 12);
        row("past a short line the aim holds", 8, {"Down", "Down"}, 15, 15);
        row("Up and Down come back where they began", 8, {"Down", "Down", "Up", "Up"}, 8, 8);
        row("a step sideways sets a new aim", 8, {"Down", "Left", "Down"}, 14, 14);
        row("a press sets a new aim", 8, {"Down", "press:12", "Up"}, 7, 7);
        row("Page Down moves by a page of lines", 1, {"PageDown"}, 10, 10);
        row("Page Up past the first line", 5, {"PageUp"}, 0, 0);
        row("Page Down past the last line", 19, {"PageDown"}, 22, 22);
        row("Home goes to the shown line's start", 6, {"Home"}, 4, 4);
        row("End of a broken line is where it broke", 6, {"End"}, 9, 9);
        row("End stops before the line's break", 1, {"End"}, 2, 2);
        row("Ctrl+Home", 15, {"Ctrl+Home"}, 0, 0);
        row("Ctrl+End", 1, {"Ctrl+End"}, 22, 22);
        row("Shift extends", 4, {"+Right", "+Right"}, 6, 4);
        row("Shift extends back past the anchor", 6, {"+Right", "+Up"}, 2, 6);
        row("a step without Shift drops the selection", 4, {"+Right", "+End", "Left"}, 8, 8);
        row("a press starts a selection", 0, {"press:5", "drag:9"}, 9, 5);
        row("a drag past the end stops there", 0, {"press:5", "drag:99"}, 22, 5);
        row("Shift with a press extends", 0, {"press:5", "+press:2"}, 2, 5);
        row("a press drops the selection", 0, {"press:5", "drag:9", "press:3"}, 3, 3);
    }
    void steps() {
        QFETCH(qsizetype, from);
        QFETCH(QStringList, steps);
        QFETCH(qsizetype, caret);
        QFETCH(qsizetype, anchor);
        const ReceiveLogModel m = laidOut(Text);
        ReceiveLogCaret c(m);
        c.select(from, from);
        for (const QString& step : steps) act(c, step);
        QCOMPARE(c.caret(), caret);
        QCOMPARE(c.anchor(), anchor);
        QCOMPARE(c.hasSelection(), caret != anchor);
        QCOMPARE(c.selectedBytes(), Text.mid(std::min(caret, anchor), std::abs(caret - anchor)));
    }

    // A selection is kept within the text, in either direction.
    void select_data() {
        QTest::addColumn<qsizetype>("from");
        QTest::addColumn<qsizetype>("to");
        QTest::addColumn<qsizetype>("start");
        QTest::addColumn<qsizetype>("end");
        QTest::newRow("forward") << qsizetype(4) << qsizetype(9) << qsizetype(4) << qsizetype(9);
        QTest::newRow("backward") << qsizetype(9) << qsizetype(4) << qsizetype(4) << qsizetype(9);
        QTest::newRow("beyond both ends")
            << qsizetype(-3) << qsizetype(99) << qsizetype(0) << qsizetype(22);
    }
    void select() {
        QFETCH(qsizetype, from);
        QFETCH(qsizetype, to);
        QFETCH(qsizetype, start);
        QFETCH(qsizetype, end);
        const ReceiveLogModel m = laidOut(Text);
        ReceiveLogCaret c(m);
        c.select(from, to);
        QCOMPARE(c.selectionStart(), start);
        QCOMPARE(c.selectionEnd(), end);
        QCOMPARE(c.caret(), to < from ? start : end);
        QCOMPARE(c.selectedBytes(), Text.mid(start, end - start));
        c.reset();
        QCOMPARE(c.caret(), qsizetype(0));
        QVERIFY(!c.hasSelection());
    }

    // New text at the end: the caret and the selection stay on their text,
    // also when the oldest lines go, and a caret resting at the end stays at
    // the end. The log keeps 110 bytes and holds ten lines of ten; two more
    // lines drop the first three.
    void followsAppends_data() {
        QTest::addColumn<qsizetype>("caret");
        QTest::addColumn<qsizetype>("anchor");
        QTest::addColumn<QByteArray>("more");
        QTest::addColumn<qsizetype>("caretAfter");
        QTest::addColumn<qsizetype>("anchorAfter");
        const QByteArray word = "abc", lines = "L10......\nL11......\n";
        auto row = [](const char* name, qsizetype caret, qsizetype anchor, QByteArray more,
                      qsizetype caretAfter, qsizetype anchorAfter) {
            QTest::newRow(name) << caret << anchor << more << caretAfter << anchorAfter;
        };
        row("resting at the end", 100, 100, word, 103, 103);
        row("resting inside", 40, 40, word, 40, 40);
        row("a selection up to the end stays", 100, 90, word, 100, 90);
        row("a trim moves both down", 55, 50, lines, 25, 20);
        row("text that went takes them to the start", 10, 5, lines, 0, 0);
        row("resting at the end across a trim", 100, 100, lines, 90, 90);
    }
    void followsAppends() {
        QFETCH(qsizetype, caret);
        QFETCH(qsizetype, anchor);
        QFETCH(QByteArray, more);
        QFETCH(qsizetype, caretAfter);
        QFETCH(qsizetype, anchorAfter);
        ReceiveLogModel m(150);  // ten lines and the word weigh 147, with the two lines 172
        m.setLayout(fixedAdvances(), 1000);
        for (int i = 0; i < 10; ++i)
            m.append(("L" + QByteArray::number(i)).leftJustified(9, '.') + '\n');
        ReceiveLogCaret c(m);
        c.select(anchor, caret);
        c.appended(more.size(), m.append(more));
        QCOMPARE(c.caret(), caretAfter);
        QCOMPARE(c.anchor(), anchorAfter);
    }

    // The pieces a screen reader asks for. The text lays out as "one t",
    // "wo" and its CR LF, "three" and its LF, an empty line, "abcde", "fgh".
    void around_data() {
        QTest::addColumn<qsizetype>("offset");
        QTest::addColumn<Boundary>("boundary");
        QTest::addColumn<qsizetype>("from");
        QTest::addColumn<qsizetype>("to");
        auto row = [](const char* name, qsizetype offset, Boundary b, qsizetype from,
                      qsizetype to) { QTest::newRow(name) << offset << b << from << to; };
        row("a character", 2, Boundary::Character, 2, 3);
        row("no character at the end", 24, Boundary::Character, 24, 24);
        row("a word and the space after it", 1, Boundary::Word, 0, 4);
        row("on a space, the word before it", 3, Boundary::Word, 0, 4);
        row("a word across a broken line, without the line break", 5, Boundary::Word, 4, 7);
        row("a shown line", 2, Boundary::Line, 0, 5);
        row("a shown line with its break", 6, Boundary::Line, 5, 9);
        row("the last line", 22, Boundary::Line, 21, 24);
        row("a paragraph across a broken line", 6, Boundary::Paragraph, 0, 9);
        row("an empty paragraph", 15, Boundary::Paragraph, 15, 16);
        row("the last paragraph", 20, Boundary::Paragraph, 16, 24);
        row("all", 7, Boundary::All, 0, 24);
        row("past the end", 99, Boundary::Character, 24, 24);
        row("before the start", -3, Boundary::Line, 0, 5);
    }
    void around() {
        QFETCH(qsizetype, offset);
        QFETCH(Boundary, boundary);
        QFETCH(qsizetype, from);
        QFETCH(qsizetype, to);
        const ReceiveLogModel m = laidOut("one two\r\nthree\n\nabcdefgh");
        const ReceiveLogCaret::Range piece = ReceiveLogCaret(m).around(offset, boundary);
        QCOMPARE(piece.from, from);
        QCOMPARE(piece.to, to);
    }
};

QTEST_GUILESS_MAIN(LogCaretTest)
#include "tst_logcaret.moc"
