/*
 * Runs a program under a time limit and gathers its status and output; on a failed start or a
 * timeout, `err` holds this function's own message instead of the program's.
 */
#include "runtoend.h"

#include <QProcess>

namespace quindrel::test {

Ran runToEnd(const QString& program, const QStringList& args, int ms,
             const std::optional<QProcessEnvironment>& env, const QString& folder) {
    QProcess p;
    if (env) p.setProcessEnvironment(*env);
    if (!folder.isEmpty()) p.setWorkingDirectory(folder);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    Ran r;
    // The limit applies to the start and to the run separately, so a call can take longer than
    // `ms`.
    if (!p.waitForStarted(ms)) {
        r.err = QStringLiteral("%1 did not start: %2").arg(program, p.errorString()).toLocal8Bit();
        qWarning("%s", r.err.constData());
        return r;
    }
    if (!p.waitForFinished(ms)) {
        p.kill();
        // Waits for the killed process to be gone before `p` is destroyed.
        p.waitForFinished(Patience);
        r.err = QStringLiteral("%1 %2 did not end within %3 ms")
                    .arg(program, args.join(QLatin1Char(' ')))
                    .arg(ms)
                    .toLocal8Bit();
        qWarning("%s", r.err.constData());
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

}  // namespace quindrel::test
