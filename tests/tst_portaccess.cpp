// What stands between a user and a port, as Connect says it and as
// --list-ports lists it: missing, permission denied, in use by PID n. The
// real program and a Connect of the real device run as another user (nobody,
// through setpriv) where the test runs as root, and as the test's own user
// otherwise, with the rights on the pty taken away.
#include "serial/portaccess.h"
#include "support/foreignlock.h"
#include "support/patience.h"
#include "support/ptyboard.h"
#include "support/runtoend.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quindrel;
using quindrel::test::ForeignLock;
using quindrel::test::Patience;
using quindrel::test::PtyBoard;
using quindrel::test::Ran;
using quindrel::test::runToEnd;

namespace {

constexpr uid_t Nobody = 65534;

// Copies of the program and the helper where any user may run them: the
// build tree may lie in a folder only its owner may enter.
class OtherUser {
public:
    OtherUser() {
        m_ok = m_dir.isValid() && ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0;
        for (const char* program : {QUINDREL_BINARY, QUINDREL_OPENCAUSE_HELPER}) {
            const QString from = QString::fromLocal8Bit(program);
            const QString to = m_dir.filePath(QFileInfo(from).fileName());
            m_ok = m_ok && QFile::copy(from, to) &&
                   QFile::setPermissions(
                       to, QFile::permissions(to) | QFile::ExeOther | QFile::ReadOther);
        }
    }
    [[nodiscard]] bool ok() const { return m_ok; }
    // Whether the runs are another user's: the test can only switch as root.
    [[nodiscard]] static bool switches() { return ::geteuid() == 0; }

    // The program's standard output, run as the other user with the
    // environment's XDG_CONFIG_HOME.
    [[nodiscard]] QByteArray run(const char* program, const QStringList& args) const {
        const QString copy = m_dir.filePath(QFileInfo(QString::fromLocal8Bit(program)).fileName());
        const QString id = QString::number(Nobody);
        const Ran r = switches() ? runToEnd(QStringLiteral("setpriv"),
                                            QStringList{QStringLiteral("--reuid=") + id,
                                                        QStringLiteral("--regid=") + id,
                                                        QStringLiteral("--clear-groups"), copy} +
                                                args)
                                 : runToEnd(copy, args);
        if (r.status != 0) return "<failed: " + r.err + ">";
        return r.out;
    }
    // The line --list-ports gives for Comm1.
    [[nodiscard]] QByteArray comm1Line() const {
        const QByteArray out = run(QUINDREL_BINARY, {QStringLiteral("--list-ports")});
        for (const QByteArray& line : out.split('\n'))
            if (line.startsWith("Comm1\t")) return line;
        return "<no Comm1 line in: " + out + ">";
    }
    // What Connect of Comm1 gives: the code, a tab and the cause.
    [[nodiscard]] QByteArray connect() const {
        return run(QUINDREL_OPENCAUSE_HELPER, {}).trimmed();
    }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

}  // namespace

class PortAccessTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each thing that stands in the way, said the same by Connect and by
    // --list-ports, without the listing opening the device.
    void causes_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("cause");  // "%1": the holder's process id
        QTest::newRow("free") << "free" << 0 << "";
        QTest::newRow("missing") << "missing" << 8002 << "missing";
        QTest::newRow("locked by a running program") << "uucp lock" << 8010 << "in use by PID %1";
        QTest::newRow("device locked by a running program")
            << "device lock" << 8010 << "in use by PID %1";
        QTest::newRow("no right for anyone but the owner")
            << "owner only" << 8010 << "permission denied";
        QTest::newRow("the dialout group may")
            << "dialout" << 8010 << "permission denied; is your user in the dialout group?";
        QTest::newRow("another group may")
            << "tty group" << 8010 << "permission denied; is your user in the tty group?";
    }
    void causes() {
        QFETCH(QString, setup);
        QFETCH(int, code);
        QFETCH(QString, cause);
        PtyBoard board;
        QVERIFY(board.isValid());
        OtherUser other;
        QVERIFY(other.ok());
        // The other user must find the port's link.
        QVERIFY(::chmod(QFile::encodeName(board.configHome()).constData(), 0755) == 0);
        const QByteArray slave = QFile::encodeName(board.slavePath());
        QString device = board.slavePath();
        // Open to anyone but for what the row takes away.
        QVERIFY(::chmod(slave.constData(), 0666) == 0);

        QProcess holder;
        ForeignLock lock(board.slavePath());
        int locked = -1;
        qint64 pid = 0;
        const auto groupNamed = [](const char* name) -> gid_t {
            const group* g = ::getgrnam(name);
            return g ? g->gr_gid : gid_t(-1);
        };
        if (setup == QLatin1String("missing")) {
            device += QStringLiteral(".unplugged");
            board.link(1, device);
        } else if (setup == QLatin1String("uucp lock")) {
            holder.start(QStringLiteral("sleep"), {QStringLiteral("infinity")});
            QVERIFY(holder.waitForStarted());
            pid = holder.processId();
            if (!lock.write(QByteArray::number(pid).rightJustified(10, ' ') + '\n'))
                QSKIP("no lock folder to put a lock in");
        } else if (setup == QLatin1String("device lock")) {
            locked = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(locked >= 0);
            QVERIFY(::flock(locked, LOCK_EX | LOCK_NB) == 0);
            pid = ::getpid();
        } else if (setup == QLatin1String("owner only")) {
            // Not even the owner, when the test cannot be another user.
            QVERIFY(::chmod(slave.constData(), OtherUser::switches() ? 0600 : 0) == 0);
        } else if (setup != QLatin1String("free")) {
            if (!OtherUser::switches()) QSKIP("giving a device to a group needs root");
            const gid_t gid = groupNamed(setup == QLatin1String("dialout") ? "dialout" : "tty");
            if (gid == gid_t(-1)) QSKIP("no such group here");
            QVERIFY(::chown(slave.constData(), 0, gid) == 0);
            QVERIFY(::chmod(slave.constData(), 0660) == 0);
        }
        const QString expected = cause.contains(QLatin1String("%1")) ? cause.arg(pid) : cause;

        QCOMPARE(QString::fromLocal8Bit(other.connect()),
                 QStringLiteral("%1\t%2").arg(code).arg(expected).trimmed());
        const QByteArray line = other.comm1Line();
        QVERIFY2(line.startsWith("Comm1\t" + QFile::encodeName(device) + '\t'), line.constData());
        const QByteArray state = expected.isEmpty() ? "-" : expected.toLocal8Bit();
        QVERIFY2(line.endsWith('\t' + state), line.constData());
        // Another program's lock is left as it was.
        if (setup == QLatin1String("uucp lock")) QVERIFY(lock.exists());

        if (locked >= 0) ::close(locked);
        if (holder.state() != QProcess::NotRunning) {
            holder.kill();
            holder.waitForFinished();
        }
    }

    // The same words in this process, without another program.
    void holderAndStateHere() {
        PtyBoard board;
        QCOMPARE(deviceAccessState(board.slavePath()), QString());
        QCOMPARE(deviceHolder(board.slavePath()), QString());
        QCOMPARE(deviceAccessState(board.slavePath() + QStringLiteral(".gone")),
                 QStringLiteral("missing"));
        ForeignLock lock(board.slavePath());
        if (!lock.write("locked by me\n")) QSKIP("no lock folder to put a lock in");
        QCOMPARE(deviceHolder(board.slavePath()),
                 QStringLiteral("in use by another program (lock file %1)").arg(lock.path()));
    }
};

QTEST_GUILESS_MAIN(PortAccessTest)
#include "tst_portaccess.moc"
