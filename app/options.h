#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quindrel {

// What the command line asks of this start.
struct Options {
    // Set when the start ends here (help, version, a listing, a link, or a
    // usage error): the exit status; what there was to say is printed.
    std::optional<int> exitStatus;
    QString logPath;
    // The receive log's bound, 0 for the default.
    qsizetype logLimitBytes = 0;
};

// Parses the arguments (the program's name first) and carries out the
// options that end the start. Needs no display.
[[nodiscard]] Options parseOptions(const QStringList& arguments);
// main()'s arguments as the parser takes them, before any application exists.
[[nodiscard]] QStringList argumentsOf(int argc, char* argv[]);

}  // namespace quindrel
