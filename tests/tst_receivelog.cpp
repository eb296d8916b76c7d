// The receive log as a view: plain text kept exactly, lines, following the
// end, scrolling, selection and copying.
#include "look/fonts.h"
#include "support/patience.h"
#include "window/framepacer.h"
#include "window/linescrollbar.h"
#include "window/receivelog.h"

#include <QApplication>
#include <QClipboard>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

using namespace quindrel;

namespace {

struct Shown {
    Shown() {
        log.setFont(labelFont());
        log.resize(441, 229);
        log.show();
        ok = QTest::qWaitForWindowExposed(&log);
    }
    QByteArray lines(int count, int width = 30) {
        QByteArray out;
        for (int i = 0; i < count; ++i)
            out += QByteArray::number(i).leftJustified(width, '.') + "\n";
        return out;
    }
    ReceiveLog log;
    bool ok = false;
};

// What a widget was asked to paint, as it happens.
struct Paints final : QObject {
    explicit Paints(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) regions << static_cast<QPaintEvent*>(event)->region();
        return false;
    }
    QList<QRegion> regions;
};

}  // namespace

class ReceiveLogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { installFontSubstitutions(); }

    void keepsTheTextExactly() {
        Shown s;
        QVERIFY(s.ok);
        const QString text = QStringLiteral("<b>bold?</b> &amp; \x01\r\n\x7f caf\u00e9");
        s.log.append(text);
        QCOMPARE(s.log.text(), text);
        s.log.append(QStringLiteral("\u2603"));  // in no 8-bit code page
        QCOMPARE(s.log.text(), text + QStringLiteral("?"));
        s.log.clear();
        QVERIFY(s.log.isEmpty());
        QCOMPARE(s.log.lineCount(), 1);
    }

    // CR, LF and CR LF each end a line, even when the pair is split between appends.
    void lineBreaks_data() {
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<int>("lines");
        QTest::newRow("LF") << QStringList{"a\nb\nc"} << 3;
        QTest::newRow("CR") << QStringList{"a\rb\rc"} << 3;
        QTest::newRow("CR LF") << QStringList{"a\r\nb\r\nc"} << 3;
        QTest::newRow("CR LF split") << QStringList{"a\r", "\nb\r", "\nc"} << 3;
        QTest::newRow("LF CR is two") << QStringList{"a\n\rb"} << 3;
        QTest::newRow("trailing break") << QStringList{"a\n"} << 2;
    }
    void lineBreaks() {
        QFETCH(QStringList, pieces);
        QFETCH(int, lines);
        Shown s;
        for (const QString& p : pieces) s.log.append(p);
        QCOMPARE(s.log.lineCount(), qsizetype(lines));
    }

    // A stream with no line break is broken at the width, the same whether
    // it came at once or a character at a time, and again after a resize.
    void longLinesBreakAtTheWidth() {
        Shown s;
        QVERIFY(s.ok);
        QByteArray stream;
        for (int i = 0; i < 5000; ++i) stream += char('a' + i % 26);
        s.log.appendBytes(stream);
        const qsizetype atOnce = s.log.lineCount();
        QVERIFY(atOnce > 50);
        ReceiveLog piecewise;
        piecewise.setFont(labelFont());
        piecewise.resize(441, 229);
        piecewise.show();
        QVERIFY(QTest::qWaitForWindowExposed(&piecewise));
        for (char c : stream) piecewise.appendBytes(QByteArrayView(&c, 1));
        QCOMPARE(piecewise.lineCount(), atOnce);
        s.log.resize(220, 229);
        QTRY_VERIFY(s.log.lineCount() > atOnce * 3 / 2);
        QCOMPARE(s.log.text().toLatin1(), stream);
    }

    // At the end the view follows new text; scrolled up it stays, and the
    // selection stays with it.
    void followsTheEndOnlyWhileAtIt() {
        Shown s;
        QVERIFY(s.ok);
        QScrollBar* bar = s.log.verticalScrollBar();
        s.log.appendBytes(s.lines(100));
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        s.log.appendBytes(s.lines(10));
        QCOMPARE(bar->value(), bar->maximum());

        bar->setValue(5);
        s.log.select(40, 70);
        const QString selected = s.log.selectedText();
        s.log.appendBytes(s.lines(50));
        QCOMPARE(bar->value(), 5);
        QVERIFY(!s.log.followsEnd());
        QCOMPARE(s.log.selectedText(), selected);

        bar->setValue(bar->maximum());
        s.log.appendBytes("more\n");
        QCOMPARE(bar->value(), bar->maximum());
    }

    // The keys of a read-only text box: the caret moves, the view keeps it
    // in sight, Shift extends the selection, and a caret at the end stays at
    // the end as text comes.
    void keysMoveTheCaret() {
        Shown s;
        QVERIFY(s.ok);
        s.log.appendBytes(s.lines(200));  // 31 bytes a line, then an empty last line
        s.log.setFocus();
        QScrollBar* bar = s.log.verticalScrollBar();
        const int end = bar->value();
        QCOMPARE(s.log.caret(), qsizetype(200 * 31));
        QTest::keyClick(&s.log, Qt::Key_PageUp);
        QCOMPARE(bar->value(), end - bar->pageStep());
        QCOMPARE(s.log.model().lineOf(s.log.caret()), qsizetype(200 - bar->pageStep()));
        // Up within the view moves the caret alone; off its top, the view too.
        const int page = bar->value();
        QTest::keyClick(&s.log, Qt::Key_Up);
        QCOMPARE(bar->value(), page);
        QCOMPARE(s.log.model().lineOf(s.log.caret()), qsizetype(199 - bar->pageStep()));
        for (int i = 0; i < bar->pageStep(); ++i) QTest::keyClick(&s.log, Qt::Key_Up);
        QVERIFY(bar->value() < page);
        QCOMPARE(qsizetype(bar->value()), s.log.model().lineOf(s.log.caret()));

        QTest::keyClick(&s.log, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(bar->value(), 0);
        QCOMPARE(s.log.caret(), qsizetype(0));
        QTest::keyClick(&s.log, Qt::Key_End);
        QCOMPARE(s.log.caret(), qsizetype(30));  // before the line's break
        QTest::keyClick(&s.log, Qt::Key_Right);
        QCOMPARE(s.log.caret(), qsizetype(31));
        QTest::keyClick(&s.log, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(&s.log, Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(s.log.selectedText(), QStringLiteral("1............................."));
        QTest::keyClick(&s.log, Qt::Key_Left);
        QCOMPARE(s.log.selectedText(), QString());

        QTest::keyClick(&s.log, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(s.log.caret(), s.log.size());
        s.log.appendBytes("more\n");
        QCOMPARE(s.log.caret(), s.log.size());
        QVERIFY(s.log.followsEnd());
    }

    // A CR LF pair is one step of the caret.
    void caretStepsOverALineBreak() {
        Shown s;
        QVERIFY(s.ok);
        s.log.appendBytes("ab\r\ncd");
        s.log.setFocus();
        s.log.select(2, 2);
        QTest::keyClick(&s.log, Qt::Key_Right);
        QCOMPARE(s.log.caret(), qsizetype(4));
        QTest::keyClick(&s.log, Qt::Key_Left);
        QCOMPARE(s.log.caret(), qsizetype(2));
        QTest::keyClick(&s.log, Qt::Key_Down);
        QCOMPARE(s.log.caret(), qsizetype(6));
    }

    // What is drawn: the text of the lines in view, in the text colour, a
    // selection over its highlight, and nothing below the last line.
    void paintsTheLinesInView() {
        Shown s;
        QVERIFY(s.ok);
        s.log.setFocusPolicy(Qt::NoFocus);  // no caret in the picture
        s.log.clearFocus();
        s.log.appendBytes("HHHHHHHH\nHHHHHHHH\n\x01\x02");
        const int lineHeight = QFontMetrics(s.log.font()).lineSpacing();
        const QPalette pal = s.log.palette();
        auto count = [](const QImage& image, QRect band, QColor colour) {
            int n = 0;
            for (int y = band.top(); y <= band.bottom(); ++y)
                for (int x = band.left(); x <= band.right(); ++x)
                    if (image.pixelColor(x, y) == colour) ++n;
            return n;
        };
        auto darkness = [](const QImage& image, QRect band) {
            int n = 0;
            for (int y = band.top(); y <= band.bottom(); ++y)
                for (int x = band.left(); x <= band.right(); ++x)
                    if (qGray(image.pixel(x, y)) < 128) ++n;
            return n;
        };
        QImage shot = s.log.viewport()->grab().toImage();
        const QRect first(0, 0, 120, lineHeight), second(0, lineHeight, 120, lineHeight);
        const QRect below(0, 3 * lineHeight, shot.width(), shot.height() - 3 * lineHeight);
        QVERIFY(darkness(shot, first) > 20);
        QCOMPARE(darkness(shot, second), darkness(shot, first));
        // Controls take no room and draw nothing; below the text is the base.
        QCOMPARE(darkness(shot, QRect(0, 2 * lineHeight, 120, lineHeight)), 0);
        QCOMPARE(count(shot, below, pal.color(QPalette::Base)), below.width() * below.height());

        s.log.select(9, 17);  // the whole second line
        shot = s.log.viewport()->grab().toImage();
        const QColor highlight = pal.color(QPalette::Inactive, QPalette::Highlight);
        QCOMPARE(count(shot, first, highlight), 0);
        QVERIFY(count(shot, second, highlight) > 100);
    }

    // Past its bound the log drops its oldest lines: what is kept is the
    // newest text, and the view and the selection stay on the same text.
    void trimKeepsTheViewAndTheSelection() {
        Shown s;
        QVERIFY(s.ok);
        s.log.setLimit(4500);  // 100 lines and the empty one weigh 3504, 140 lines 4904
        QScrollBar* bar = s.log.verticalScrollBar();
        s.log.appendBytes(s.lines(100));  // 31 bytes a line
        bar->setValue(60);
        s.log.select(70 * 31, 70 * 31 + 10);
        const QString selected = s.log.selectedText();
        QCOMPARE(selected, QStringLiteral("70........"));
        s.log.appendBytes(s.lines(40));  // 4340 bytes: the oldest 28 lines go
        QCOMPARE(s.log.size(), qsizetype(112 * 31));
        QCOMPARE(s.log.text().left(31), QStringLiteral("28............................\n"));
        QCOMPARE(s.log.selectedText(), selected);
        QCOMPARE(bar->value(), 60 - 28);
        const ReceiveLogModel& m = s.log.model();
        QCOMPARE(m.bytes().mid(m.lineStart(bar->value()), 2), QByteArray("60"));
        QVERIFY(!s.log.followsEnd());
        // Following the end, it goes on following.
        bar->setValue(bar->maximum());
        s.log.appendBytes(s.lines(200));
        QVERIFY(s.log.followsEnd());
        QVERIFY(s.log.model().weight() <= 4500);
    }

    // What reaches the screen, lines scrolled by moving their pixels and
    // frames skipped while text streams in, is what a full repaint draws.
    void screenMatchesAFullRepaint() {
        Shown s;
        QVERIFY(s.ok);
        QWidget* view = s.log.viewport();
        for (int i = 0; i < 300; ++i) {
            s.log.appendBytes(QByteArray::number(i) + (i % 7 ? " part " : " end\r\n"));
            if (i % 3 == 0) QTest::qWait(i % 2 ? 1 : 20);
        }
        const QPoint corner = view->mapTo(&s.log, QPoint(0, 0));
        const auto onScreen = [&] {
            return s.log.screen()
                ->grabWindow(s.log.winId(), corner.x(), corner.y(), view->width(), view->height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        };
        const auto repainted = [&] {
            return view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        };
        // Once the frame that was due has been shown; until then the screen
        // lacks the newest text.
        QTRY_VERIFY_WITH_TIMEOUT(onScreen() == repainted(), quindrel::test::Patience);
        QVERIFY(s.log.followsEnd());
    }

    // While a long log follows its end, each piece moves the thumb by less
    // than a pixel, so the bar has nothing new to show at any frame: also
    // past the range where the style places the thumb in floating point,
    // and while the log trims at its bound. A short log's thumb does move.
    void scrollBarRepaintsOnlyWhenItsPictureChanges_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("piece");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<bool>("steady");
        const qsizetype unbounded = ReceiveLogModel::DefaultLimit;
        // Past it, where the style's floating point puts a thumb at the end
        // a pixel short at some ranges and not at others.
        const int past = 740000;
        QTest::newRow("a short log") << 20 << 1 << unbounded << false;
        QTest::newRow("a long log") << 200000 << 200 << unbounded << true;
        QTest::newRow("past the style's exact range") << past << 2000 << unbounded << true;
        // A line break and its start weigh 5: a trim comes halfway, and
        // leaves the log about as long as the row above.
        QTest::newRow("trimming at its bound")
            << 850000 << 2000 << qsizetype(850000 + 8 * 2000) * 5 << true;
    }
    void scrollBarRepaintsOnlyWhenItsPictureChanges() {
        QFETCH(int, lines);
        QFETCH(int, piece);
        QFETCH(qsizetype, limit);
        QFETCH(bool, steady);
        Shown s;
        QVERIFY(s.ok);
        s.log.setLimit(limit);
        s.log.appendBytes(QByteArray(lines, '\n'));
        QTest::qWait(3 * FramePacer::FullFrameMs);
        Paints bar(s.log.verticalScrollBar()), view(s.log.viewport());
        for (int i = 0; i < 16; ++i) {
            s.log.appendBytes(QByteArray(piece, '\n'));
            QTest::qWait(int(FramePacer::FullFrameMs) + 4);
        }
        QVERIFY(s.log.followsEnd());
        QVERIFY(view.regions.size() >= 8);  // frames came
        if (steady)
            QCOMPARE(bar.regions.size(), 0);
        else
            QVERIFY(!bar.regions.isEmpty());
    }

    // A frame draws anew what changed and no more: the characters added to
    // a line, then that line's end and the new line below it; with the view
    // full and following the end, the rows the text moved into.
    void framesRepaintWhatChanged() {
        Shown s;
        QVERIFY(s.ok);
        s.log.setFocusPolicy(Qt::NoFocus);
        s.log.appendBytes("first\nsecond");
        const int h = s.log.characterRect(0).height();
        QTest::qWait(3 * FramePacer::FullFrameMs);
        Paints view(s.log.viewport());
        // What the frames since the last look drew, once one has come.
        const auto drawnSince = [&view] {
            QRegion all;
            for (const QRegion& r : view.regions) all += r;
            view.regions.clear();
            return all.boundingRect();
        };
        const int end = s.log.characterRect(s.log.size()).left();
        s.log.appendBytes(" more");
        QTRY_VERIFY_WITH_TIMEOUT(!view.regions.isEmpty(), quindrel::test::Patience);
        QRect drawn = drawnSince();
        QVERIFY2(drawn.top() >= h && drawn.bottom() < 2 * h, "one row, the second line's");
        QVERIFY(drawn.left() >= end - 4);
        s.log.appendBytes(" and\nthird");
        QTRY_VERIFY_WITH_TIMEOUT(!view.regions.isEmpty(), quindrel::test::Patience);
        drawn = drawnSince();
        QVERIFY(drawn.top() >= h);
        QVERIFY(drawn.bottom() < 3 * h);

        s.log.appendBytes(s.lines(100));
        QTest::qWait(3 * FramePacer::FullFrameMs);
        QVERIFY(s.log.followsEnd());
        view.regions.clear();
        s.log.appendBytes(s.lines(1));
        QTRY_VERIFY_WITH_TIMEOUT(!view.regions.isEmpty(), quindrel::test::Patience);
        drawn = drawnSince();
        const int rows = s.log.viewport()->height() / h;
        QVERIFY2(drawn.height() <= 3 * h, qPrintable(QString::number(drawn.height())));
        QVERIFY(drawn.top() >= (rows - 3) * h);
    }

    // Copying gives the log's characters, line breaks and all.
    void selectAndCopy() {
        Shown s;
        QVERIFY(s.ok);
        const QString text = QStringLiteral("first line\r\nsecond\x0b line\nthird");
        s.log.append(text);
        s.log.setFocus();
        QTest::keyClick(&s.log, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&s.log, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), text);

        // A drag from the start of the first line into the second.
        QWidget* view = s.log.viewport();
        const int lineHeight = QFontMetrics(s.log.font()).lineSpacing();
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(1, lineHeight / 2));
        QMouseEvent move(QEvent::MouseMove, QPointF(400, lineHeight * 3 / 2),
                         view->mapToGlobal(QPointF(400, lineHeight * 3 / 2)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(400, lineHeight * 3 / 2));
        QCOMPARE(s.log.selectedText(), QStringLiteral("first line\r\nsecond\x0b line"));
        s.log.copy();
        QCOMPARE(QApplication::clipboard()->text(), s.log.selectedText());
    }
};

QTEST_MAIN(ReceiveLogTest)
#include "tst_receivelog.moc"
