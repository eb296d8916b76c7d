// The About dialog: one at a time, destroyed on close, laid out as drawn,
// and the program's icon.
#include "about/form2.h"
#include "look/face.h"
#include "look/fonts.h"
#include "look/icon.h"
#include "support/commonest.h"
#include "support/fakeserialdevice.h"
#include "support/recordingsink.h"
#include "support/windowrig.h"
#include "window/form1.h"
#include "window/indicator.h"
#include "window/loadpanel.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTextDocumentFragment>
#include <QUrl>

using namespace quindrel;

namespace {

// Runs the About dialog against a main window on a fake device and reads back what Qt reports of
// windows, focus, colours and geometry. init() makes and shows a new main window for a test, and
// the tests of the dialog's life open it through the window's "About" action, as a user would. The
// tests of its look build a Form2 of their own on the stack instead. cleanup() finds leftover
// dialogs through openDialogs() and deletes them before the main window goes.
QList<Form2*> openDialogs() {
    QList<Form2*> out;
    // Qt lists hidden top-level windows too, so a dialog that is closed but not yet deleted still
    // counts.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<Form2*>(w)) out << d;
    return out;
}

}  // namespace

class AboutTest : public QObject {
    Q_OBJECT
private:
    // Made in init() and dropped in cleanup(), which run around each data row as well, so no load,
    // focus or dialog carries over.
    std::unique_ptr<quindrel::test::FakeWindowRig> m_rig;

private Q_SLOTS:
    void initTestCase() { installFontSubstitutions(); }
    void init() {
        m_rig = std::make_unique<quindrel::test::FakeWindowRig>();
        QVERIFY(quindrel::test::showActive(*m_rig->form));
    }
    void cleanup() {
        // The dialog has no parent, so the main window does not delete it, and a failed check can
        // leave one open. The loop runs over a list of its own, which the deletions do not
        // disturb.
        for (Form2* d : openDialogs()) delete d;
        m_rig.reset();
    }

    void oneDialogAtATime() {
        m_rig->form->action("About")->trigger();
        // A QPointer turns null when its object is destroyed, so the later comparison cannot be
        // fooled by a dialog that was replaced.
        QPointer<Form2> first = m_rig->form->aboutDialog();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        QVERIFY(!first->parentWidget());
        m_rig->form->action("About")->trigger();
        // The second trigger must bring back the same dialog: the count rules out a second one
        // beside it, the next line a new one in its place.
        QCOMPARE(openDialogs().size(), 1);
        QCOMPARE(m_rig->form->aboutDialog(), first.data());
        // The main window stays usable meanwhile.
        m_rig->form->loadPanel()->onButton(3)->click();
        QCOMPARE(m_rig->form->loadPanel()->indicator(3)->fillColor(), QColor(255, 0, 0));
    }

    void okAndCloseBoxDestroyIt_data() {
        QTest::addColumn<bool>("viaOk");
        QTest::newRow("OK") << true;
        QTest::newRow("close box") << false;
    }
    void okAndCloseBoxDestroyIt() {
        QFETCH(bool, viaOk);
        m_rig->form->action("About")->trigger();
        QPointer<Form2> dialog = m_rig->form->aboutDialog();
        QStringList texts;
        // The texts are taken while the dialog still lives, for comparison with those of the next
        // one.
        for (QLabel* l : dialog->labels()) texts << l->text();
        if (viaOk)
            QTest::keyClick(dialog->okButton(), Qt::Key_Space);
        else
            dialog->close();
        // The deletion may wait for the event loop, which this check keeps running until the
        // pointer is null.
        QTRY_VERIFY(!dialog);
        // The window must forget the destroyed dialog as well, or the next trigger would work on a
        // dangling pointer.
        QVERIFY(!m_rig->form->aboutDialog());
        m_rig->form->action("About")->trigger();
        Form2* again = m_rig->form->aboutDialog();
        QVERIFY(again);
        QStringList againTexts;
        for (QLabel* l : again->labels()) againTexts << l->text();
        QCOMPARE(againTexts, texts);
    }

