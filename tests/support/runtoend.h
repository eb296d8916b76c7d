#pragma once

#include "support/patience.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace quindrel::test {

// What a program run to its end gave: its exit status (-1 when it crashed
// or outlasted the deadline) and what it printed.
struct Ran {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end with standard input closed, in `folder` when
// one is given and with `env` in place of the test's own environment when
// one is given. One that outlasts `ms` is killed, and the test's output
// says so.
[[nodiscard]] Ran runToEnd(const QString& program, const QStringList& args, int ms = Patience,
                           const std::optional<QProcessEnvironment>& env = std::nullopt,
                           const QString& folder = {});

}  // namespace quindrel::test
