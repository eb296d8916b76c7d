/*
 * Turns lines from pipe clients into calls of ConsoleCalls' slots, and answers and signals back
 * into lines. lineFrom parses a line and callAnswer checks its arguments against the slot's
 * meta-object before invoking it; while the slot runs, caller, refuse and answerLater work on the
 * state of that one call. Output goes through sendTo, which cuts off a client that lets too much
 * pile up. A client is served from clientCame to clientLeft, and m_ending holds those told to end
 * but not yet gone.
 */
#include "scripting/pipeservice.h"

#include "scripting/busnames.h"
#include "scripting/pipeframing.h"

#include <QMetaMethod>
#include <QStringList>

#include <array>
#include <cmath>

namespace quindrel {

namespace {

// An argument in the parameter's type, or nothing when it is not one.
std::optional<QVariant> argumentOf(const QJsonValue& value, int type) {
    // The range and whole-number tests come before the casts, since converting a double that does
    // not fit an integer type is undefined. For a UShort, 65535 passes, while 65536, -1 and 1.5
    // give nothing.
    const auto number = [&](double max) -> std::optional<double> {
        if (!value.isDouble()) return std::nullopt;
        const double d = value.toDouble();
        if (d < 0 || d > max || d != std::floor(d)) return std::nullopt;
        return d;
    };
    switch (type) {
        case QMetaType::UInt:
            if (const auto d = number(4294967295.0)) return QVariant(uint(*d));
            break;
        case QMetaType::UShort:
            if (const auto d = number(65535.0)) return QVariant::fromValue(ushort(*d));
            break;
        case QMetaType::Bool:
            if (value.isBool()) return QVariant(value.toBool());
            break;
        case QMetaType::QString:
            if (value.isString()) return QVariant(value.toString());
            break;
        case QMetaType::QByteArray:
            if (const auto bytes = pipe::bytesOf(value)) return QVariant(*bytes);
            break;
    }
    // A parameter type without a case above accepts no value, so a slot that has one cannot be
    // called over the pipe. A new type needs a case here and its wording in kindOf.
    return std::nullopt;
}

QString kindOf(int type) {
    switch (type) {
        case QMetaType::UInt: return QStringLiteral("a number 0 to 4294967295");
        case QMetaType::UShort: return QStringLiteral("a number 0 to 65535");
        case QMetaType::Bool: return QStringLiteral("true or false");
        case QMetaType::QString: return QStringLiteral("a string");
        case QMetaType::QByteArray:
            return QStringLiteral("a string of U+0000 to U+00FF, a byte each");
    }
    return QStringLiteral("?");
}

// "SetLoad takes load (a number ...) and on (true or false)".
QString takes(const QMetaMethod& method) {
    QStringList parameters;
    const QList<QByteArray> names = method.parameterNames();
    for (int i = 0; i < method.parameterCount(); ++i)
        parameters.append(QStringLiteral("%1 (%2)").arg(QString::fromLatin1(names.value(i)),
                                                        kindOf(method.parameterType(i))));
    const QString name = QString::fromLatin1(method.name());
    if (parameters.isEmpty()) return QStringLiteral("%1 takes no arguments").arg(name);
    const QString last = parameters.takeLast();
    return QStringLiteral("%1 takes %2")
        .arg(name, parameters.isEmpty()
                       ? last
                       : parameters.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last);
}

// The interface's method of that name: a public slot of ConsoleCalls' own.
QMetaMethod methodNamed(const QString& name) {
    const QMetaObject& interface = ConsoleCalls::staticMetaObject;
    const QByteArray wanted = name.toLatin1();
    // Starting at methodOffset leaves out what QObject brings along, such as deleteLater, a public
    // slot that a client could otherwise call by name. The first match wins, so overloads of one
    // slot are not told apart.
    for (int i = interface.methodOffset(); i < interface.methodCount(); ++i) {
        const QMetaMethod method = interface.method(i);
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Public &&
            method.name() == wanted)
            return method;
    }
    return {};
}

}  // namespace

