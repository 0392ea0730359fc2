#pragma once
// A real FTP server (pyftpdlib, run by the system's python3) serving a fresh temporary folder to
// anonymous users on a loopback address, for the picture downloads. Active and passive mode both work.
// A file whose name begins with "broken" is cut off after half its bytes and the transfer reported
// aborted, like a terminal that loses the file mid-way.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

namespace testsupport {

class FtpFixture {
public:
    // Starts serving on address:port and returns once the server listens; throws std::runtime_error
    // (with the server's own error output) when it does not come up.
    explicit FtpFixture(const std::string& address, unsigned short port = 8010);
    ~FtpFixture();
    FtpFixture(const FtpFixture&) = delete;
    FtpFixture& operator=(const FtpFixture&) = delete;

    std::string address() const { return address_; }
    unsigned short port() const { return port_; }
    // "ftp://address:port/" followed by `path`, the form the terminals put in their records.
    std::string url(const std::string& path = {}) const;

    QString root() const;  // the served folder; the login directory is "/"
    // Writes a file below the root, creating its folders; `path` is relative, "/" separated.
    void addFile(const QString& path, const QByteArray& bytes) const;

    // The command lines received so far, in order, on every connection (PASS with its argument).
    QStringList commands() const;
    // Waits until `count` received lines begin with `verb` (e.g. "QUIT"); false after `timeoutMs`.
    bool waitForCommand(const QString& verb, int count = 1, int timeoutMs = 5000) const;
    void clearCommands() const;

    void stop();

private:
    std::string address_;
    unsigned short port_;
    QTemporaryDir dir_;
    QProcess process_;
};

}  // namespace testsupport
