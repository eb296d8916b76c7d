// The names file: which lines name a load, which are refused and why, and
// the lookup from a command's text to a load.
#include "core/loadnames.h"
#include "support/files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace quindrel;
using quindrel::test::writeBytes;

using Named = QList<QPair<int, QString>>;

namespace quindrel {
char* toString(const NamesProblem& p) {
    return QTest::toString(QString::number(p.line) + QStringLiteral(": ") + p.reason);
}
char* toString(const Interlock& group) { return QTest::toString(interlockText(group)); }
}  // namespace quindrel

namespace {

// Walks the loads in index order, so a row must list its expected names by load number, not by the
// order of lines in the text. An empty name counts as no name. B0 to B7 are 0 to 7, D0 to D7 are 8
// to 15.
Named namedIn(const LoadNames& names) {
    Named named;
    for (int k = 0; k < LoadCount; ++k)
        if (!names.nameOf(k).isEmpty()) named.append({k, names.nameOf(k)});
    return named;
}

}  // namespace

// Each _data slot fills the table for the slot of the same name. The parsing and lookup tests work
// on text in memory; theFile alone goes to the disk and the environment.
class LoadNamesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Named>("named");
        QTest::addColumn<QList<NamesProblem>>("problems");
        QTest::newRow("empty") << QString() << Named{} << QList<NamesProblem>{};
        QTest::newRow("one") << "B5 = Lamp\n" << Named{{5, "Lamp"}} << QList<NamesProblem>{};
        // The spaces and the tab around label and name go, and so does the CR before the line end,
        // while the spaces inside "Bench lamp 2" stay. D7 is load 8 + 7 = 15.
        QTest::newRow("spaces, case, CRLF, no last line end, a BOM")
            << QString::fromUtf8("\xEF\xBB\xBF  b0=Pump \r\n\tD7   =  Bench lamp 2  ")
            << Named{{0, "Pump"}, {15, "Bench lamp 2"}} << QList<NamesProblem>{};
        QTest::newRow("comments and blank lines")
            << "# the bench\n\n   # indented comment\nD0 = Fan\n  \n"
            << Named{{8, "Fan"}} << QList<NamesProblem>{};
        QTest::newRow("everything after the first = is the name")
            << "B1 = a=b # not a comment\n"
            << Named{{1, "a=b # not a comment"}} << QList<NamesProblem>{};
        QTest::newRow("beyond ASCII")
            << QString::fromUtf8("B2 = Lüfter\n") << Named{{2, QString::fromUtf8("Lüfter")}}
            << QList<NamesProblem>{};
        // Problems carry the line number in the whole text, good lines counted too, so the first
        // bad line is 2. A bare "5" is refused on the left of "=", although the lookup further
        // down takes a number.
        QTest::newRow("bad lines skipped, good ones kept")
            << "B0 = Pump\nLamp\nX9 = Lamp\n5 = Lamp\nB8 = Lamp\nB3 =\nD1 = Fan\n"
            << Named{{0, "Pump"}, {9, "Fan"}}
            << QList<NamesProblem>{{2, "not LOAD = NAME"},
                                   {3, "\"X9\" is not a load (B0 to B7, D0 to D7)"},
                                   {4, "\"5\" is not a load (B0 to B7, D0 to D7)"},
                                   {5, "\"B8\" is not a load (B0 to B7, D0 to D7)"},
                                   {6, "B3 has no name after \"=\""}};
        // The lookup takes labels and numbers as well as names, so a name that reads as either
        // would be ambiguous. Load numbers end at 15, which leaves "16" free to be a name.
        QTest::newRow("a label or number is no name")
            << "B0 = d2\nB1 = 15\nB2 = 16\n"
            << Named{{2, "16"}}
            << QList<NamesProblem>{{1, "\"d2\" is a load's label or number, not a name"},
                                   {2, "\"15\" is a load's label or number, not a name"}};
        // The problem stands on the later line and points back to the first. It gives the label as
        // "B5" although the line wrote "b5".
        QTest::newRow("a load named twice keeps the first")
            << "B5 = Lamp\nb5 = Heater\n"
            << Named{{5, "Lamp"}} << QList<NamesProblem>{{2, "B5 is already named on line 1"}};
        // Names are compared without regard to case, so "Lamp", "LAMP" and "lamp" clash and loads
        // 5, 10 and 11 all stay unnamed. Each problem quotes its own line's spelling and lists the
        // other lines. An early line can clash with a later one, yet the problems must come out in
        // line order.
        QTest::newRow("a name used twice names neither load")
            << "B5 = Lamp\nD0 = Fan\nD2 = LAMP\nD3 = lamp\nD4 = Pump\nD5 = pump\n"
            << Named{{8, "Fan"}}
            << QList<NamesProblem>{{1, "\"Lamp\" also names the loads on lines 3, 4"},
                                   {3, "\"LAMP\" also names the loads on lines 1, 4"},
                                   {4, "\"lamp\" also names the loads on lines 1, 3"},
                                   {5, "\"Pump\" also names the load on line 6"},
                                   {6, "\"pump\" also names the load on line 5"}};
        // The literal is split after \x01 because a hex escape takes in as many hex digits as
        // follow, and "b" is one. The limit is inclusive: 65 characters are refused, 64 are kept.
        QTest::newRow("control characters and length")
            << QString(
                   "B0 = a\x01"
                   "b\nB1 = ") +
                   QString(65, 'x') + "\nB2 = " + QString(64, 'y')
            << Named{{2, QString(64, 'y')}}
            << QList<NamesProblem>{{1, "the name has a control character"},
                                   {2, "the name is longer than 64 characters"}};
    }
    void lines() {
        QFETCH(QString, text);
        QFETCH(Named, named);
        QFETCH(QList<NamesProblem>, problems);
        QList<NamesProblem> found;
        const LoadNames names = LoadNames::parse(text, &found);
        QCOMPARE(namedIn(names), named);
        QCOMPARE(found, problems);
        // These rows hold no interlock lines, so emptiness is compared with the names alone.
        QCOMPARE(names.isEmpty(), named.isEmpty());
    }

    // The interlocked groups: two to sixteen labels, perhaps a wait; a line
    // that is not one is said with its number and skipped, the groups
    // before it kept.
    void interlocks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<Interlock>>("groups");
        QTest::addColumn<QList<NamesProblem>>("problems");
        // A group is a mask and a wait in milliseconds. Bit k of the mask stands for load k, so B0
        // and B1 give 0x0001 + 0x0002 = 0x0003; without "wait" the second value is 0.
        QTest::newRow("two, either case, spaces and a tab")
            << "Interlock =  b0 \t B1\n"
            << QList<Interlock>{{0x0003, 0}} << QList<NamesProblem>{};
        // D0, D1 and D2 are loads 8, 9 and 10: 0x0100 + 0x0200 + 0x0400 = 0x0700. The keyword and
        // "WAIT" are taken in either case, and a load may have both a name and a group.
        QTest::newRow("three with a wait, beside names")
            << "D0 = Motor left\ninterlock = D0 D1 d2 WAIT 300\nD1 = Motor right\n"
            << QList<Interlock>{{0x0700, 300}} << QList<NamesProblem>{};
        // D6 and D7 are bits 14 and 15, 0xC000. An explicit "wait 0" gives the same value as no
        // wait at all.
        QTest::newRow("two groups, no wait for one")
            << "interlock = B0 B1\ninterlock = D6 D7 wait 0\n"
            << QList<Interlock>{{0x0003, 0}, {0xC000, 0}} << QList<NamesProblem>{};
        const QString waitText = QStringLiteral(
            "\"wait\" takes a number of milliseconds, 0 to 60000, and ends the line");
        QTest::newRow("bad lines skipped, good ones kept")
            << "interlock = B0\ninterlock = B0 X9\ninterlock = B0 b0\ninterlock = 3 4\n"
               "interlock = B2 B3 wait\ninterlock = B2 B3 wait 0300\n"
               "interlock = B2 B3 wait 60001\ninterlock = B2 wait 5 B3\ninterlock =\n"
               "interlock = B4 B5\ninterlock = B5 B6\ninterlock = B6 B7 wait 60000\n"
            << QList<Interlock>{{0x0030, 0}, {0x00C0, 60000}}
            << QList<NamesProblem>{{1, "an interlock needs two loads or more"},
                                   {2, "\"X9\" is not a load (B0 to B7, D0 to D7)"},
                                   {3, "B0 is given twice"},
                                   {4, "\"3\" is not a load (B0 to B7, D0 to D7)"},
                                   {5, waitText},
                                   {6, waitText},
                                   {7, waitText},
                                   {8, waitText},
                                   {9, "an interlock needs two loads or more"},
                                   {11, "B5 is already interlocked on line 10"}};
    }
    void interlocks() {
        QFETCH(QString, text);
        QFETCH(QList<Interlock>, groups);
        QFETCH(QList<NamesProblem>, problems);
        QList<NamesProblem> found;
        const LoadNames names = LoadNames::parse(text, &found);
        QCOMPARE(names.interlocks(), groups);
        QCOMPARE(found, problems);
    }

    // What quindrel-ctl takes for a load: a label, a number or a name, in any case.
    void lookup_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("load");
        QTest::newRow("name") << "Lamp" << 5;
        QTest::newRow("name, other case") << "bench FAN" << 8;
        QTest::newRow("label") << "b5" << 5;
        QTest::newRow("number") << "15" << 15;
        QTest::newRow("unknown") << "Heater" << -1;
        QTest::newRow("empty") << "" << -1;
        // A name has to match as a whole; a beginning of one finds nothing.
        QTest::newRow("part of a name") << "Lam" << -1;
    }
    void lookup() {
        QFETCH(QString, text);
        QFETCH(int, load);
        // The problem list is optional: a null pointer is accepted when the caller does not want
        // it.
        const LoadNames names = LoadNames::parse(u"B5 = Lamp\nD0 = Bench fan\n", nullptr);
        // loadOf gives an empty optional for no match. The rows write that as -1, which is no
        // load's number.
        QCOMPARE(names.loadOf(text).value_or(-1), load);
    }

    // The file under XDG_CONFIG_HOME, or ~/.config; a missing one names nothing,
    // one that cannot be read is one problem and names nothing.
    void theFile() {
        QTemporaryDir config;
        const QByteArray old = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        const QString path = LoadNames::defaultPath();
        QCOMPARE(path, config.filePath(QStringLiteral("quindrel/names")));
        // Without the variable the path falls back to the home directory. Only the path is
        // compared here; the reads below use the path taken earlier, inside the temporary
        // directory.
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(LoadNames::defaultPath(),
                 QDir::homePath() + QStringLiteral("/.config/quindrel/names"));
        qputenv("XDG_CONFIG_HOME", old);

        // The entry put in beforehand shows that read empties the list rather than adding to it. A
        // missing file must leave it empty, since having no names file is not a problem.
        QList<NamesProblem> problems{{9, "left from before"}};
        QVERIFY(LoadNames::read(path, &problems).isEmpty());
        QCOMPARE(problems, QList<NamesProblem>{});

        QVERIFY(QDir(config.path()).mkpath(QStringLiteral("quindrel")));
        QVERIFY(writeBytes(path, "B5 = Lamp\nbad\n"));
        LoadNames names = LoadNames::read(path, &problems);
        QCOMPARE(names.nameOf(5), QStringLiteral("Lamp"));
        QCOMPARE(problems, (QList<NamesProblem>{{2, "not LOAD = NAME"}}));

        QVERIFY(writeBytes(path, QByteArray(LoadNames::MaxFileBytes + 1, '#')));
        QVERIFY(LoadNames::read(path, &problems).isEmpty());
        QCOMPARE(problems, (QList<NamesProblem>{{0, "larger than 64 KiB"}}));

        // The file must go first, since a directory is now made under the same path.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir(config.path()).mkpath(QStringLiteral("quindrel/names")));
        QVERIFY(LoadNames::read(path, &problems).isEmpty());
        QCOMPARE(problems, (QList<NamesProblem>{{0, "not a regular file"}}));
        QVERIFY(QDir(path).removeRecursively());

        const QString fifo = path;
        // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
        // Read has to refuse it without waiting, or the test would hang.
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QVERIFY(LoadNames::read(fifo, &problems).isEmpty());
        QCOMPARE(problems, (QList<NamesProblem>{{0, "not a regular file"}}));
        QVERIFY(QFile::remove(fifo));

        // Root may read a file whatever its mode, so this case would not fail for root and is left
        // out.
        if (geteuid() != 0) {
            QVERIFY(writeBytes(path, "B5 = Lamp\n"));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
            QVERIFY(LoadNames::read(path, &problems).isEmpty());
            // The reason's text is not compared, just that there is one problem and that it
            // concerns the whole file.
            QCOMPARE(problems.size(), 1);
            QCOMPARE(problems.first().line, 0);
        }
    }
};

QTEST_APPLESS_MAIN(LoadNamesTest)
#include "tst_loadnames.moc"
