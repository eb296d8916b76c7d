// The settings file in the window: first run, stored values coming back
// into the port and the fields, the save at close, and a failed save.
#include "controller/console.h"
#include "settings/records.h"
#include "settings/settingsfile.h"
#include "settings/storage.h"
#include "support/fakeserialdevice.h"
#include "support/files.h"
#include "support/memorystorage.h"
#include "support/recordingsink.h"
#include "support/windowrig.h"
#include "window/form1.h"
#include "window/loadpanel.h"
#include "window/settingspage.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quindrel;
using quindrel::test::MemoryStorage;
using quindrel::test::readBytes;
using quindrel::test::writeBytes;

namespace {

// Encodes over an empty old file, so the result is what a first save would write. The tests use it
// both to set up stored content and as the expected bytes after a close.
QByteArray fileOf(const SettingsToSave& values) { return encodeSettings({}, values); }

// An optional without a value stands for a file that cannot be opened, and an empty array for one
// that opens but has no bytes.
std::unique_ptr<MemoryStorage> holding(std::optional<QByteArray> content) {
    auto storage = std::make_unique<MemoryStorage>();
    storage->content = std::move(content);
    return storage;
}

// The main window on the fake device with a settings file in memory.
struct Rig : quindrel::test::FakeWindowRig {
    // The content has to go in through the constructor because the start-up load has run by the
    // time it returns: loadCases checks the fields straight after building the rig. Switches such
    // as failWrites are set later and so affect only the save.
    explicit Rig(std::optional<QByteArray> content) : FakeWindowRig(holding(std::move(content))) {}
    SettingsPage& page() { return *form->settingsPage(); }
};

}  // namespace

