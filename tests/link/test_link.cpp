// The push link against a line server on loopback: the hello, the record frames, the line limit, the
// keep-alive set-up, "Create Clients", the test record and tearing down while the link is busy.
#include <QtTest>

#include <sys/resource.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include <QDir>
#include <QProcess>

#include "FakeServer.h"
#include "LinkPeer.h"
#include "link/RevDataThread.h"
#include "link/TcpConnection.h"
#include "link/TestRecord.h"

using namespace linktest;
using vantor::TTcpLink;

namespace {

const std::string kSentinel =
    "{\"action\":201,\"deviceKey\":\"end\",\"personGuid\":\"of\",\"showTime\":\"row\"}\n";

std::string Record(const std::string& deviceKey, const std::string& personGuid, const std::string& showTime) {
    return "{\"action\":201,\"deviceKey\":\"" + deviceKey + "\",\"personGuid\":\"" + personGuid +
           "\",\"showTime\":\"" + showTime + "\"}";
}

// Percent-decodes one form value ('+' is a blank).
QString FormValue(const std::string& body, const QString& name) {
    for (const QString& pair : QString::fromStdString(body).split('&')) {
        const auto eq = pair.indexOf('=');
        if (pair.left(eq) != name) continue;
        QByteArray v = pair.mid(eq + 1).toUtf8().replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(v));
    }
    return "<absent>";
}

// True while a connect to 127.0.0.68:port waits for the server's answer (state SYN-SENT).
bool ConnectWaiting(unsigned short port) {
    QFile f("/proc/net/tcp");
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QString remote = QString("4400007F:%1").arg(port, 4, 16, QChar('0')).toUpper();
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QStringList cols = QString::fromLatin1(line).simplified().split(' ');
        if (cols.size() > 3 && cols[2] == remote && cols[3] == "02") return true;
    }
    return false;
}

// Collects the link's activity events, which arrive on its worker threads.
class TActivityLog {
public:
    vantor::TActivityHook Hook() {
        return [this](const vantor::TActivity& a) {
            std::lock_guard lock(mutex_);
            events_.push_back(a);
        };
    }
    int Size() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(events_.size());
    }
    std::vector<vantor::TActivity> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<vantor::TActivity> events_;
};

}  // namespace

class LinkTest : public QObject {
    Q_OBJECT

    // Connects a window to `peer` and waits for the link to be up and the hello to arrive.
    static void Linked(TTestWindow& w, TLinePeer& peer) {
        w.link->Connect();
        QTRY_VERIFY(w.link->Linked());
        QTRY_COMPARE(peer.received(0), kHello);
    }

private slots:
    void helloOnConnect_data() {
        QTest::addColumn<QString>("appId");
        QTest::addColumn<QString>("deviceKey");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("hex samples") << "0123456789ABCDEF0123456789ABCDEF"
                                     << "FEDCBA9876543210" << QByteArray(kHello.c_str());
        QTest::newRow("non-ASCII goes out as ?")
            << QString::fromUtf8("应用01") << QString::fromUtf8("Dé\"")
            << QByteArray("{\"action\":101,\"appId\":\"??01\",\"data\":[{\"deviceKey\":\"D?\\\"\"}]}\r\n");
    }
    // One hello per connection, byte for byte, before anything else; keep-alive set on the socket.
    void helloOnConnect() {
        QFETCH(QString, appId);
        QFETCH(QString, deviceKey);
        QFETCH(QByteArray, expected);
        TLinePeer peer("127.0.0.60");
        auto settings = SettingsFor("127.0.0.60", peer.port());
        settings.AppId = appId.toStdString();
        settings.DeviceKey = deviceKey.toStdString();
        TTestWindow w(settings);

        w.link->Connect();
        QVERIFY(!w.BitBtn22 && w.BitBtn23);
        QTRY_VERIFY(w.link->Linked());
        QTRY_COMPARE(QByteArray::fromStdString(peer.received(0)), expected);

        const auto keepAlive = w.link->LinkKeepAlive();
        QVERIFY(keepAlive);
        QVERIFY(keepAlive->on);
        QCOMPARE(keepAlive->idleMs, 5000);
        QCOMPARE(keepAlive->intervalMs, 1000);

        // A record proves the reader runs; by then nothing but the hello has been sent.
        peer.send(0, Record("A", "B", "C") + "\n");
        QTRY_COMPARE(w.memo, QStringList{"A B C"});
        QCOMPARE(QByteArray::fromStdString(peer.received(0)), expected);
        QCOMPARE(peer.accepted(), 1);
        QVERIFY(!w.BitBtn22 && w.BitBtn23);
        QVERIFY(w.messages.isEmpty() && w.errors.isEmpty());
    }

