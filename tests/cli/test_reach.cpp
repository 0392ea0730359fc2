// Reaching a terminal where the defaults do not say: simulated terminals on other HTTP and FTP ports, IPv6
// with a port, batch lines with ports (and the table's data column), and a peer that never answers against
// --timeout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include "Ctl.h"
#include "FakeServer.h"
#include "simulator/Simulator.h"

using namespace testsupport;

namespace {

const QString kFirst = "127.0.0.140";  // two simulated terminals, on .140 and .141
const QString kSecond = "127.0.0.141";
const QString kHttpPort = "18090", kFtpPort = "18010";
const char* const kSilent = "127.0.0.143";

// A peer that accepts one connection and never answers; it keeps what it was sent.
class SilentPeer {
public:
    SilentPeer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, kSilent, &a.sin_addr);
        socklen_t size = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        port_ = ntohs(a.sin_port);
        reader_ = std::thread([this] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;  // the listening socket was shut: nobody came
            accepted_ = true;
            char buf[4096];
            for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) received_.append(buf, size_t(n));
            ::close(c);
        });
    }
    ~SilentPeer() { Finish(); }
    unsigned short port() const { return port_; }
    // Once the client has gone: whether it came, and what it sent.
    bool accepted() {
        Finish();
        return accepted_;
    }
    std::string received() {
        Finish();
        return received_;
    }

private:
    void Finish() {
        if (fd_ < 0) return;
        ::shutdown(fd_, SHUT_RDWR);  // ends a pending accept
        if (reader_.joinable()) reader_.join();
        ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    unsigned short port_ = 0;
    std::thread reader_;
    std::atomic<bool> accepted_{false};
    std::string received_;
};

QStringList WithPort(QStringList args, unsigned short port) {
    for (QString& a : args) a.replace("@port", QString::number(port));
    return args;
}

}  // namespace

class ReachTest : public QObject {
    Q_OBJECT
    std::unique_ptr<vantor::sim::TSimulator> sim;

    QString Key(int terminal) { return QString::fromStdString(sim->Terminal(terminal).DeviceKey()); }

private slots:
    void initTestCase() {
        vantor::sim::TSimOptions options;
        options.address = kFirst.toStdString();
        options.count = 2;
        options.httpPort = kHttpPort.toUShort();
        options.ftpPort = kFtpPort.toUShort();
        options.seed = true;  // three records with pictures
        options.heartbeatEverySeconds = 0;
        sim = std::make_unique<vantor::sim::TSimulator>(options);
        std::string error;
        QVERIFY2(sim->Start(error), error.c_str());
        qputenv("VANTOR_PASS", "12345678");
    }
    void cleanupTestCase() { sim.reset(); }