    // Back from the dialog the main window is as it was.
    void returningLeavesTheMainWindowAlone() {
        m_rig->form->loadPanel()->onButton(6)->click();
        // click() does not move the focus, so it is set by hand, on another row than the load
        // switched on, to tell the two states apart.
        m_rig->form->loadPanel()->offButton(2)->setFocus();
        m_rig->form->action("About")->trigger();
        Form2* dialog = m_rig->form->aboutDialog();
        // focusWidget() speaks of the active window only, so the dialog must be active before its
        // button can be found there.
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QCOMPARE(QApplication::focusWidget(), dialog->okButton());
        dialog->okButton()->click();
        m_rig->form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_rig->form.get()));
        QCOMPARE(QApplication::focusWidget(), m_rig->form->loadPanel()->offButton(2));
        // Load 6 was switched on above and has to be still red; the others have to be black.
        for (int k = 0; k < LoadCount; ++k)
            QCOMPARE(m_rig->form->loadPanel()->indicator(k)->fillColor(),
                     k == 6 ? QColor(255, 0, 0) : QColor(0, 0, 0));
    }

    void layout() {
        Form2 dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("About"));
        QCOMPARE(dialog.size(), QSize(377, 242));
        // Equal minimum and maximum sizes mean that the dialog cannot be resized.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        // The origin of the client area is measured, so a title bar or border does not count
        // towards the position.
        QCOMPARE(dialog.mapToGlobal(QPoint(0, 0)), QPoint(342, 205));
        QVERIFY(!(dialog.windowFlags() &
                  (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(dialog.windowFlags() & Qt::WindowCloseButtonHint);
        QCOMPARE(dialog.upperFrame()->geometry(), QRect(4, 4, 369, 181));
        QVERIFY(dialog.upperFrame()->title().isEmpty());
        QCOMPARE(dialog.lowerFrame()->geometry(), QRect(4, 188, 369, 49));
        QCOMPARE(dialog.rule()->geometry(), QRect(16, 84, 336, 2));
        QCOMPARE(dialog.okButton()->geometry(), QRect(144, 16, 81, 25));
        QCOMPARE(dialog.okButton()->text(), QStringLiteral("&OK"));

        // In the order of labels(): places[5], for one, belongs to the address and spans x from
        // 196 to 349.
        const QList<QRect> places{{104, 20, 201, 25}, {152, 40, 125, 25}, {80, 60, 225, 21},
                                  {12, 108, 197, 21}, {12, 136, 185, 21}, {196, 136, 153, 25}};
        const QList<QLabel*> labels = dialog.labels();
        // A failed comparison leaves the function, so the fixed indexes below are reached only
        // with six labels.
        QCOMPARE(labels.size(), 6);
        QCOMPARE(labels[0]->text(), QStringLiteral("Quindrel"));
        QCOMPARE(labels[1]->text(), QStringLiteral("Version : 1.0"));
        QCOMPARE(labels[4]->text(), QStringLiteral("For any update take a look on :"));
        QVERIFY(labels[3]->text().contains(QStringLiteral("Quindrel developers")));
        for (int i = 0; i < 6; ++i) {
            QLabel* l = labels[i];
            QCOMPARE(l->geometry(), places[i]);
            QCOMPARE(l->font().weight(), QFont::Bold);
            QCOMPARE(l->font().pointSizeF(), 8.25);
            QVERIFY(l->alignment() & Qt::AlignLeft);
            // A label's text may be HTML. Its tags take no room on screen, so only the plain text
            // is measured against the width.
            const QString shown = QTextDocumentFragment::fromHtml(l->text()).toPlainText();
            QVERIFY2(QFontMetrics(l->font()).horizontalAdvance(shown) <= l->width(),
                     qPrintable(shown));
            const QColor want =
                i == 5 ? QColor(0, 0, 255) : dialog.palette().color(QPalette::WindowText);
            QCOMPARE(l->palette().color(QPalette::WindowText), want);
        }
        // The address opens the README installed beside the program, and
        // keeps its blue on the face colour under any palette.
        QLabel* address = labels[5];
        QCOMPARE(QTextDocumentFragment::fromHtml(address->text()).toPlainText(),
                 QStringLiteral("README.md"));
        QVERIFY(address->openExternalLinks());
        // cleanPath() folds the "..": a program in /opt/q/bin gives
        // /opt/q/share/doc/quindrel/README.md.
        const QString installed =
            QDir::cleanPath(QCoreApplication::applicationDirPath() +
                            QStringLiteral("/../share/doc/quindrel/README.md"));
        QVERIFY2(address->text().contains(QUrl::fromLocalFile(installed).toString()),
                 qPrintable(address->text()));
        // Links in rich text are drawn in the palette's Link colour, not in WindowText, so both
        // roles are checked for blue.
        QCOMPARE(address->palette().color(QPalette::Link), QColor(0, 0, 255));
        // Only the OK button takes the focus.
        for (QWidget* w : dialog.findChildren<QWidget*>())
            if (w != dialog.okButton()) QCOMPARE(w->focusPolicy() & Qt::TabFocus, 0);
    }

    // Under a desktop's dark palette the blue address stands on the face colour.
    void addressUnderADarkPalette() {
        const QPalette old = QApplication::palette();
        QPalette dark = old;
        dark.setColor(QPalette::Window, QColor(53, 53, 53));
        dark.setColor(QPalette::WindowText, Qt::white);
        // Set before the dialog is built, so that it starts out under the dark palette.
        QApplication::setPalette(dark);
        Form2 dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QLabel* address = dialog.labels().last();
        const QImage shown = address->grab().toImage();
        // The letters cover fewer pixels than the ground behind them, so the commonest colour is
        // the ground's.
        const QRgb ground = test::commonestColour(shown, shown.rect());
        bool inked = false;
        // Smoothed edges blend with the ground; one pixel of pure blue is enough to show that the
        // text was drawn in it.
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) inked |= shown.pixel(x, y) == qRgb(0, 0, 255);
        // Put back before the two checks below, since a failed one leaves the function at once and
        // the palette belongs to the whole application.
        QApplication::setPalette(old);
        QCOMPARE(QColor(ground), faceColour());
        QVERIFY(inked);
    }

    void icon_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("32") << 32;
        QTest::newRow("16") << 16;
    }
    void icon() {
        QFETCH(int, size);
        (void)programIcon();  // brings in the resources
        const QImage image(QStringLiteral(":/quindrel/quindrel-%1.xpm").arg(size));
        // An image that cannot be loaded has no size, so it fails here before its pixels are read.
        QCOMPARE(image.size(), QSize(size, size));
        QSet<QRgb> colours;
        bool yellow = false, grey = false;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const QRgb c = image.pixel(x, y);
                colours.insert(c);
                yellow |= c == qRgb(255, 255, 0);
                // Either the light or the dark grey will do.
                grey |= c == qRgb(192, 192, 192) || c == qRgb(128, 128, 128);
            }
        QVERIFY(colours.size() <= 16);
        QVERIFY(yellow && grey);
        // The size must be found in the program's icon, the main window's and that of a new
        // dialog.
        QVERIFY(programIcon().availableSizes().contains(QSize(size, size)));
        QVERIFY(m_rig->form->windowIcon().availableSizes().contains(QSize(size, size)));
        Form2 dialog;
        QVERIFY(dialog.windowIcon().availableSizes().contains(QSize(size, size)));
    }
};

QTEST_MAIN(AboutTest)
#include "tst_about.moc"