    void recordFrames_data() {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<QStringList>("shown");
        const auto one = [](const std::string& s) { return QList<QByteArray>{QByteArray::fromStdString(s)}; };
        const std::string full = Record("A", "B", "C");
        QTest::newRow("full, LF") << one(full + "\n") << QStringList{"A B C"};
        QTest::newRow("full, CR LF") << one(full + "\r\n") << QStringList{"A B C"};
        QTest::newRow("missing personGuid and showTime")
            << one("{\"action\":201,\"deviceKey\":\"A\"}\n") << QStringList{"A  "};
        QTest::newRow("other members ignored") << one("{\"x\":[1,{\"y\":2}],\"action\":201,\"deviceKey\":"
                                                      "\"A\",\"personGuid\":\"B\",\"showTime\":\"C\"}\n")
                                               << QStringList{"A B C"};
        QTest::newRow("action 202") << one("{\"action\":202,\"deviceKey\":\"A\"}\n") << QStringList{};
        QTest::newRow("no action") << one("{\"deviceKey\":\"A\",\"personGuid\":\"B\"}\n") << QStringList{};
        QTest::newRow("not JSON") << one("action 201 A B C\n") << QStringList{};
        QTest::newRow("JSON but no object") << one("[201,\"A\"]\n") << QStringList{};
        QTest::newRow("empty lines") << one("\n\r\n") << QStringList{};
        QTest::newRow("nested too deep")
            << one("{\"action\":201,\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}\n")
            << QStringList{};
        QTest::newRow("Chinese showTime as sent")
            << one(Record("A", "B", "2024年5月6日 星期一") + "\n")
            << QStringList{QString::fromUtf8("A B 2024年5月6日 星期一")};
        QTest::newRow("invalid UTF-8 as U+FFFD") << one(Record("A", "B", "\xB2\xE2\xCA\xD4") + "\n")
                                                 << QStringList{"A B " + QString(4, QChar(0xFFFD))};
        QTest::newRow("two frames in one write")
            << one(Record("1", "2", "3") + "\n" + Record("4", "5", "6") + "\r\n")
            << QStringList{"1 2 3", "4 5 6"};
        QTest::newRow("frame split over writes")
            << QList<QByteArray>{QByteArray::fromStdString(full.substr(0, 20)),
                                 QByteArray::fromStdString(full.substr(20) + "\r"), "\n"}
            << QStringList{"A B C"};
        std::string longest = "{\"action\":201,\"deviceKey\":\"L\"" + std::string(16384, ' ');
        longest.resize(16384 - 1);
        longest += "}";
        QTest::newRow("line of 16384 bytes") << one(longest + "\r\n") << QStringList{"L  "};
    }
    // Each row is followed by a record of its own; the row shows exactly its lines and the link stays up.
    void recordFrames() {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(QStringList, shown);
        TLinePeer peer("127.0.0.61");
        TTestWindow w(SettingsFor("127.0.0.61", peer.port()));
        Linked(w, peer);

        for (const QByteArray& bytes : writes) peer.send(0, bytes.toStdString());
        peer.send(0, kSentinel);
        const QStringList expected = shown + QStringList{"end of row"};
        QTRY_COMPARE(w.memo.size(), expected.size());
        QCOMPARE(w.memo, expected);
        QVERIFY(w.link->Linked());
        QVERIFY(!w.ReconnectPending());
        QCOMPARE(peer.accepted(), 1);
        QVERIFY(!peer.closedByClient(0));
    }

