// quindrel-board: plays the controller board on a pseudo-terminal, so that
// the console can be tried without hardware.
//
//   quindrel-board [--port N] [--send TEXT] [--replace]
//   quindrel-board [--port N] --write-settings FILE
//
// It links the pty as port N (default 1) under $XDG_CONFIG_HOME/quindrel
// (~/.config/quindrel), shows the sixteen outputs of every load frame it
// receives, answers other text by sending it back with CR LF once the line
// is quiet, and sends each line typed on its standard input (escapes \r \n
// \t \0 \\ \xHH decoded, nothing added). --send TEXT is sent, likewise
// decoded, when the first frame arrives. Ctrl+C ends it and removes the link,
// unless the operator changed it meanwhile.
// --write-settings sets a console's Setting.ini up for the board's line and
// port, and ends.
#include "app/stoprequest.h"
#include "boardmodel.h"
#include "core/escapes.h"
#include "core/names.h"
#include "serial/portpath.h"
#include "settings/settingsfile.h"
#include "settings/storage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

using namespace quindrel;
using namespace quindrel::board;

namespace {

const char Usage[] =
    "usage: quindrel-board [--port N] [--send TEXT] [--replace]\n"
    "       quindrel-board [--port N] --write-settings FILE\n"
    "Plays a relay controller board on a pseudo-terminal linked as port N (1).\n"
    "  --port N     the port number to link, 1 to 255\n"
    "  --send TEXT  sent when the first load frame arrives\n"
    "  --replace    replace a link to another device\n"
    "  --write-settings FILE  set the console's Setting.ini FILE up for port N\n"
    "               and the board's line (9600,N,8,1 where it has none), and end\n"
    "  --help, --version  this text, or the version\n"
    "Each line of standard input is sent without its line end; the escapes\n"
    "\\r \\n \\t \\0 \\\\ \\xHH are decoded. Ctrl+C ends it and removes the link\n"
    "it made (one changed meanwhile is left as it is).\n";

const char BadEscape[] = "an escape is \\r, \\n, \\t, \\0, \\\\ or \\xHH";

// The command line, read and checked whole before anything is done.
struct BoardOptions {
    int port = 1;
    QByteArray sendAtFirstFrame;
    bool replace = false;
    QString settingsPath;
    bool help = false;
    bool version = false;
    QString problem;  // a usage error when set
};

BoardOptions parseArguments(const QStringList& args) {
    BoardOptions o;
    const auto refuse = [&o](const QString& problem) {
        o.problem = problem;
        return o;
    };
    QStringList given;
    for (int i = 1; i < args.size(); ++i) {
        QString name = args[i];
        std::optional<QString> value;
        if (const qsizetype equals = name.indexOf(QLatin1Char('='));
            name.startsWith(QLatin1String("--")) && equals > 0) {
            value = name.mid(equals + 1);
            name.truncate(equals);
        }
        const bool takesValue = name == QLatin1String("--port") ||
                                name == QLatin1String("--send") ||
                                name == QLatin1String("--write-settings");
        if (takesValue && !value) {
            if (i + 1 >= args.size())
                return refuse(QStringLiteral("missing value after '%1'").arg(name));
            value = args[++i];
        } else if (!takesValue && value) {
            return refuse(QStringLiteral("%1 takes no value").arg(name));
        }
        // Of two values, neither wins silently.
        if (takesValue && given.contains(name))
            return refuse(QStringLiteral("%1 may be given once").arg(name));
        given.append(name);
        if (name == QLatin1String("--port")) {
            o.port = plainNumber(*value, 255).value_or(0);
            if (o.port < 1) return refuse(QStringLiteral("--port takes a port number, 1 to 255"));
        } else if (name == QLatin1String("--send")) {
            const auto bytes = unescaped(value->toLocal8Bit());
            if (!bytes) return refuse(QStringLiteral("--send: %1").arg(QLatin1String(BadEscape)));
            o.sendAtFirstFrame = *bytes;
        } else if (name == QLatin1String("--write-settings")) {
            if (value->isEmpty()) return refuse(QStringLiteral("--write-settings takes a FILE"));
            o.settingsPath = *value;
        } else if (name == QLatin1String("--replace")) {
            o.replace = true;
        } else if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            o.help = true;
        } else if (name == QLatin1String("--version")) {
            o.version = true;
        } else if (name.startsWith(QLatin1Char('-'))) {
            return refuse(QStringLiteral("unknown option '%1'").arg(name));
        } else {
            return refuse(QStringLiteral("unexpected argument '%1'").arg(name));
        }
    }
    return o;
}

void say(const QByteArray& line, bool liveRow) {
    // A live row on a terminal is rewritten in place; other lines go above it.
    static bool rowShown = false;
    if (liveRow && isatty(STDOUT_FILENO)) {
        std::printf("\r%s", line.constData());
        rowShown = true;
    } else {
        std::printf("%s%s\n", rowShown ? "\n" : "", line.constData());
        rowShown = false;
    }
    std::fflush(stdout);
}

// Sets up a console's settings file for the board: port `port`, and the
// board's line where the file holds no line settings; the rest is kept.
int writeSettings(const QString& path, int port) {
    FileStorage storage(path);
    SettingsFile file(storage);
    const LoadedSettings old = file.load();
    SettingsToSave values{port, old.lineTexts, old.delayTime == 0 ? 1 : old.delayTime};
    if (old.lineTexts[0].isEmpty())
        values.lineTexts = {QStringLiteral("9600"), QStringLiteral("N"), QStringLiteral("8"),
                            QStringLiteral("1")};
    if (file.save(values)) return 0;
    std::fprintf(stderr, "quindrel-board: cannot write %s\n", qPrintable(path));
    return 1;
}

