#pragma once

#include "core/interlock.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

namespace quindrel::pipe {

// The interface org.quindrel.Console1 on a named pipe (docs/pipe.md): one
// JSON object a line, in UTF-8, each ending in a line feed (a carriage
// return before it is left out).
//   {"call":"SetLoad","args":[5,true],"id":1}                   a call
//   {"id":1,"ok":null}                                          its answer
//   {"id":1,"error":"org.quindrel.Console1.Error.NotConnected","text":"..."}
//   {"signal":"LoadsChanged","args":[32]}                       a signal
// Numbers are plain JSON numbers, booleans true and false, strings strings;
// bytes (the interface's "ay") are a string whose characters U+0000 to
// U+00FF are the bytes, one each; the interlocked groups (the interface's
// "a(qu)") an array of [mask, waitMs] pairs.

// A value of the interface's types as JSON; a map becomes an object.
[[nodiscard]] QJsonValue toJson(const QVariant& value);
// The interlocked groups from such an array: nothing for another value.
[[nodiscard]] std::optional<QList<Interlock>> interlocksOf(const QJsonValue& value);
// Bytes from such a string: nothing for another value, or a character
// above U+00FF.
[[nodiscard]] std::optional<QByteArray> bytesOf(const QJsonValue& value);

[[nodiscard]] QByteArray callLine(qint64 id, const QString& name, const QVariantList& args);
[[nodiscard]] QByteArray answerLine(const QJsonValue& id, const QVariant& value = {});
[[nodiscard]] QByteArray errorLine(const QJsonValue& id, const QString& name, const QString& text);
[[nodiscard]] QByteArray signalLine(const QString& name, const QVariantList& args = {});

// A line as it came, without its line feed.
struct Message {
    enum class Kind { Call, Answer, Error, Signal, Malformed };
    Kind kind = Kind::Malformed;
    QJsonValue id;
    // The call's, the signal's or the error's name.
    QString name;
    QJsonArray args;
    // An answer's value.
    QJsonValue value;
    // An error's text; for a malformed line, what is wrong with it.
    QString text;
};
[[nodiscard]] Message parse(const QByteArray& line);

}  // namespace quindrel::pipe
