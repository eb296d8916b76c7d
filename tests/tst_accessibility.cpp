// What assistive technology is told of the main window, through Qt's
// accessibility interfaces: names, roles and states, the receive log's text,
// and the About dialog. (The events they send are heard only with a bridge
// on a real display: the AT-SPI end-to-end test listens to them.)
#include "about/form2.h"
#include "controller/console.h"
#include "look/fonts.h"
#include "support/windowrig.h"
#include "window/accessibility.h"
#include "window/indicator.h"
#include "window/receivelog.h"
#include "window/terminalpage.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTextDocumentFragment>

using namespace quindrel;

namespace {

QAccessibleInterface* accessibleOf(QObject* root, const QString& objectName) {
    auto* object = root->findChild<QObject*>(objectName);
    return object ? QAccessible::queryAccessibleInterface(object) : nullptr;
}

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<test::FakeWindowRig> m_rig;

private Q_SLOTS:
    void initTestCase() {
        installFontSubstitutions();
        // As the program does at its start.
        installAccessibility();
    }
    void init() {
        m_rig = std::make_unique<test::FakeWindowRig>();
        QVERIFY(test::showActive(*m_rig->form));
    }
    void cleanup() { m_rig.reset(); }

    // Each control says what it is; the captions on screen stay as they are.
    void names_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        const int button = QAccessible::Button, text = QAccessible::EditableText,
                  combo = QAccessible::ComboBox;
        QTest::newRow("B0 on") << "Command1_0"
                               << "B0 on" << button;
        QTest::newRow("B0 off") << "Command2_0"
                                << "B0 off" << button;
        QTest::newRow("D7 off") << "Command2_15"
                                << "D7 off" << button;
        QTest::newRow("B5") << "Shape1_5"
                            << "B5" << int(QAccessible::Indicator);
        QTest::newRow("D0") << "Shape1_8"
                            << "D0" << int(QAccessible::Indicator);
        QTest::newRow("Text2") << "Text2"
                               << "Connection status" << text;
        QTest::newRow("Text3") << "Text3"
                               << "Settings summary" << text;
        QTest::newRow("Combo2") << "Combo2"
                                << "Port" << combo;
        QTest::newRow("Combo1") << "Combo1"
                                << "Boud-Rate" << combo;
        QTest::newRow("Combo5") << "Combo5"
                                << "HandShaking" << combo;
        QTest::newRow("Combo3") << "Combo3"
                                << "Format" << combo;
        QTest::newRow("Combo4") << "Combo4"
                                << "Stop Bit" << combo;
        QTest::newRow("Text4") << "Text4"
                               << "Delay Time" << text;
        QTest::newRow("Text1") << "Text1"
                               << "Command" << text;
        QTest::newRow("Text5") << "Text5"
                               << "Receive log" << text;
    }
    void names() {
        QFETCH(QString, control);
        QFETCH(QString, name);
        QFETCH(int, role);
        QAccessibleInterface* a = accessibleOf(m_rig->form.get(), control);
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), name);
        QCOMPARE(int(a->role()), role);
        if (auto* b = m_rig->form->findChild<QPushButton*>(control))
            QCOMPARE(b->text(), control.startsWith(QLatin1String("Command1")) ? "1" : "0");
    }

    // The boxes' texts read as shown.
    void statusBoxesReadable() {
        QAccessibleInterface* a = accessibleOf(m_rig->form.get(), QStringLiteral("Text2"));
        QVERIFY(a && a->textInterface());
        QCOMPARE(a->textInterface()->text(0, a->textInterface()->characterCount()),
                 QStringLiteral(" Comm1 : Disconnected"));
        QVERIFY(a->state().readOnly);
    }

    // An indicator's state reads "on" or "off".
    void indicatorStates() {
        QAccessibleInterface* a = accessibleOf(m_rig->form.get(), QStringLiteral("Shape1_5"));
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Description), QStringLiteral("off"));
        QVERIFY(!a->state().checked);
        m_rig->form->console().switchLoad(5, true);
        QCOMPARE(a->text(QAccessible::Description), QStringLiteral("on"));
        QVERIFY(a->state().checked);
        m_rig->form->console().turnOffAll();
        QCOMPARE(a->text(QAccessible::Description), QStringLiteral("off"));
    }

    // The line fields are named by their labels; their texts are their values.
    void fieldValues() {
        QAccessibleInterface* a = accessibleOf(m_rig->form.get(), QStringLiteral("Combo1"));
        QCOMPARE(a->text(QAccessible::Value), QStringLiteral("1200"));
        QVERIFY(a->state().editable);
    }

    // Only the line fields are described here: any other combo box, named
    // or not, is Qt's, which offers to open its list.
    void otherComboBoxesStayQts() {
        QComboBox other(m_rig->form.get());
        other.setAccessibleName(QStringLiteral("Other"));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&other);
        QVERIFY(a && a->actionInterface());
        QVERIFY(a->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::showMenuAction()));
        QAccessibleInterface* field = accessibleOf(m_rig->form.get(), QStringLiteral("Combo1"));
        QVERIFY(!field->actionInterface() || !field->actionInterface()->actionNames().contains(
                                                 QAccessibleActionInterface::showMenuAction()));
    }

    // The log is a read-only text: its characters, its lines, the caret and
    // the selection, and each piece of text as it comes.
    void receiveLogText() {
        ReceiveLog* log = m_rig->form->terminalPage()->receiveLog();
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(log);
        QVERIFY(a);
        QAccessibleTextInterface* t = a->textInterface();
        QVERIFY(t);
        QVERIFY(a->state().readOnly);
        QVERIFY(a->state().multiLine);
        log->appendBytes("first\r\nsecond line\x0b");
        QCOMPARE(t->characterCount(), 19);
        QCOMPARE(t->text(7, 13), QStringLiteral("second"));
        int start = 0, end = 0;
        QCOMPARE(t->textAtOffset(9, QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("second line\x0b"));
        QCOMPARE(start, 7);
        QCOMPARE(t->textAtOffset(9, QAccessible::WordBoundary, &start, &end),
                 QStringLiteral("second "));
        QCOMPARE(t->textBeforeOffset(9, QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("first\r\n"));
        QCOMPARE(t->textAtOffset(2, QAccessible::CharBoundary, &start, &end), QStringLiteral("r"));
        QCOMPARE(t->cursorPosition(), 19);  // resting at the end
        t->setSelection(0, 0, 5);
        QCOMPARE(log->selectedText(), QStringLiteral("first"));
        QCOMPARE(t->selectionCount(), 1);
        t->selection(0, &start, &end);
        QCOMPARE(start, 0);
        QCOMPARE(end, 5);
        QCOMPARE(t->cursorPosition(), 5);
        log->clear();
        QCOMPARE(t->characterCount(), 0);
    }

    // The About dialog's texts and its OK button read as they are shown.
    void aboutDialog() {
        Form2 about;
        QVERIFY(test::showActive(about));
        for (QLabel* label : about.labels()) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label);
            QCOMPARE(a->text(QAccessible::Name),
                     QTextDocumentFragment::fromHtml(label->text()).toPlainText());
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(about.okButton())->text(QAccessible::Name),
                 QStringLiteral("OK"));
    }
};

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
