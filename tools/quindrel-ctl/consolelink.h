#pragma once

#include "ctlcommand.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace quindrel {

// A call that did not do what was asked: the exit status, the line that
// says why (for standard error, without "quindrel-ctl: "), and the name of
// the console's error when the console refused it.
struct LinkFailure {
    int status = CtlRefused;
    QString line;
    QString error = {};
};

// What a watch is told, each on the thread that runs the watch. A handler
// that returns a status ends the watch with it.
struct WatchHandlers {
    std::function<std::optional<int>(ushort mask)> loads;
    std::function<std::optional<int>(bool connected)> connection;
    std::function<std::optional<int>(const QByteArray& bytes)> received;
    // The console dropped the watch: it fell too far behind.
    std::function<int()> dropped;
    // The console the watch found has ended.
    std::function<int()> ended;
    // The watch has begun: every signal from now on is told.
    std::function<std::optional<int>()> watching;
};

// The way to the running console: the session bus on Linux, the user's
// named pipes on Windows, one chosen at build time. Every call of a
// command goes to the console find() found, even when the name it was
// found by passes to another console meanwhile.
class ConsoleLink {
public:
    virtual ~ConsoleLink() = default;
    [[nodiscard]] static std::unique_ptr<ConsoleLink> make();

    // Finds the console the target names and holds on to it.
    [[nodiscard]] virtual std::optional<LinkFailure> find(const CtlTarget& target) = 0;
    // Every console running, each asked for its port and connection.
    [[nodiscard]] virtual std::variant<QList<FoundConsole>, LinkFailure> consoles() = 0;
    // One of the interface's methods by its name, with its arguments in the
    // interface's types (uint, ushort, bool, QString, QByteArray).
    [[nodiscard]] virtual std::optional<LinkFailure> call(const QString& method,
                                                          const QVariantList& args = {}) = 0;
    // The interface's properties, all of one moment, in the interface's
    // types (Interlocks a QList<Interlock>).
    [[nodiscard]] virtual std::variant<QVariantMap, LinkFailure> properties() = 0;
    // Asks for Received and tells the console's signals until a handler
    // ends the watch: its status; or why the watch could not begin.
    [[nodiscard]] virtual std::variant<int, LinkFailure> watch(const WatchHandlers& handlers) = 0;

protected:
    // The name of the console the target stands for: the well-known one,
    // the one given, or that of the one console that has the port.
    [[nodiscard]] std::variant<QString, LinkFailure> nameOf(const CtlTarget& target);
};

}  // namespace quindrel