    void overlongLineBreaksLink_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("16385 bytes and LF") << QByteArray(16385, 'x') + "\n";
        QTest::newRow("16385 bytes and CR LF") << QByteArray(16385, 'x') + "\r\n";
        QTest::newRow("no end at all") << QByteArray(40000, 'x');
    }
    // An over-long line counts as a broken link: the reader ends and arms the reconnect timer.
    void overlongLineBreaksLink() {
        QFETCH(QByteArray, bytes);
        TLinePeer peer("127.0.0.62");
        TTestWindow w(SettingsFor("127.0.0.62", peer.port()));
        Linked(w, peer);

        peer.send(0, bytes.toStdString() + kSentinel);
        QTRY_VERIFY(w.ReconnectPending());
        QVERIFY(!w.link->Linked());
        QTRY_COMPARE(w.link->WorkersRunning(), std::size_t(0));
        QVERIFY(w.memo.isEmpty());
        QVERIFY(!w.BitBtn22 && w.BitBtn23);  // the reconnect keeps the linked buttons
    }

    // An observer sees the connect, every frame sent and received, and the break, each with its bytes.
    void activity() {
        TLinePeer peer("127.0.0.110");
        TActivityLog log;  // outlives the link's threads
        TTestWindow w(SettingsFor("127.0.0.110", peer.port()));
        w.link->SetActivityHook(log.Hook());
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        Linked(w, peer);
        const std::string record = Record("A", "B", "C");
        peer.send(0, record + "\r\n{\"action\":7}\n");
        QTRY_COMPARE(w.memo, QStringList{"A B C"});
        QTRY_COMPARE(log.Size(), 4);
        peer.close(0);
        QTRY_VERIFY(w.ReconnectPending());
        QTRY_COMPARE(log.Size(), 5);

        const std::vector<vantor::TActivity> events = log.Events();
        const QString target = "127.0.0.110:" + QString::number(peer.port());
        for (const auto& a : events) {
            QCOMPARE(a.source, QStringLiteral("TCP"));
            QCOMPARE(a.target, target);
            QVERIFY(a.startedMs >= before && a.startedMs <= QDateTime::currentMSecsSinceEpoch());
        }
        // connect, hello, two frames received, break
        QCOMPARE(events[0].outcome, QStringLiteral("成功"));
        QVERIFY(events[0].durationMs >= 0);
        QVERIFY(events[0].request.isEmpty() && events[0].reply.isEmpty());
        QCOMPARE(events[1].outcome, QStringLiteral("成功"));
        QCOMPARE(events[1].request, QByteArray::fromStdString(kHello));
        QVERIFY(events[1].reply.isEmpty());
        QCOMPARE(events[2].reply, QByteArray::fromStdString(record));
        QCOMPARE(events[3].reply, QByteArray("{\"action\":7}"));
        for (int i : {2, 3}) QVERIFY(events[i].request.isEmpty() && events[i].outcome == "成功");
        QCOMPARE(events[4].outcome, QStringLiteral("Connection Closed Gracefully."));
        QVERIFY(events[4].request.isEmpty() && events[4].reply.isEmpty());
    }

    // A connect that fails is one event with the text the error box shows.
    void activityOfAFailedConnect() {
        unsigned short port;
        {
            TLinePeer gone("127.0.0.111");
            port = gone.port();
        }
        TActivityLog log;
        TTestWindow w(SettingsFor("127.0.0.111", port));
        w.link->SetActivityHook(log.Hook());
        w.link->Connect();
        QTRY_COMPARE(w.errors.size(), 1);
        QTRY_COMPARE(w.link->WorkersRunning(), std::size_t(0));
        const std::vector<vantor::TActivity> events = log.Events();
        QCOMPARE(events.size(), size_t(1));
        QCOMPARE(events[0].target, "127.0.0.111:" + QString::number(port));
        QCOMPARE(events[0].outcome, w.errors[0]);
        QVERIFY(events[0].durationMs >= 0);
    }

    void connectRefused() {
        unsigned short port;
        {
            TLinePeer gone("127.0.0.63");
            port = gone.port();
        }
        TTestWindow w(SettingsFor("127.0.0.63", port));
        w.link->Connect();
        QTRY_COMPARE(w.errors.size(), 1);
        QVERIFY(!w.errors[0].isEmpty());
        QVERIFY(w.BitBtn22 && !w.BitBtn23);
        QVERIFY(!w.link->Linked());
        QTRY_COMPARE(w.link->WorkersRunning(), std::size_t(0));
        QVERIFY(!w.ReconnectPending());
        QVERIFY(w.memo.isEmpty() && w.messages.isEmpty());
    }

    void keepAliveFailuresAreShown() {
        QStringList shown;
        const auto show = [&](const std::string& text) { shown << QString::fromStdString(text); };
        vantor::ApplyKeepAlive(-1, show);
        QCOMPARE(shown, (QStringList{"setsockopt KeepAlive Error!", "WSAIoctl KeepAlive Error!"}));

        shown.clear();
        boost::asio::io_context io;
        tcp::socket s(io, tcp::v4());
        vantor::ApplyKeepAlive(s.native_handle(), show);
        QVERIFY(shown.isEmpty());
        boost::asio::socket_base::keep_alive on;
        s.get_option(on);
        QVERIFY(on.value());
    }

    void createClients_data() {
        QTest::addColumn<QString>("edit6");
        QTest::addColumn<int>("clients");
        QTest::addColumn<QString>("error");  // "" none, "*" any text
        QTest::newRow("10") << "10" << 11 << "";
        QTest::newRow("0") << "0" << 1 << "";
        QTest::newRow("+2") << "+2" << 3 << "";
        QTest::newRow("-1") << "-1" << 0 << "";
        QTest::newRow("x") << "x" << 0 << "'x' 不是有效的整数值";
        QTest::newRow("empty") << "" << 0 << "'' 不是有效的整数值";
        QTest::newRow("1.5") << "1.5" << 0 << "'1.5' 不是有效的整数值";
        QTest::newRow("too big") << "99999999999" << 0 << "'99999999999' 不是有效的整数值";
        QTest::newRow("unreachable") << "3" << 0 << "*";
    }
    // Extra clients go to their own fixed target, never to IdTCPClient1's, each with one hello.
    void createClients() {
        QFETCH(QString, edit6);
        QFETCH(int, clients);
        QFETCH(QString, error);
        TLinePeer linkPeer("127.0.0.64");
        TLinePeer extraPeer("127.0.0.65");
        auto settings = SettingsFor("127.0.0.64", linkPeer.port());
        settings.ExtraHost = "127.0.0.65";
        settings.ExtraPort = extraPeer.port();
        if (error == "*") extraPeer.stop();
        TTestWindow w(settings);

        w.link->CreateClients(edit6.toStdString());
        QTRY_COMPARE(w.link->WorkersRunning(), std::size_t(0));
        QTRY_COMPARE(extraPeer.accepted(), clients);
        QCOMPARE(int(w.link->ExtraClients()), clients);
        for (int i = 0; i < clients; ++i) QTRY_COMPARE(extraPeer.received(i), kHello);
        QCOMPARE(linkPeer.accepted(), 0);
        if (error.isEmpty()) {
            QVERIFY(w.errors.isEmpty());
        } else {
            QCOMPARE(w.errors.size(), 1);
            if (error != "*") QCOMPARE(w.errors[0], error);
        }
        // The extra clients stay connected until the window goes, and are not the link.
        QVERIFY(!w.link->Linked());
        QVERIFY(w.memo.isEmpty());
        for (int i = 0; i < clients; ++i) QVERIFY(!extraPeer.closedByClient(i));
    }

    // "Create Clients" costs one descriptor per connection and no thread: with 200 descriptors to spare it
    // gets close to 200 connections, and running out shows the system's own text. The peer runs in a
    // process of its own, so its descriptors do not count.
    void createClientsUpToTheDescriptorLimit() {
        QProcess peer;
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer.start("/usr/bin/python3", {"-c", R"(
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.79", 0)); s.listen(4096)
print(s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])
)"});
        QVERIFY(peer.waitForReadyRead(10000));
        const auto port = static_cast<unsigned short>(peer.readLine().trimmed().toUInt());
        QVERIFY(port > 0);

        auto settings = SettingsFor("127.0.0.79", port);
        settings.ExtraHost = "127.0.0.79";
        settings.ExtraPort = port;
        auto w = std::make_unique<TTestWindow>(settings);
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &old), 0);
        const auto inUse = static_cast<rlim_t>(
            QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
        rlimit tight = old;
        tight.rlim_cur = inUse + 200;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &tight), 0);
        w->link->CreateClients("1000");
        QTRY_COMPARE_WITH_TIMEOUT(w->link->WorkersRunning(), std::size_t(0), 60000);
        const std::size_t made = w->link->ExtraClients();
        const QStringList errors = w->errors;
        w.reset();
        setrlimit(RLIMIT_NOFILE, &old);
        peer.kill();
        peer.waitForFinished();
        QVERIFY2(made >= 180 && made < 200, qPrintable(QString::number(made)));
        // The system's own text for EMFILE ("Too many open files" in English).
        QCOMPARE(errors, QStringList{QString::fromStdString(std::system_category().message(EMFILE))});
    }

    void testRecord_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("reachable");
        QTest::newRow("JSON reply") << 200 << "{\"result\":1}" << true;
        QTest::newRow("reply not JSON") << 200 << "<html>ok</html>" << true;
        QTest::newRow("HTTP 500") << 500 << "{\"result\":0}" << true;
        QTest::newRow("server down") << 200 << "" << false;
    }
    // The sample record goes out as a form; nothing is shown, whatever comes back.
    void testRecord() {
        QFETCH(int, status);
        QFETCH(QString, reply);
        QFETCH(bool, reachable);
        testsupport::FakeServer server("127.0.0.66", 0);
        testsupport::ScriptedReply r = testsupport::JsonReply(reply.toStdString());
        r.status = status;
        server.setDefault(r);
        auto settings = SettingsFor("127.0.0.66", 1);
        settings.RecordUrl = server.url() + "attendance";
        settings.RecordDeviceKey = "D1D1D1D1D1D1D1D1";
        settings.RecordPersonGuid = "P0P0P0P0P0P0P0P0P0P0P0P0P0P0P0P0";
        if (!reachable) server.stop();
        TTestWindow w(settings);

        const QString before = QString::fromStdString(vantor::DefaultDateTimeText());
        w.link->SendTestRecord();
        QTRY_COMPARE(w.link->WorkersRunning(), std::size_t(0));
        const QString after = QString::fromStdString(vantor::DefaultDateTimeText());
        QVERIFY(w.memo.isEmpty() && w.errors.isEmpty() && w.messages.isEmpty());
        if (!reachable) return;

        QCOMPARE(int(server.requestCount()), 1);
        const auto req = server.last();
        QCOMPARE(QString::fromStdString(req.method), QString("POST"));
        QCOMPARE(QString::fromStdString(req.target), QString("/attendance"));
        QCOMPARE(QString::fromStdString(req.version), QString("1.1"));
        QCOMPARE(QString::fromStdString(req.header("Content-Type")),
                 QString("application/x-www-form-urlencoded"));
        QCOMPARE(QString::fromStdString(req.header("User-Agent")),
                 QString("Mozilla/3.0 (compatible; Indy Library)"));
        QVERIFY(
            QString::fromStdString(req.body).startsWith("deviceKey=D1D1D1D1D1D1D1D1&personGuid="
                                                        "P0P0P0P0P0P0P0P0P0P0P0P0P0P0P0P0&showTime="));
        const QString showTime = FormValue(req.body, "showTime");
        QVERIFY2(showTime == before || showTime == after, qPrintable(showTime));
    }

    // The regional form: short date, one blank, long time without a zone name.
    void dateTimeText() {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));  // whatever the machine's locale
        const QLocale locale;
        const QString text = QString::fromStdString(vantor::DefaultDateTimeText());
        // The regional short date (a two-digit year here), a blank, the long time without its zone.
        const QString date = locale.toString(QDate::currentDate(), QLocale::ShortFormat);
        QVERIFY2(text.startsWith(date + " "), qPrintable(text));
        const QTime time = QTime::fromString(text.mid(date.size() + 1), "HH:mm:ss");
        QVERIFY2(time.isValid(), qPrintable(text));
        QVERIFY(qAbs(time.secsTo(QTime::currentTime())) < 5);
        QLocale::setDefault(QLocale::c());
    }

    void teardown_data() {
        QTest::addColumn<bool>("recordPending");
        QTest::newRow("reader blocked in its read") << false;
        QTest::newRow("reader waiting for the GUI") << true;
    }
    // Closing the window stops the reader (stop flag, close) and waits for it without the GUI's help; a
    // record step still queued for the GUI does nothing afterwards.
    void teardown() {
        QFETCH(bool, recordPending);
        TLinePeer peer("127.0.0.67");
        TActivityLog log;  // outlives the link's threads
        auto w = std::make_unique<TTestWindow>(SettingsFor("127.0.0.67", peer.port()));
        w->link->SetActivityHook(log.Hook());
        Linked(*w, peer);
        QCoreApplication::processEvents();
        if (recordPending) {
            const int before = log.Size();
            peer.send(0, Record("A", "B", "C") + "\n");
            // Waits without running GUI steps: the reader has read the record and goes on to wait for the
            // GUI thread to show it.
            for (int i = 0; i < 500 && log.Size() <= before; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            QVERIFY(log.Size() > before);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        QElapsedTimer t;
        t.start();
        w->link.reset();
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(w->memo.isEmpty());
        QCoreApplication::processEvents();  // runs the abandoned step, which must not show anything
        QVERIFY(w->memo.isEmpty());
        QTRY_VERIFY(peer.closedByClient(0));
    }

    void connectInFlight_data() {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("disconnect drops it") << false;
        QTest::newRow("closing the window drops it") << true;
    }
    // A connect that the server leaves hanging is dropped at once, without an error box.
    void connectInFlight() {
        // A listener with a full queue leaves further connects waiting for the system's time-out.
        boost::asio::io_context io;
        tcp::acceptor full(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.68"), 0));
        full.listen(0);
        tcp::socket filler(io);
        filler.connect(full.local_endpoint());

        auto w = std::make_unique<TTestWindow>(SettingsFor("127.0.0.68", full.local_endpoint().port()));
        w->link->Connect();
        QVERIFY(!w->BitBtn22 && w->BitBtn23);
        QTRY_VERIFY(ConnectWaiting(full.local_endpoint().port()));
        QCOMPARE(w->link->WorkersRunning(), std::size_t(1));
        QElapsedTimer t;
        t.start();
        QFETCH(bool, destroy);
        if (destroy) {
            w->link.reset();
        } else {
            w->link->Disconnect();
            QVERIFY(w->BitBtn22 && !w->BitBtn23);
            QTRY_COMPARE_WITH_TIMEOUT(w->link->WorkersRunning(), std::size_t(0), 2000);
            QVERIFY(!w->link->Linked());
        }
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
        QCoreApplication::processEvents();
        QVERIFY(w->errors.isEmpty() && w->memo.isEmpty());
    }
};

QTEST_GUILESS_MAIN(LinkTest)
#include "test_link.moc"