// The base receives this object as its WatcherBus before PipeService's own members exist, so its
// constructor may keep the reference but must not call through it.
PipeService::PipeService(Console& console, PipeClients& clients, QObject* parent)
    : ConsoleCalls(console, static_cast<WatcherBus&>(*this), parent), m_clients(clients) {
    connect(this, &ConsoleCalls::LoadsChanged, this, [this](ushort mask) {
        toEvery(pipe::signalLine(QStringLiteral("LoadsChanged"), {QVariant::fromValue(mask)}));
    });
    connect(this, &ConsoleCalls::ConnectionChanged, this, [this](bool connected) {
        toEvery(pipe::signalLine(QStringLiteral("ConnectionChanged"), {connected}));
    });
    connect(this, &ConsoleCalls::PropertiesChanged, this, [this](const QVariantMap& changed) {
        toEvery(pipe::signalLine(QStringLiteral("PropertiesChanged"), {changed}));
    });
}

void PipeService::clientCame(quint64 client) { m_here.insert(client); }

void PipeService::clientLeft(quint64 client) {
    // The client is out of both sets before the watcher is told, so whatever receivedWatcherLeft
    // sets off can no longer send to it. A second call for the same client ends at the next line.
    m_ending.remove(client);
    if (!m_here.remove(client)) return;
    if (receivedWatchers().contains(nameOf(client))) receivedWatcherLeft(nameOf(client));
}

void PipeService::lineFrom(quint64 client, const QByteArray& line) {
    // Lines read before a client was told to end can still arrive afterwards; they are dropped,
    // not run.
    if (!m_here.contains(client) || m_ending.contains(client)) return;
    const pipe::Message message = pipe::parse(line);
    const QString invalid = QLatin1String(InvalidArgsError);
    if (message.kind == pipe::Message::Kind::Malformed)
        sendTo(client, pipe::errorLine(message.id, invalid, message.text));
    else if (message.kind != pipe::Message::Kind::Call)
        sendTo(client,
               pipe::errorLine(message.id, invalid, QStringLiteral("a client sends calls alone")));
    else if (const QByteArray answer = callAnswer(client, message.id, message.name, message.args);
             !answer.isEmpty())
        sendTo(client, answer);
}

void PipeService::lineTooLong(quint64 client) {
    sendTo(client, pipe::errorLine(QJsonValue::Null,
                                   QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"),
                                   QStringLiteral("A line is at most %1 bytes").arg(MaxLine)));
    // The error goes out before the client is marked, because sendTo drops lines for a client in
    // m_ending. sendTo may have cut the client off itself, hence this second look. Ending with
    // false lets the queued error be written first.
    if (!m_here.contains(client) || m_ending.contains(client)) return;
    m_ending.insert(client);
    m_clients.end(client, false);
}

// Returns the line to send, or an empty one when the slot will answer later. Name, argument count
// and argument types are all checked before the slot is invoked, so a call refused for them has
// changed nothing.
QByteArray PipeService::callAnswer(quint64 client, const QJsonValue& id, const QString& name,
                                   const QJsonArray& args) {
    const QString invalid = QLatin1String(InvalidArgsError);
    // org.freedesktop.DBus.Properties' two readers, as the bus has them.
    if (name == QLatin1String("GetAll")) {
        if (!args.isEmpty())
            return pipe::errorLine(id, invalid, QStringLiteral("GetAll takes no arguments"));
        return pipe::answerLine(id, allProperties());
    }
    if (name == QLatin1String("Get")) {
        if (args.size() != 1 || !args.at(0).isString())
            return pipe::errorLine(id, invalid,
                                   QStringLiteral("Get takes a property's name (a string)"));
        const QVariantMap all = allProperties();
        const QString property = args.at(0).toString();
        if (!all.contains(property))
            return pipe::errorLine(
                id, QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                QStringLiteral("No property %1 in %2").arg(property, QLatin1String(InterfaceName)));
        return pipe::answerLine(id, all.value(property));
    }
    const QMetaMethod method = methodNamed(name);
    if (!method.isValid())
        return pipe::errorLine(
            id, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
            QStringLiteral("No method %1 in %2").arg(name, QLatin1String(InterfaceName)));
    if (args.size() != method.parameterCount()) return pipe::errorLine(id, invalid, takes(method));
    QVariantList values;
    for (int i = 0; i < method.parameterCount(); ++i) {
        const std::optional<QVariant> value = argumentOf(args.at(i), method.parameterType(i));
        if (!value) return pipe::errorLine(id, invalid, takes(method));
        values.append(*value);
    }
    // QMetaMethod::invoke takes ten arguments at most, so a slot must not have more; entries left
    // at their default count as absent. The others point into the variants in values, which must
    // stay alive and unchanged until invoke returns.
    std::array<QGenericArgument, 10> generic;
    for (qsizetype i = 0; i < values.size(); ++i)
        generic[i] = QGenericArgument(values.at(i).typeName(), values.at(i).constData());
    // The slot reads and sets this state through caller, refuse and answerLater. The direct
    // connection makes it run to its end inside invoke, so the results below are this call's;
    // clearing them first keeps an earlier call's refusal out.
    m_calling = client;
    m_callId = id;
    m_refused.reset();
    m_answersLater = false;
    const bool invoked =
        method.invoke(this, Qt::DirectConnection, generic[0], generic[1], generic[2], generic[3],
                      generic[4], generic[5], generic[6], generic[7], generic[8], generic[9]);
    m_calling.reset();
    // This comes before the look at m_refused: once a slot has taken answerLater's function, the
    // one answer is left to it, and a refusal made afterwards in the same call is not sent.
    if (invoked && m_answersLater) return {};
    if (!invoked)
        return pipe::errorLine(id, QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                               QStringLiteral("%1 could not be called").arg(name));
    if (m_refused) return pipe::errorLine(id, m_refused->name, m_refused->text);
    return pipe::answerLine(id);
}

