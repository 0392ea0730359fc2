/*
 * Runs an FTP server script as a child process and lets a test place files for it and see which
 * commands it received. The constructor makes a temporary folder with the served root, the command
 * log and the error output, then blocks until the script reports that it listens. The log file is
 * the only channel back from the running server, so commands() and waitForCommand() read it afresh
 * on each call.
 */
#include "FtpFixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <stdexcept>

namespace testsupport {

namespace {
// The server script sits beside this file in the source tree, whose place the build gives (a compiler
// cache may make __FILE__ relative).
QString ScriptPath() {
    return QStringLiteral(VANTOR_TEST_SUPPORT_DIR) + "/ftp_server.py";
}
}  // namespace

FtpFixture::FtpFixture(const std::string& address, unsigned short port) : address_(address), port_(port) {
    if (!dir_.isValid()) throw std::runtime_error("FtpFixture: no temporary folder");
    QDir(dir_.path()).mkpath("root");
    // Creates an empty log, so commands() has a file to open before the first command.
    QFile(dir_.filePath("commands.log")).open(QIODevice::WriteOnly);
    process_.setStandardErrorFile(dir_.filePath("server.err"));
    process_.start("/usr/bin/python3", {ScriptPath(), QString::fromStdString(address), QString::number(port),
                                        root(), dir_.filePath("commands.log")});
    // The script prints READY once it listens; anything else is a failure to start.
    QByteArray out;
    // One limit for the whole start, however many reads it takes. Output is gathered in out
    // because READY may arrive in pieces.
    const QDeadlineTimer deadline(15000);
    while (!out.contains("READY\n") && !deadline.hasExpired() && process_.state() != QProcess::NotRunning) {
        // At least 1 ms, since the time may run out between the loop's check and this call.
        process_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        out += process_.readAllStandardOutput();
    }
    if (!out.contains("READY\n")) {
        // Ends the server before its error output is read; the destructor does not run for an
        // object whose constructor throws.
        stop();
        QFile err(dir_.filePath("server.err"));
        err.open(QIODevice::ReadOnly);
        throw std::runtime_error("FtpFixture: the FTP server did not start on " + address + ":" +
                                 std::to_string(port) + ": " + err.readAll().toStdString());
    }
}

FtpFixture::~FtpFixture() {
    stop();
}

std::string FtpFixture::url(const std::string& path) const {
    return "ftp://" + address_ + ":" + std::to_string(port_) + "/" + path;
}

QString FtpFixture::root() const {
    return dir_.filePath("root");
}

void FtpFixture::addFile(const QString& path, const QByteArray& bytes) const {
    const QString full = root() + "/" + path;
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("FtpFixture: cannot write " + full.toStdString());
}

QStringList FtpFixture::commands() const {
    QFile log(dir_.filePath("commands.log"));
    if (!log.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(log.readAll()).split('\n');
    // The final newline leaves an empty last piece: "USER a\nQUIT\n" splits into three, of which
    // two are returned. An empty log gives an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

bool FtpFixture::waitForCommand(const QString& verb, int count, int timeoutMs) const {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        int seen = 0;
        for (const QString& line : commands())
            if (line == verb || line.startsWith(verb + ' ')) ++seen;
        if (seen >= count) return true;
        // Checked after counting, so even a timeout of 0 looks at the log once.
        if (deadline.hasExpired()) return false;
        QThread::msleep(5);  // the server writes its log from another process
    }
}

void FtpFixture::clearCommands() const {
    QFile(dir_.filePath("commands.log")).open(QIODevice::WriteOnly);
}

void FtpFixture::stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    // Asks politely first and kills after five seconds, so a stuck server holds this up for about
    // ten seconds at most.
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

}  // namespace testsupport
