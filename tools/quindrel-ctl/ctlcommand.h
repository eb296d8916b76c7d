#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <variant>

namespace quindrel {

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
        Watch
    };
    Verb verb = Verb::Help;
    uint load = 0;     // SetLoad and Pulse
    bool on = false;   // SetLoad
    ushort mask = 0;   // SetLoads
    int ms = 0;        // Pulse
    QByteArray bytes;  // Send: the command's bytes, its escapes decoded
};

// A command line that asks for nothing quindrel-ctl does, and what is wrong
// with it, in one line.
struct CtlUsageError {
    QString problem;
};

// The arguments after the program's name.
[[nodiscard]] std::variant<CtlCommand, CtlUsageError> parseCtlCommand(const QStringList& args);

// The usage text, ending in a newline.
extern const char CtlUsage[];
// The two lines a usage error prints on standard error, ending in a newline.
[[nodiscard]] QString usageErrorText(const CtlUsageError& error);

}  // namespace quindrel
