// The Windows installer as a user runs it, under Wine on a private X server:
// installed for this user alone with msiexec, started as its Start-menu
// shortcut starts it, and uninstalled.
#include "support/ptyboard.h"
#include "winedesktop.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace quindrel;
using namespace quindrel::e2e;
using quindrel::test::PtyBoard;
using quindrel::test::Ran;

namespace {

const QString Msi = QStringLiteral(QUINDREL_WINDOWS_MSI);

}  // namespace

class WindowsInstallerTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<XServer> m_x;
    std::unique_ptr<WineDesktop> m_wine;

    // The Add/Remove Programs entry named Quindrel, from whichever hive the
    // installer wrote it to; empty when there is none.
    QByteArray uninstallEntry() const {
        for (const char* hive : {"HKCU", "HKLM"}) {
            const Ran r = m_wine->oneShot(
                QStringLiteral("reg"),
                {QStringLiteral("query"),
                 QString::fromLatin1(hive) +
                     QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
                 QStringLiteral("/s")});
            // One key a paragraph.
            for (const QString& key : QString::fromLatin1(r.out).split(QStringLiteral("\n\n")))
                if (key.contains(QLatin1String("DisplayName    REG_SZ    Quindrel\n")))
                    return key.toLatin1();
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QFileInfo::exists(Msi), "no installer: scripts/windows.sh build makes it");
        m_x = std::make_unique<XServer>();
        QVERIFY2(m_x->isRunning(), "Xvfb did not start");
        m_wine = std::make_unique<WineDesktop>(*m_x);
        QVERIFY2(m_wine->isReady(), "wineboot failed");
    }
    void cleanupTestCase() {
        m_wine.reset();
        m_x.reset();
    }

    // Installed without administrator rights: the program in the user's
    // programs folder, a Start-menu shortcut that starts it in the user's
    // own folder, where Setting.ini is saved, and an Add/Remove Programs
    // entry. A COM port from 10 up through --link; the uninstall leaves
    // what the console wrote in the user's folder, and nothing else.
    void installRunUninstall() {
        const QString msi = m_wine->windowsPath(Msi);
        QVERIFY(m_wine->run(
            QStringLiteral("wine"),
            {QStringLiteral("msiexec"), QStringLiteral("/i"), msi, QStringLiteral("/qn")}));
        const QString user = m_wine->userFolder();
        const QString programs = user + QStringLiteral("/AppData/Local/Programs/Quindrel");
        const QString settings = m_wine->appData() + QStringLiteral("/quindrel");
        const QString shortcut =
            m_wine->appData() +
            QStringLiteral("/Microsoft/Windows/Start Menu/Programs/Quindrel.lnk");
        for (const char* file :
             {"quindrel.exe", "quindrel-ctl.exe", "README.txt", "platforms/qwindows.dll"})
            QVERIFY2(QFileInfo::exists(programs + QLatin1Char('/') + QLatin1String(file)), file);
        QVERIFY(QFileInfo::exists(shortcut));
        QVERIFY(QFileInfo(settings).isDir());
        const QByteArray entry = uninstallEntry();
        QVERIFY2(entry.contains("DisplayVersion    REG_SZ    1.0\n"), entry.constData());
        QVERIFY2(entry.contains("Publisher    REG_SZ    the Quindrel developers\n"),
                 entry.constData());

        PtyBoard board;
        QVERIFY(board.isValid());
        QVERIFY(m_wine->mapCom(QStringLiteral("COM12"), board));
        const QString exe = programs + QStringLiteral("/quindrel.exe");
        const Ran linked = m_wine->oneShot(
            exe, {QStringLiteral("--link"), QStringLiteral("1"), QStringLiteral("COM12")});
        QCOMPARE(linked.status, 0);
        QCOMPARE(linked.out, QByteArray("Comm1 -> COM12\n"));
        // As Explorer starts it from the shortcut: in the shortcut's folder.
        // The test's own folder is another, so that only the shortcut's
        // decides where the settings go.
        QTemporaryDir elsewhere;
        QVERIFY(QDir().mkpath(settings));
        m_wine->boardSession(
            {QStringLiteral("start"), QStringLiteral("/wait"), m_wine->windowsPath(shortcut)},
            elsewhere.path(), board, settings);
        if (QTest::currentTestFailed()) return;
        QVERIFY(QFileInfo::exists(settings + QStringLiteral("/Setting.ini")));

        QVERIFY(m_wine->run(
            QStringLiteral("wine"),
            {QStringLiteral("msiexec"), QStringLiteral("/x"), msi, QStringLiteral("/qn")}));
        QVERIFY(!QFileInfo::exists(programs));
        QVERIFY(!QFileInfo::exists(shortcut));
        QCOMPARE(uninstallEntry(), QByteArray());
        QCOMPARE(m_wine
                     ->oneShot(QStringLiteral("reg"), {QStringLiteral("query"),
                                                       QStringLiteral("HKCU\\Software\\Quindrel")})
                     .status,
                 1);
        // The user's own: the settings and the port's file.
        QCOMPARE(QDir(settings).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("Comm1"), QStringLiteral("Setting.ini")}));
    }
};

QTEST_GUILESS_MAIN(WindowsInstallerTest)
#include "tst_windows_installer.moc"