// The link this run makes, as it found it made: the operator may point the
// port elsewhere meanwhile, and that link is theirs.
std::optional<struct stat> makeLink(const char* target, const QString& link) {
    const QByteArray path = QFile::encodeName(link);
    struct stat made {};
    if (::symlink(target, path.constData()) != 0 || ::lstat(path.constData(), &made) != 0)
        return std::nullopt;
    return made;
}

// Removes the link when it is still the one made and still points at the
// pty; what was said about it.
QByteArray removeOwnLink(const QString& link, const char* target, const struct stat& made) {
    const QByteArray path = QFile::encodeName(link);
    struct stat now {};
    char text[256] = {};
    const ssize_t n = ::readlink(path.constData(), text, sizeof text - 1);
    if (::lstat(path.constData(), &now) != 0 || now.st_dev != made.st_dev ||
        now.st_ino != made.st_ino || n < 0 || std::strcmp(text, target) != 0)
        return "quindrel-board: " + path + " was changed meanwhile and is left as it is";
    ::unlink(path.constData());
    return "quindrel-board: link removed";
}

bool writeAll(int fd, QByteArrayView bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const BoardOptions options = parseArguments(app.arguments());
    if (!options.problem.isEmpty()) {
        std::fprintf(stderr,
                     "quindrel-board: %s\nTry 'quindrel-board --help' for more information.\n",
                     qPrintable(options.problem));
        return 2;
    }
    if (options.help) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("quindrel-board %s\n", QUINDREL_VERSION);
        return 0;
    }
    const int port = options.port;
    const QByteArray& sendAtFirstFrame = options.sendAtFirstFrame;
    const bool replace = options.replace;
    const QString& settingsPath = options.settingsPath;
    if (!settingsPath.isEmpty()) return writeSettings(settingsPath, port);

    int master = -1, slave = -1;
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
        std::perror("quindrel-board: openpty");
        return 1;
    }
    // The slave stays open here too, so that the master reads no hang-up
    // while the console is disconnected.
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    const QString link = portLinkPath(port);
    const QFileInfo existing(link);
    if (existing.isSymLink() || existing.exists()) {
        // A dangling link is a leftover; anything else may be the operator's own port.
        if (!replace && existing.exists()) {
            std::fprintf(stderr,
                         "quindrel-board: %s already names a port (%s); use --port or --replace\n",
                         qPrintable(link), qPrintable(existing.symLinkTarget()));
            return 1;
        }
        QFile::remove(link);
    }
    QDir().mkpath(QFileInfo(link).path());
    const std::optional<struct stat> made = makeLink(name, link);
    if (!made) {
        std::fprintf(stderr, "quindrel-board: cannot create %s\n", qPrintable(link));
        return 1;
    }

    StopRequest stop;
    QObject::connect(&stop, &StopRequest::requested, &app, [] { QCoreApplication::quit(); });

    say(QStringLiteral("quindrel-board: port %1 is %2 (%3)")
            .arg(port)
            .arg(QString::fromLocal8Bit(name), link)
            .toLocal8Bit(),
        false);

    BoardModel model;
    QTimer quietTimer;
    quietTimer.setSingleShot(true);
    quietTimer.setInterval(50);

    auto handle = [&](const QList<BoardModel::Event>& events) {
        for (const BoardModel::Event& e : events) {
            switch (e.kind) {
                case BoardModel::Event::Frame:
                    say(e.bytes + "  " + model.row().toLatin1(), true);
                    if (model.frameCount() == 1 && !sendAtFirstFrame.isEmpty()) {
                        (void)writeAll(master, sendAtFirstFrame);
                        say("sent     " + escaped(sendAtFirstFrame), false);
                    }
                    break;
                case BoardModel::Event::Malformed:
                    say("malformed frame: " + escaped(e.bytes), false);
                    break;
                case BoardModel::Event::Text:
                    say("received " + escaped(e.bytes), false);
                    (void)writeAll(master, BoardModel::answerTo(e.bytes));
                    break;
            }
        }
    };
    QObject::connect(&quietTimer, &QTimer::timeout, &app, [&] { handle(model.quiet()); });

    QSocketNotifier fromConsole(master, QSocketNotifier::Read);
    QObject::connect(&fromConsole, &QSocketNotifier::activated, &app, [&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0)
            handle(model.receive(QByteArrayView(buf, n)));
        quietTimer.start();
    });

    // Standard input is taken a whole line at a time, from a terminal or a
    // pipe alike: a read may end in the middle of a line or hold several.
    QByteArray typed;
    const auto sendLine = [&](const QByteArray& text) {
        const auto bytes = unescaped(text);
        if (!bytes)
            say("not sent: " + escaped(text) + " (" + BadEscape + ")", false);
        else if (writeAll(master, *bytes))
            say("sent     " + escaped(*bytes), false);
    };
    QSocketNotifier fromKeyboard(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&fromKeyboard, &QSocketNotifier::activated, &app, [&] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) {
            // The end of the input: a last line without its line end still goes.
            if (!typed.isEmpty()) sendLine(std::exchange(typed, {}));
            fromKeyboard.setEnabled(false);  // keep playing the board
            return;
        }
        typed.append(chunk, n);
        qsizetype end;
        while ((end = typed.indexOf('\n')) >= 0) {
            QByteArray line = typed.left(end);
            typed.remove(0, end + 1);
            if (line.endsWith('\r')) line.chop(1);
            sendLine(line);
        }
    });

    const int status = QCoreApplication::exec();
    say(removeOwnLink(link, name, *made) + "; outputs at the end: " + model.row().toLatin1(),
        false);
    ::close(slave);
    ::close(master);
    return status;
}
