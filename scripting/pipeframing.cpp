/*
 * Writes calls, answers, errors and signals as lines of JSON, and reads such a line back into a
 * Message. The line builders pass their values through toJson, and a shared helper ends each
 * object with a line feed. In the other direction parse sorts a line by its keys but leaves
 * arguments and values as JSON; interlocksOf and bytesOf then turn single values back into typed
 * ones. Nothing is kept between calls, so splitting the stream into lines is up to the caller.
 */
#include "scripting/pipeframing.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QVariantMap>

#include <algorithm>

namespace quindrel::pipe {

namespace {

// Compact output has no line breaks, and a line feed inside a string is escaped, so the one
// appended here is the only raw one and marks the end.
QByteArray line(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QJsonArray arrayOf(const QVariantList& values) {
    QJsonArray array;
    for (const QVariant& value : values) array.append(toJson(value));
    return array;
}

}  // namespace

QJsonValue toJson(const QVariant& value) {
    // Compared by meta type ahead of the switch, since a custom type has no constant id to use as
    // a case label. A group with loads 3 and waitMs 500 becomes [3,500].
    if (value.metaType() == QMetaType::fromType<QList<Interlock>>()) {
        QJsonArray groups;
        for (const Interlock& group : value.value<QList<Interlock>>())
            groups.append(QJsonArray{int(group.loads), group.waitMs});
        return groups;
    }
    switch (value.typeId()) {
        case QMetaType::QByteArray: return QString::fromLatin1(value.toByteArray());
        case QMetaType::QVariantMap: {
            QJsonObject object;
            const QVariantMap map = value.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                object.insert(it.key(), toJson(it.value()));
            return object;
        }
        case QMetaType::Bool: return value.toBool();
        case QMetaType::QString: return value.toString();
        // An empty QVariant lands here, which is how answerLine without a value gives "ok":null.
        case QMetaType::UnknownType: return QJsonValue::Null;
        default: return value.toDouble();
    }
}

std::optional<QList<Interlock>> interlocksOf(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QList<Interlock> groups;
    for (const QJsonValue& entry : value.toArray()) {
        // An entry that is no array reads as an empty one, so the size check turns it down; one
        // bad pair refuses the whole list.
        const QJsonArray pair = entry.toArray();
        if (pair.size() != 2 || !pair.at(0).isDouble() || !pair.at(1).isDouble())
            return std::nullopt;
        groups.append({quint16(pair.at(0).toInt()), pair.at(1).toInt()});
    }
    return groups;
}

std::optional<QByteArray> bytesOf(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    const QString text = value.toString();
    // Checked before toLatin1, which cannot represent characters above U+00FF and would lose them
    // silently.
    if (std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() > 0xFF; }))
        return std::nullopt;
    return text.toLatin1();
}

QByteArray callLine(qint64 id, const QString& name, const QVariantList& args) {
    return line({{QStringLiteral("call"), name},
                 {QStringLiteral("args"), arrayOf(args)},
                 {QStringLiteral("id"), id}});
}

QByteArray answerLine(const QJsonValue& id, const QVariant& value) {
    return line({{QStringLiteral("id"), id}, {QStringLiteral("ok"), toJson(value)}});
}

QByteArray errorLine(const QJsonValue& id, const QString& name, const QString& text) {
    return line({{QStringLiteral("id"), id},
                 {QStringLiteral("error"), name},
                 {QStringLiteral("text"), text}});
}

QByteArray signalLine(const QString& name, const QVariantList& args) {
    return line({{QStringLiteral("signal"), name}, {QStringLiteral("args"), arrayOf(args)}});
}

Message parse(const QByteArray& text) {
    // Starts as Malformed, so each early return below only has to set the text.
    Message m;
    QByteArray bytes = text;
    if (bytes.endsWith('\r')) bytes.chop(1);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        m.text =
            QStringLiteral("not JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset);
        return m;
    }
    if (!document.isObject()) {
        m.text = QStringLiteral("not a JSON object");
        return m;
    }
    const QJsonObject object = document.object();
    // Read before the other checks, so that a malformed object still carries its id for an error
    // answer.
    m.id = object.value(QStringLiteral("id"));
    if (m.id.isUndefined()) m.id = QJsonValue::Null;
    const QJsonValue args = object.value(QStringLiteral("args"));
    if (!args.isUndefined() && !args.isArray()) {
        m.text = QStringLiteral("\"args\" is not an array");
        return m;
    }
    m.args = args.toArray();
    // True means the key was there and the search ends, even when its value is no string; the kind
    // then stays Malformed.
    const auto named = [&](const char* key, Message::Kind kind) {
        const QJsonValue name = object.value(QLatin1String(key));
        if (name.isUndefined()) return false;
        if (!name.isString()) {
            m.text = QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key));
            return true;
        }
        m.kind = kind;
        m.name = name.toString();
        return true;
    };
    if (named("call", Message::Kind::Call) || named("signal", Message::Kind::Signal)) return m;
    if (named("error", Message::Kind::Error)) {
        m.text = object.value(QStringLiteral("text")).toString();
        return m;
    }
    // Tested by presence, as null is a valid answer.
    if (object.contains(QStringLiteral("ok"))) {
        m.kind = Message::Kind::Answer;
        m.value = object.value(QStringLiteral("ok"));
        return m;
    }
    m.text = QStringLiteral("neither \"call\", \"signal\", \"ok\" nor \"error\"");
    return m;
}

}  // namespace quindrel::pipe