    void otherHttpPort_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("port in --ip") << QStringList{"--ip", kFirst + ":" + kHttpPort, "getDeviceKey"} << 0;
        QTest::newRow("--port") << QStringList{"--ip", kFirst, "--port", kHttpPort, "getDeviceKey"} << 0;
        QTest::newRow("after the command")
            << QStringList{"getDeviceKey", "--port", kHttpPort, "--ip", kFirst} << 0;
        QTest::newRow("8090: nobody there") << QStringList{"--ip", kFirst, "getDeviceKey"} << 2;
    }
    void otherHttpPort() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        const CtlRun run = Ctl(args);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.out, exitCode == 0 ? Key(0) + "\n" : QString());
    }

    void targetNamesItsPort() {
        const CtlRun run = Ctl({"--json", "--ip", kFirst + ":" + kHttpPort, "getDeviceKey"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8()).object()["target"].toString(),
                 kFirst + ":" + kHttpPort);
    }

    // The pictures of a listing come over --ftp-port.
    void otherFtpPort_data() {
        QTest::addColumn<QStringList>("ftpPort");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("files");
        QTest::newRow("--ftp-port") << QStringList{"--ftp-port", kFtpPort} << 0 << 3;
        QTest::newRow("8010: nobody there") << QStringList{} << 2 << 0;
    }
    void otherFtpPort() {
        QFETCH(QStringList, ftpPort);
        QFETCH(int, exitCode);
        QFETCH(int, files);
        QTemporaryDir dir;
        const CtlRun run = Ctl(QStringList{"--ip", kFirst + ":" + kHttpPort} + ftpPort +
                               QStringList{"findRecords", "--download", dir.path()});
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.outLines().size(), 3);  // the listing itself came over HTTP either way
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), files);
    }

    void ipv6WithPort() {
        FakeServer v6("::1", 0);
        v6.push(JsonReply(R"({"success":true,"data":"SN-6"})"));
        const QString port = QString::number(v6.port());
        const CtlRun run = Ctl({"--ip", "[::1]:" + port, "getDeviceKey"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QString("SN-6\n"));
        QCOMPARE(QString::fromStdString(v6.last().header("Host")), "[::1]:" + port);
    }

    // A line's own port, or --port for a line without one; one terminal named both ways runs once; the
    // table shows each terminal's data.
    void batchPortsAndData() {
        QTemporaryDir dir;
        QFile csv(dir.filePath("site.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write(QString("%1:%3,12345678,first\n%2,12345678,second\n%2:%3,12345678,again\n")
                      .arg(kFirst, kSecond, kHttpPort)
                      .toUtf8());
        csv.close();
        const CtlRun run = Ctl({"--port", kHttpPort, "batch", "--targets", csv.fileName(), "getDeviceKey"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.err.contains("line 3: " + kSecond + ":" + kHttpPort + " already listed on line 2"),
                 qPrintable(run.err));
        const QStringList rows = run.outLines();
        QCOMPARE(rows.size(), 3);
        QVERIFY2(QRegularExpression("^TARGET +TIME +OUTCOME +DATA$").match(rows[0]).hasMatch(),
                 qPrintable(rows[0]));
        const QString pattern = "^%1:%2 \\(%3\\) +\\d+ ms +ok +%4$";
        QVERIFY2(
            QRegularExpression(pattern.arg(kFirst, kHttpPort, "first", Key(0))).match(rows[1]).hasMatch(),
            qPrintable(rows[1]));
        QVERIFY2(
            QRegularExpression(pattern.arg(kSecond, kHttpPort, "second", Key(1))).match(rows[2]).hasMatch(),
            qPrintable(rows[2]));
        QVERIFY(Key(0) != Key(1));
    }

    // A peer that takes the connection and says nothing: the call ends on --timeout, long before the 30 s
    // it would otherwise wait (Ctl gives up after 20 s), and says so.
    void silentPeer_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("sent");  // the start of what reached the peer
        QTest::newRow("HTTP reply") << QStringList{"--port", "@port", "getDeviceKey"}
                                    << "GET /getDeviceKey?pass=";
        QTest::newRow("FTP greeting")
            << QStringList{"--ftp-port",    "@port",       "DownloadImg", "--ftpUrl",
                           "ftp://x/a.jpg", "--ADestFile", "@dir/a.jpg"}
            << "";
    }
    void silentPeer() {
        QFETCH(QStringList, args);
        QFETCH(QString, sent);
        QTemporaryDir dir;
        SilentPeer peer;
        QVERIFY(peer.port() != 0);
        args = WithPort(args, peer.port()).replaceInStrings("@dir", dir.path());
        const CtlRun run = Ctl(QStringList{"--ip", kSilent, "--timeout", "1"} + args,
                               QProcessEnvironment::systemEnvironment(), 20000);
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.err, QString("vantorctl: Read timed out.\n"));
        QCOMPARE(run.out, QString());
        QVERIFY(peer.accepted());
        QVERIFY2(QString::fromStdString(peer.received()).startsWith(sent), peer.received().c_str());
        QVERIFY(!QFile::exists(dir.filePath("a.jpg")));
    }
};

QTEST_MAIN(ReachTest)
#include "test_reach.moc"