// Each test builds its own rig or storage, so nothing stored or edited in one reaches the next.
class SettingsFileTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Only the records the save writes change; one it cannot write keeps
    // its old bytes.
    void saveWritesOverTheOldFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Setting.ini"));
        // Each old value differs from the one saved over it, so the checks below can tell for each
        // record whether it was kept or replaced.
        QVERIFY(writeBytes(path, fileOf({2, {"4800", "Odd", "7", "2"}, 9})));
        FileStorage storage(path);
        SettingsFile file(storage);
        // A record is 128 bytes, of which the type code and the length take 4, so 125 characters
        // are one too many. The save still returns true, since one skipped text does not make it
        // fail.
        QVERIFY(file.save({3, {QString(125, QLatin1Char('9')), "E", "8", "1"}, 4}));
        const LoadedSettings back = file.load();
        QCOMPARE(back.port, std::optional<int>(3));
        // 4800 comes from the old file, the other three texts from the save.
        QCOMPARE(back.lineTexts, (std::array<QString, 4>{"4800", "E", "8", "1"}));
        QCOMPARE(back.delayTime, 4);
    }

    // What the start-up makes of each file.
    void loadCases_data() {
        QTest::addColumn<std::optional<QByteArray>>("content");
        QTest::addColumn<int>("commPort");
        QTest::addColumn<QString>("portField");
        QTest::addColumn<QStringList>("lineFields");
        QTest::addColumn<qint32>("delay");
        QTest::addColumn<QString>("summary");
        const QStringList empty{"", "", "", ""};
        // An optional that holds an empty array. The next row has an optional that holds nothing,
        // and both must start with the same defaults.
        QTest::newRow("first run") << std::optional<QByteArray>(QByteArray()) << 1 << "Comm1"
                                   << empty << 1 << " Setting Comm1  : ,,,";
        QTest::newRow("cannot be opened")
            << std::optional<QByteArray>() << 1 << "Comm1" << empty << 1 << " Setting Comm1  : ,,,";
        // The parity field keeps the stored word Even, while the summary and the port settings
        // carry only its first letter.
        QTest::newRow("stored values")
            << std::optional<QByteArray>(fileOf({3, {"19200", "Even", "7", "2"}, 250})) << 3
            << "Comm3" << QStringList{"19200", "Even", "7", "2"} << 250
            << " Setting Comm3  : 19200,E,7,2";
        // The console takes port 9 but the port field stays at Comm1. The summary follows the
        // field, so it names Comm1 too.
        QTest::newRow("port 9 applied, field kept")
            << std::optional<QByteArray>(fileOf({9, {"9600", "N", "8", "1"}, 1})) << 9 << "Comm1"
            << QStringList{"9600", "N", "8", "1"} << 1 << " Setting Comm1  : 9600,N,8,1";
        QTest::newRow("delay 0 comes back as 1")
            << std::optional<QByteArray>(fileOf({2, {"1200", "N", "8", "1"}, 0})) << 2 << "Comm2"
            << QStringList{"1200", "N", "8", "1"} << 1 << " Setting Comm2  : 1200,N,8,1";
        // Together with the row before, this shows that only 0 is turned into 1: the delay is not
        // raised to a minimum, and -40 comes through as it is.
        QTest::newRow("negative delay kept")
            << std::optional<QByteArray>(fileOf({2, {"1200", "N", "8", "1"}, -40})) << 2 << "Comm2"
            << QStringList{"1200", "N", "8", "1"} << -40 << " Setting Comm2  : 1200,N,8,1";
        QByteArray refused = fileOf({2, {"1200", "N", "8", "1"}, 1});
        // The port's number fills bytes 2 to 9 of the file, after the type code. encodeDouble
        // returns the type code as well, so mid(2) drops it and exactly eight bytes replace eight,
        // leaving the later records at their offsets.
        refused.replace(2, 8, records::encodeDouble(0).mid(2));
        QTest::newRow("port 0 refused")
            << std::optional<QByteArray>(refused) << 1 << "Comm1"
            << QStringList{"1200", "N", "8", "1"} << 1 << " Setting Comm1  : 1200,N,8,1";
        // 100 bytes end inside the first record, so no text and no delay can be read, and the
        // start-up falls back to the same values as for an empty file.
        QTest::newRow("short file") << std::optional<QByteArray>(QByteArray(100, '\x08')) << 1
                                    << "Comm1" << empty << 1 << " Setting Comm1  : ,,,";
    }
    void loadCases() {
        QFETCH(std::optional<QByteArray>, content);
        QFETCH(int, commPort);
        QFETCH(QString, portField);
        QFETCH(QStringList, lineFields);
        QFETCH(qint32, delay);
        QFETCH(QString, summary);
        Rig rig(content);
        QCOMPARE(rig.form->console().commPort(), commPort);
        const LineFieldTexts f = rig.page().lineFields();
        QCOMPARE(f.port, portField);
        QCOMPARE((QStringList{f.baud, f.parity, f.dataBits, f.stopBits}), lineFields);
        QCOMPARE(rig.form->console().delayTime(), delay);
        QCOMPARE(rig.page().delayField()->text(), QString::number(delay));
        QCOMPARE(rig.form->settingsSummary()->text(), summary);
        // The settings are what follows the separator in the summary: " Setting Comm3  :
        // 19200,E,7,2" gives "19200,E,7,2", and empty fields give ",,,".
        QCOMPARE(rig.form->console().portSettings(), summary.section(QStringLiteral("  : "), 1));
        // Loading only fills in values: it opens no port, shows no message and does not write the
        // file back.
        QVERIFY(!rig.form->console().portOpen());
        QVERIFY(rig.sink.shown.isEmpty());
        QCOMPARE(rig.storage->writes, 0);
    }

    // The fields' reactions run as the load changes them.
    void loadRunsTheFieldReactions() {
        // Port 2 differs from the default 1, so the status can name Comm2 only if the load itself
        // set off the field's reaction.
        Rig rig(fileOf({2, {"9600", "N", "8", "1"}, 1}));
        QCOMPARE(rig.form->connectionStatus()->text(), QStringLiteral(" Comm2 : Disconnected"));
    }

    // First run: the empty fields give three commas, which the port cannot take.
    void firstRunConnectShowsTheUsartMessage() {
        // Braces are needed here: with parentheses the line would declare a function called rig.
        Rig rig{QByteArray()};
        QVERIFY(quindrel::test::showActive(*rig.form));
        rig.form->action("Connect")->trigger();
        // The whole list is compared, so a second message would fail the test as well.
        QCOMPARE(rig.sink.texts(),
                 QStringList{QStringLiteral(
                     "The system can't support one or more USART setting, comunication aborted")});
    }

    // The close writes the file after the all-off frame and before the port
    // closes; the delay is refreshed from its field first.
    void closeSavesTheSettings_data() {
        QTest::addColumn<QString>("delayText");
        QTest::addColumn<qint32>("stored");
        QTest::newRow("number") << "300" << 300;
        QTest::newRow("not a number keeps the last value") << "abc" << 42;
    }
    void closeSavesTheSettings() {
        QFETCH(QString, delayText);
        QFETCH(qint32, stored);
        Rig rig(fileOf({1, {"1200", "None", "8", "1"}, 5}));
        QVERIFY(quindrel::test::showActive(*rig.form));
        // These edits replace the loaded port 1 and 1200, and the file compared at the end must
        // hold the new values.
        rig.page().portField()->setEditText(QStringLiteral("Comm4"));
        rig.page().baudField()->setEditText(QStringLiteral("57600"));
        // 42 goes in first to become the last valid delay. In the "abc" row the save must then
        // store 42, not the 5 from the file; in the other row 300 replaces it.
        rig.page().delayField()->setText(QStringLiteral("42"));
        rig.page().delayField()->setText(delayText);
        rig.form->action("Connect")->trigger();
        bool openAtSave = false;
        QByteArray wireAtSave;
        // The hook notes the port and the wire at the moment of the write. After close() has
        // returned the port is closed either way, and the order could no longer be seen.
        rig.storage->onWrite = [&] {
            openAtSave = rig.form->console().portOpen();
            wireAtSave = rig.line->written;
        };
        QSignalSpy notSaved(&rig.form->console(), &Console::settingsNotSaved);
        rig.form->close();
        QCOMPARE(rig.storage->writes, 1);
        QCOMPARE(notSaved.count(), 0);
        QVERIFY(openAtSave);
        // Both frames are already out when the file is written; a save placed ahead of the closing
        // all-off frame would find fewer.
        QCOMPARE(wireAtSave, QByteArray("T0000T0000"));
        QVERIFY(!rig.form->console().portOpen());
        // Compares the whole file, so the parity must be stored as the word None and not as the
        // letter used in the port settings.
        QCOMPARE(*rig.storage->content, fileOf({4, {"57600", "None", "8", "1"}, stored}));
    }

    // A save that fails does not hold up the close, and says why once. A
    // close asked from the window then shows it, naming the file, once the
    // port is closed; a close the system asks for shows nothing.
    void failedSaveStillCloses_data() {
        QTest::addColumn<bool>("attended");
        QTest::newRow("Exit") << true;
        QTest::newRow("asked by the system") << false;
    }
    void failedSaveStillCloses() {
        QFETCH(bool, attended);
        Rig rig(fileOf({1, {"1200", "None", "8", "1"}, 5}));
        rig.storage->failWrites = true;
        rig.form->action("Connect")->trigger();
        QSignalSpy notSaved(&rig.form->console(), &Console::settingsNotSaved);
        // Starts as true so that the last check also fails if the hook never runs.
        bool openAtWarning = true;
        rig.sink.onWarning = [&] { openAtWarning = rig.form->console().portOpen(); };
        if (attended)
            rig.form->action("Exit")->trigger();
        else
            rig.form->closeUnattended();
        // The refused write counts too, so 1 means that the save is not tried again.
        QCOMPARE(rig.storage->writes, 1);
        QVERIFY(!rig.form->console().portOpen());
        QVERIFY(rig.sink.shown.isEmpty());
        // The signal comes in both rows; only the warning depends on who asked for the close.
        QCOMPARE(notSaved.count(), 1);
        QCOMPARE(notSaved.at(0).at(0).toString(), QStringLiteral("the file is read-only"));
        if (!attended) {
            QVERIFY(rig.sink.warnings.isEmpty());
            return;
        }
        QCOMPARE(rig.sink.warnings.size(), 1);
        QCOMPARE(rig.sink.warnings.first().first, QStringLiteral("Settings not saved"));
        const QString text = rig.sink.warnings.first().second;
        QVERIFY2(
            text.startsWith(QStringLiteral("Setting.ini was not saved: the file is read-only.")),
            qPrintable(text));
        QVERIFY(!openAtWarning);
    }

    // Both at once: the board's warning comes last, to stand on top.
    void theBoardsWarningComesLast() {
        Rig rig(fileOf({1, {"1200", "None", "8", "1"}, 5}));
        rig.storage->failWrites = true;
        rig.form->action("Connect")->trigger();
        // Turns B0 on, which gives the close a load to warn about.
        rig.form->loadPanel()->onButton(0)->click();
        rig.page().baudField()->setEditText(QStringLiteral("2400"));
        // Set after the baud edit and right before the close, so that the failing open falls
        // within the close.
        rig.line->nextOpen = OpenOutcome::NoDevice;
        rig.form->close();
        QCOMPARE(rig.sink.warnings.size(), 2);
        QCOMPARE(rig.sink.warnings.at(0).first, QStringLiteral("Settings not saved"));
        QCOMPARE(rig.sink.warnings.at(1).first, QStringLiteral("Loads may still be on"));
        // The full stop is part of the match: no other load may be listed after B0.
        QVERIFY(rig.sink.warnings.at(1).second.contains(QStringLiteral("loads on: B0.")));
    }
};

// The tests create widgets, which need a full application object rather than the guiless one.
QTEST_MAIN(SettingsFileTest)
#include "tst_settingsfile.moc"
