/*
 * Starts the program at the path in the macro VANTORCTL, waits until it ends and returns its exit
 * code and both output streams as one value for a test to compare.
 */
#pragma once
// Runs the real vantorctl program and keeps what it wrote and how it ended.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace testsupport {

struct CtlRun {
    int exitCode = -1;
    QString out;
    QString err;
    QStringList outLines() const { return out.split('\n', Qt::SkipEmptyParts); }
};

inline CtlRun Ctl(const QStringList& args,
                  const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                  int timeoutMs = 60000) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VANTORCTL), args);
    CtlRun r;
    // Also false when the program could not be started; exitCode then stays -1, as it does after a
    // crash.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("vantorctl did not finish");
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace testsupport
