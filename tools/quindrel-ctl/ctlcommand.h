#pragma once

#include "core/loadnames.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <variant>

namespace quindrel {

// The exit statuses beside 0: refused by the console, it did not answer, or
// a watch fell behind; bad usage; no console (or not the one asked for).
inline constexpr int CtlRefused = 1;
inline constexpr int CtlBadUsage = 2;
inline constexpr int CtlNoConsole = 3;
// How long a call waits for the console's answer.
inline constexpr int CtlCallTimeoutMs = 10000;

// Which console a command goes to.
struct CtlTarget {
    enum class Kind {
        // org.quindrel.Console: the console started first, or the one that
        // took the name over from it.
        WellKnown,
        // The one console whose Port is Comm<port>.
        Port,
        // A console by its bus name.
        Console
    };
    Kind kind = Kind::WellKnown;
    int port = 0;     // Port: 1 to 4
    QString busName;  // Console: the whole name, org.quindrel.Console.i4242
};

// What quindrel-ctl's command line asks for, read without the bus.
struct CtlCommand {
    enum class Verb {
        Help,
        Version,
        SetLoad,
        SetLoads,
        TurnOffAll,
        Pulse,
        Connect,
        Disconnect,
        Send,
        Status,
        Watch,
        List
    };
    Verb verb = Verb::Help;
    CtlTarget target;
    uint load = 0;     // SetLoad and Pulse
    bool on = false;   // SetLoad
    ushort mask = 0;   // SetLoads
    int ms = 0;        // Pulse
    QByteArray bytes;  // Send: the command's bytes, its escapes decoded
};

// A command line that asks for nothing quindrel-ctl does, and what is wrong
// with it, in one line; `notes` are lines said before it that may explain it.
struct CtlUsageError {
    QString problem;
    QStringList notes = {};
};

// The loads' names, asked for only when a command names a load by a text
// that is neither a label nor a number: the names file is read then, and
// only then, and `path` is where it is, for the usage error. `read` gives
// the lines of the file it did not take, as the programs say them: they
// are said only when the name asked for is not found, since one of them
// may have been meant to give it (the console says them all at its start).
struct CtlLoadNames {
    QString path;
    std::function<LoadNames(QStringList* problems)> read;
};

// The arguments after the program's name.
[[nodiscard]] std::variant<CtlCommand, CtlUsageError> parseCtlCommand(
    const QStringList& args, const CtlLoadNames& names = {});

// The usage text, ending in a newline.
extern const char CtlUsage[];
// The lines a usage error prints on standard error: its notes, then the
// problem and the pointer to --help, each ending in a newline.
[[nodiscard]] QString usageErrorText(const CtlUsageError& error);

// A console as quindrel-ctl finds it on the bus.
struct FoundConsole {
    QString busName;  // org.quindrel.Console.i4242
    bool answered = false;
    QString port;  // its Port property, "Comm2"
    bool connected = false;
    // It holds org.quindrel.Console too: the one a command without
    // --port or --console reaches.
    bool wellKnown = false;
};

// In the order list prints them: by port, then by process.
[[nodiscard]] QList<FoundConsole> sortedConsoles(QList<FoundConsole> consoles);
// list's line for a console, without its newline: the bus name, the port and
// "connected" or "disconnected", then "org.quindrel.Console" for the one that
// holds it too; "? not answering" for one that did not answer.
[[nodiscard]] QString listLine(const FoundConsole& console);

// The console --port N picks, or why none is picked (no console has that
// port, several have it, none is running), in one line.
struct PortPick {
    QString busName;
    QString problem;
};
[[nodiscard]] PortPick pickByPort(const QList<FoundConsole>& consoles, int port);

// status's lines for the console's properties (Interlocks a
// QList<Interlock>), each ending in a newline.
[[nodiscard]] QByteArray statusText(const QVariantMap& properties);
// watch's lines, without their newline.
[[nodiscard]] QByteArray watchLoadsLine(ushort mask);
[[nodiscard]] QByteArray watchReceivedLine(const QByteArray& bytes);
[[nodiscard]] QByteArray watchConnectionLine(bool connected);

// What became of a console, as every way to it says it.
[[nodiscard]] QString noConsoleText(const QString& name = {});
[[nodiscard]] QString noAnswerText();
[[nodiscard]] QString consoleEndedText(const QString& name);
// The name passed on to another console, which the command never reaches.
[[nodiscard]] QString consoleReplacedText(const QString& name);

}  // namespace quindrel