QString PipeService::caller() const { return m_calling ? nameOf(*m_calling) : QString(); }

void PipeService::refuse(const ServiceError& error) {
    // The first refusal stands, and one made outside a call is ignored.
    if (m_calling && !m_refused) m_refused = error;
}

ConsoleCalls::LaterAnswer PipeService::answerLater() {
    // Outside a call, or once the call is refused, the returned function is empty, so a slot must
    // test it before calling it. The client and id are captured by value below because the next
    // call overwrites the members.
    if (!m_calling || m_refused) return {};
    m_answersLater = true;
    // A client gone meanwhile is sent nothing (sendTo).
    return [this, client = *m_calling, id = m_callId](const std::optional<ServiceError>& error) {
        sendTo(client,
               error ? pipe::errorLine(id, error->name, error->text) : pipe::answerLine(id));
    };
}

void PipeService::sendTo(quint64 client, const QByteArray& line) {
    // The line is queued first and measured afterwards, so a single large line can take a client
    // past MaxWaiting. Ending with true does not wait for the queue. The client stays in m_here
    // until clientLeft, which also removes it as a watcher.
    if (!m_here.contains(client) || m_ending.contains(client)) return;
    m_clients.send(client, line);
    // It reads nothing: it goes, and its leaving is told as any other.
    if (m_clients.waiting(client) <= MaxWaiting) return;
    m_ending.insert(client);
    m_clients.end(client, true);
}

void PipeService::toEvery(const QByteArray& line) {
    // The loop runs over a copy, so m_here may change while lines are being sent.
    for (const quint64 client : QSet<quint64>(m_here)) sendTo(client, line);
}

qint64 PipeService::costOf(const QByteArray& batch) {
    // The cost is the size of the encoded line, not of the raw batch. Both are kept so that
    // sendReceived need not encode again. Holding the batch also keeps its buffer alive, so no
    // other batch can turn up at the same address and be taken for it there.
    m_batch = batch;
    m_batchLine = pipe::signalLine(QStringLiteral("Received"), {batch});
    return m_batchLine.size();
}

void PipeService::sendReceived(const QString& client, const QByteArray& bytes) {
    // Every watcher's copy of one batch is the same line.
    if (bytes.constData() != m_batch.constData() || bytes.size() != m_batch.size())
        (void)costOf(bytes);
    sendTo(client.toULongLong(), m_batchLine);
}

void PipeService::sendDropped(const QString& client) {
    sendTo(client.toULongLong(), pipe::signalLine(QStringLiteral("WatchDropped")));
}

void PipeService::ping(const QString& client, std::function<void(bool)> answered) {
    const quint64 id = client.toULongLong();
    // Nothing is sent to the client: the answer tells whether what was queued so far has been
    // taken. With PipeServer, 300 bytes queued and 100 taken means true once the count reaches
    // 300, whatever is queued later, and false if the client leaves first.
    if (!m_here.contains(id) || m_ending.contains(id)) return answered(false);
    m_clients.whenTaken(id, std::move(answered));
}

}  // namespace quindrel
