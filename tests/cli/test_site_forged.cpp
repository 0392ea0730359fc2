// Callbacks posted by someone other than the terminal, to a real `vantorctl listen --site`: raw posts from
// other loopback addresses claim a registered terminal's device key and address. The terminal stays where
// it was added, and a command to the site's terminals (with their password) goes there and nowhere else.
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <boost/asio.hpp>

#include "Ctl.h"
#include "RawPeer.h"
#include "simulator/Simulator.h"

using namespace testsupport;

namespace {

const QString kListen = "127.0.81.1";
const std::string kTerminal = "127.0.81.2";  // a simulated terminal, added to the site
const QString kForger = "127.0.81.3";        // posts with the terminal's key; listens on 8090 too
const QString kSpare = "127.0.81.4";         // added by hand, never called in

QProcessEnvironment Env() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("VANTOR_PASS");
    return env;
}

// A heartbeat posted from `from` (the connection's own address) to the listener; the status line back.
QByteArray PostHeartbeat(const QString& from, quint16 port, const QByteArray& key, const QString& ip) {
    namespace asio = boost::asio;
    const QByteArray body =
        "deviceKey=" + key + "&ip=" + ip.toLatin1() + "&time=1700000000000&personCount=3&faceCount=4";
    const QByteArray request = "POST /heartbeat HTTP/1.1\r\nHost: " + kListen.toLatin1() +
                               "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.open(asio::ip::tcp::v4(), ec);
    if (!ec) socket.bind({asio::ip::make_address(from.toStdString()), 0}, ec);
    if (!ec) socket.connect({asio::ip::make_address(kListen.toStdString()), port}, ec);
    if (!ec) asio::write(socket, asio::buffer(request.constData(), static_cast<size_t>(request.size())), ec);
    if (ec) return QByteArray::fromStdString(ec.message());
    std::string reply;
    asio::read(socket, asio::dynamic_buffer(reply), ec);  // to the end: the listener closes
    return QByteArray::fromStdString(reply.substr(0, reply.find('\r')));
}

QJsonObject Listed(const QString& site, const QString& key, const QString& value) {
    const CtlRun r = Ctl({"--site", site, "site", "list", "--json"}, Env());
    for (const QString& line : r.outLines()) {
        const QJsonObject t = QJsonDocument::fromJson(line.toUtf8()).object();
        if (t[key].toString() == value) return t;
    }
    return {};
}

}  // namespace

class SiteForgedTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;

private slots:
    void forgedHeartbeatsMoveNoTerminal() {
        vantor::sim::TSimOptions options;
        options.address = kTerminal;
        options.count = 1;
        options.heartbeatEverySeconds = 0;
        vantor::sim::TSimulator sim(options);
        std::string error;
        QVERIFY2(sim.Start(error), error.c_str());
        // Where a moved terminal's command would land: nothing may connect here.
        RawPeer forgerPort(kForger.toStdString(), 8090, [](RawPeer::Socket&, int) {});

        const QString site = dir_.filePath("site.sqlite");
        const QString terminal = QString::fromStdString(kTerminal);
        QCOMPARE(Ctl({"--site", site, "site", "add", "gate", terminal, "--tag", "lobby"}, Env()).exitCode, 0);
        QCOMPARE(Ctl({"--site", site, "site", "add", "spare", kSpare, "--tag", "spare"}, Env()).exitCode, 0);

        QProcess listen;
        listen.setProcessEnvironment(Env());
        listen.start(QStringLiteral(VANTORCTL), {"listen", "--bind", kListen, "--port", "0", "--site", site});
        QVERIFY(listen.waitForStarted());
        QString err;
        QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(listen.readAllStandardError())).contains("port "),
                                 10000);
        const quint16 port = QRegularExpression("port (\\d+)").match(err).captured(1).toUShort();

        // The terminal's own heartbeat binds its key; then the forger's, claiming the key and its own
        // address, and a key for the spare terminal's address.
        QCOMPARE(PostHeartbeat(terminal, port, "SN-GATE", terminal), QByteArray("HTTP/1.1 200 OK"));
        QTRY_COMPARE_WITH_TIMEOUT(Listed(site, "name", "gate")["deviceKey"].toString(), QString("SN-GATE"),
                                  10000);
        QCOMPARE(PostHeartbeat(kForger, port, "SN-GATE", kForger), QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(PostHeartbeat(kForger, port, "SN-EVIL", kSpare), QByteArray("HTTP/1.1 200 OK"));
        QTRY_VERIFY_WITH_TIMEOUT(!Listed(site, "deviceKey", "SN-EVIL").isEmpty(), 10000);

        const QJsonObject gate = Listed(site, "name", "gate");
        QCOMPARE(gate["address"].toString(), terminal);
        QCOMPARE(gate["state"].toString(), QString("moved"));
        QCOMPARE(gate["movedHost"].toString(), kForger);
        QCOMPARE(gate["personCount"].toInt(), 3);
        QVERIFY(Listed(site, "name", "spare")["deviceKey"].isNull());
        const QJsonObject evil = Listed(site, "deviceKey", "SN-EVIL");
        QCOMPARE(evil["state"].toString(), QString("unregistered"));
        QCOMPARE(evil["address"].toString(), kForger);
        const CtlRun table = Ctl({"--site", site, "site", "list"}, Env());
        QVERIFY2(
            table.out.contains(terminal + " (回调来自 " + kForger + ")") && table.out.contains("地址变化?"),
            qPrintable(table.out));

        // The password goes to the address the terminal was added with.
        CtlRun r = Ctl({"--site", site, "--pass", QString::fromStdString(options.password), "getDeviceKey",
                        "--targets", "@lobby"},
                       Env());
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains("(gate)") && r.out.contains(" ok"), qPrintable(r.out));
        QCOMPARE(forgerPort.connections(), 0);

        // A person moves it.
        r = Ctl({"--site", site, "site", "edit", "gate", "--address", kForger}, Env());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(Listed(site, "name", "gate")["address"].toString(), kForger);
        QVERIFY(Listed(site, "name", "gate")["movedHost"].isNull());
        QCOMPARE(Ctl({"--site", site, "site", "edit", "nobody", "--tag", "x"}, Env()).exitCode, 1);

        listen.terminate();
        QVERIFY(listen.waitForFinished(30000));
        sim.Stop();
    }
};

QTEST_GUILESS_MAIN(SiteForgedTest)
#include "test_site_forged.moc"
