// What an observer of the client sees: the exact bytes of each exchange in both directions, its outcome
// as the command judged it, and the FTP dialogue of a download.
#include <QDateTime>
#include <QtTest>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "FtpFixture.h"
#include "RawPeer.h"
#include "client/Vantor.h"

using namespace vantor;
using testsupport::FakeServer;
using testsupport::FtpFixture;
using testsupport::JsonReply;
using testsupport::Loopback;
using testsupport::RawPeer;

namespace {

// Rows without an explicit test are judged by `success` in the reply; kResultPost is judged by
// `result`. The refused rows of lanExchange_data() depend on that difference.
const TLanRow kPost{THttpVerb::Post, "setConfig"};
const TLanRow kGet{THttpVerb::Get, "getDeviceKey"};
const TLanRow kResultPost{THttpVerb::Post, "person/create", TMsgMode::Reply, TTest::Result};

// Compared byte for byte and in this order after Host, so a change to the client's headers, or
// only to their order, fails the tests that spell out whole requests.
const QByteArray kAccept = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n";
const QByteArray kAgent = "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

// Content-Length is counted from the body, which lets the client find the end of a reply while the
// connection stays open. keptAliveConnection() depends on that.
QByteArray Reply(const QByteArray& status, const QByteArray& body) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// A terminal that answers each request with the next of `replies` and keeps what it read.
struct ScriptedTerminal {
    // Guards `received` and `replies`: Serve() changes them while handling a connection, and the
    // test reads through requests() meanwhile.
    std::mutex mutex;
    std::vector<QByteArray> received;
    QByteArrayList replies;
    // Declared last on purpose: members are built in order and destroyed in reverse, so the mutex
    // and both lists exist before a connection can reach Serve() and are still there until the
    // peer is gone.
    RawPeer peer;

    // The handler keeps `this`, so the object has to stay where it was built; the mutex member
    // already rules out copying and moving it.
    explicit ScriptedTerminal(QByteArrayList script)
        : replies(std::move(script)),
          peer(Loopback(90), 8090, [this](RawPeer::Socket& s, int) { Serve(s); }) {}

    // Serves one connection until the client closes it, a write fails or the script runs out.
    // Returning is what ends the connection, so a script one reply short makes a terminal that
    // reads a request and then hangs up.
    void Serve(RawPeer::Socket& s) {
        for (;;) {
            const std::string request = peer.ReadRequest(s);
            if (request.empty()) return;
            QByteArray reply;
            {
                // Held only for the bookkeeping and released before the write, so a reply of
                // several megabytes does not block requests().
                std::lock_guard lock(mutex);
                // Recorded before the script is checked, so a request that gets no answer is still
                // counted.
                received.push_back(QByteArray::fromStdString(request));
                if (replies.isEmpty()) return;  // hangs up without answering
                reply = replies.takeFirst();
            }
            if (!RawPeer::Write(s, reply.toStdString())) return;
        }
    }
    // Returns a copy made under the lock, so the caller can go through it while the terminal keeps
    // reading.
    std::vector<QByteArray> requests() {
        std::lock_guard lock(mutex);
        return received;
    }
};

}  // namespace

// The tests set a terminal up with a script, run one client call and then compare three views of
// it: what the terminal read, what the hook was given, and what the command left in `rltMsg`.
// Events are looked at as soon as the call returns, so they must have been delivered by then.
class ActivityTest : public QObject {
    Q_OBJECT
    std::vector<TActivity> events;
    // Appends without a lock, which holds only while the hook runs on the thread that made the
    // call. Clients using it must not outlive the test object, because it captures `this`.
    TActivityHook collect = [this](const TActivity& e) { events.push_back(e); };

private slots:
    // All test functions and data rows share one object, so events left by the previous one would
    // spoil the counts.
    void init() { events.clear(); }

    void lanExchange_data() {
        QTest::addColumn<bool>("get");
        QTest::addColumn<bool>("resultTest");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("outcome");  // "=rltMsg": the failure text the command reports

        QTest::newRow("accepted") << false << false << Reply("200 OK", R"({"success":true})") << "成功";
        QTest::newRow("refused") << true << false << Reply("200 OK", R"({"success":false,"msg":"密码错误"})")
                                 << "失败";
        QTest::newRow("result refused")
            << false << true << Reply("200 OK", R"({"result":0,"msg":"x"})") << "失败";
        // An empty body is an ordinary failure with the short outcome, unlike a body that is
        // present but cannot be parsed, which reports the command's own text.
        QTest::newRow("empty body") << false << false << Reply("200 OK", "") << "失败";
        // For an error status the outcome is the status line itself; the body "oops" plays no part
        // in it but must still appear in the recorded reply.
        QTest::newRow("error status with body")
            << false << false << Reply("500 Internal Server Error", "oops")
            << "HTTP/1.1 500 Internal Server Error";
        QTest::newRow("not json") << true << false << Reply("200 OK", "<html>hi</html>") << "=rltMsg";
        // Two chunks of 6 and 10 (hex a) bytes join into {"success":true}, so the command
        // succeeds. The event has to keep the chunk sizes and line ends as received, not the
        // joined text.
        QTest::newRow("chunked, as it came") << false << false
                                             << QByteArray(
                                                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                    "6\r\n{\"succ\r\na\r\ness\":true}\r\n0\r\n\r\n")
                                             << "成功";
    }
    // Runs one exchange per row and checks the outcome, the naming, the timing and the bytes both
    // ways. No caption is set here, so the source is the path with a leading slash.
    void lanExchange() {
        QFETCH(bool, get);
        QFETCH(bool, resultTest);
        QFETCH(QByteArray, reply);
        QFETCH(QString, outcome);
        ScriptedTerminal terminal({reply});
        TVantor v;
        v.Offline_initialize(Loopback(90), "12345678");
        v.OnActivity = collect;

        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const TLanRow& row = get ? kGet : resultTest ? kResultPost : kPost;
        // The value is chosen for its escaping: 中 becomes %E4%B8%AD and '&' becomes %26 in both
        // forms, while the space becomes %20 in a GET address and '+' in a POST body.
        v.LanExchange(row, {{"name", "中 &"}});
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        QCOMPARE(events.size(), size_t(1));
        const TActivity& e = events[0];
        // The marker "=rltMsg" stands for a text known only after the call, so it is swapped here
        // for what the command reported. The next check pins how that text begins.
        QCOMPARE(e.outcome, outcome == "=rltMsg" ? QString::fromStdString(v.rltMsg) : outcome);
        if (outcome == "=rltMsg") QVERIFY(e.outcome.startsWith("返回内容不是有效的JSON"));
        QCOMPARE(e.source, '/' + QString::fromUtf8(row.path.data(), row.path.size()));
        QCOMPARE(e.target, QString("127.0.0.90:8090"));
        QVERIFY(e.startedMs >= before && e.startedMs <= after);
        // The length cannot exceed the time measured around the call, which catches a duration in
        // the wrong unit or one counted from an earlier start.
        QVERIFY(e.durationMs >= 0 && e.durationMs <= after - before);

        const QByteArray host = "Host: 127.0.0.90:8090\r\n";
        const QByteArray form = "pass=12345678&name=%E4%B8%AD+%26";
        // The password always comes first, ahead of the caller's fields. For POST the length
        // counts the escaped form, here 32 bytes, not the original characters.
        const QByteArray expected =
            get ? "GET /getDeviceKey?pass=12345678&name=%E4%B8%AD%20%26 HTTP/1.1\r\n" + host + kAgent +
                      kAccept + "\r\n"
                : "POST /" + QByteArray(row.path.data(), row.path.size()) + " HTTP/1.1\r\n" + host + kAgent +
                      kAccept + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                      QByteArray::number(form.size()) + "\r\n\r\n" + form;
        // The terminal's copy and the event's copy are held against the same expected bytes, so
        // the event is shown to match what really went over the wire.
        QCOMPARE(terminal.requests(), std::vector<QByteArray>{expected});
        QCOMPARE(e.request, expected);
        QCOMPARE(e.reply, reply);
    }

    // A client that reports starts gives each exchange an event in flight, before anything is sent, and
    // one at the end with the same id; a refusal before sending has no start.
    void startsReported() {
        ScriptedTerminal terminal({Reply("200 OK", R"({"success":true})")});  // the second gets no answer
        TVantor v;
        v.Offline_initialize(Loopback(90), "p");
        v.ReportStarts = true;
        v.ActivityCaption = "设置";
        // Filled inside the hook, when the start is reported. The expected {0, 1} means the first
        // request was still unread at its own start, and only the first had been read at the
        // second's.
        std::vector<size_t> sentAtStart;  // requests the terminal had read when each start was reported
        v.OnActivity = [&](const TActivity& e) {
            if (e.inFlight) sentAtStart.push_back(terminal.requests().size());
            events.push_back(e);
        };
        QVERIFY(v.LanExchange(kPost, {{"n", "1"}}));
        QVERIFY(!v.LanExchange(kPost, {{"n", "2"}}));
        // Never given an address, so the command is refused before sending. With ReportStarts on
        // it must still give one final event and no start.
        TVantor unbound;
        unbound.ReportStarts = true;
        unbound.OnActivity = collect;
        QVERIFY(!unbound.LanExchange(kPost, {}));

        // Two exchanges with a start and an end each make four, and the refusal makes the fifth.
        QCOMPARE(events.size(), size_t(5));
        QCOMPARE(sentAtStart, (std::vector<size_t>{0, 1}));
        // Starts sit at 0 and 2, each followed directly by its end, so the pairs are (0, 1) and
        // (2, 3).
        for (size_t i : {0, 2}) {
            const TActivity& start = events[i];
            const TActivity& end = events[i + 1];
            QVERIFY(start.inFlight);
            QVERIFY(!end.inFlight);
            QVERIFY(start.id != 0);
            QCOMPARE(end.id, start.id);
            QCOMPARE(start.outcome, QString("进行中"));
            QCOMPARE(start.source, QString("设置"));
            QCOMPARE(start.target, QString("127.0.0.90:8090"));
            // -1 means there is no duration: the exchange is still running here, and in
            // transportFailure() the same value marks one that never began. A measured time is 0
            // or more.
            QCOMPARE(start.durationMs, qint64(-1));
            QVERIFY(start.request.isEmpty() && start.reply.isEmpty());
            QVERIFY(!end.request.isEmpty());
        }
        QVERIFY(events[2].id != events[0].id);
        QCOMPARE(events[1].outcome, QString("成功"));
        // The second request was read but not answered; its outcome is the command's own failure
        // text, so only success is ruled out.
        QVERIFY(events[3].outcome != QString("成功"));
        QVERIFY(!events[4].inFlight);
        // Id 0 is kept for events that have no start to be matched with, which is why a start must
        // never carry it.
        QCOMPARE(events[4].id, quint64(0));
    }

    // Events of one kept-alive connection do not run into each other, and a request the terminal took
    // and then dropped shows once.
    void keptAliveConnection() {
        const QByteArray ok = Reply("200 OK", R"({"success":true})");
        // Two replies for three requests: the terminal reads the third and hangs up.
        ScriptedTerminal terminal({ok, ok});
        TVantor v;
        v.Offline_initialize(Loopback(90), "p");
        v.OnActivity = collect;
        QVERIFY(v.LanExchange(kPost, {{"n", "1"}}));
        QVERIFY(v.LanExchange(kPost, {{"n", "2"}}));
        QVERIFY(!v.LanExchange(kPost, {{"n", "3"}}));
        // One connection in all shows that the first two exchanges reused it and that the client
        // did not open another to repeat the third request.
        QCOMPARE(terminal.peer.connections(), 1);

        const auto requests = terminal.requests();
        QCOMPARE(requests.size(), size_t(3));
        QCOMPARE(events.size(), size_t(3));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(events[i].request, requests[i]);
            // Each request ends in its own number, n=1 to n=3, so bytes of a neighbouring exchange
            // on the same connection would be noticed at either end.
            QVERIFY(events[i].request.endsWith("pass=p&n=" + QByteArray::number(i + 1)));
        }
        QCOMPARE(events[1].reply, ok);
        QCOMPARE(events[2].outcome, QString::fromStdString(v.rltMsg));
        QVERIFY2(events[2].outcome.contains("not sent again"), v.rltMsg.c_str());
        // Must be empty rather than still hold the reply of the exchange before it.
        QCOMPARE(events[2].reply, QByteArray());
    }

    // Sets two failures side by side. A connection that fails has a target, a measured time and
    // the request that would have gone; a command refused earlier has none of these.
    void transportFailure() {
        // Nobody listens on 127.0.0.91.
        TVantor v;
        // Relies on nothing else on the machine listening on port 8090 of this address.
        v.Offline_initialize(Loopback(91), "p");
        v.OnActivity = collect;
        QVERIFY(!v.Offline_openDoor());
        QCOMPARE(events.size(), size_t(1));
        QCOMPARE(events[0].outcome, QString::fromStdString(v.rltMsg));
        // The first letter is left out so that both "Connect" and "connect" match.
        QVERIFY2(events[0].outcome.contains("onnect"), v.rltMsg.c_str());
        QCOMPARE(events[0].target, QString("127.0.0.91:8090"));
        QVERIFY(events[0].durationMs >= 0);
        // What was to be sent shows, byte for byte as it would have gone (see lanExchange for the wire).
        QCOMPARE(events[0].request, "POST /device/openDoorControl HTTP/1.1\r\nHost: 127.0.0.91:8090\r\n" +
                                        kAgent + kAccept +
                                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 6"
                                        "\r\n\r\npass=p");
        QVERIFY(events[0].reply.isEmpty());

        // Refused before anything was sent: no time, no bytes, the text the command gives.
        events.clear();
        TVantor unbound;
        unbound.OnActivity = collect;
        QVERIFY(!unbound.LanExchange(kPost, {}));
        QCOMPARE(events.size(), size_t(1));
        QCOMPARE(events[0].durationMs, qint64(-1));
        QCOMPARE(events[0].outcome, QString::fromStdString(unbound.rltMsg));
        // The source still names the command although there was nowhere to send it; only the
        // target and the bytes are empty.
        QCOMPARE(events[0].source, QString("/setConfig"));
        QVERIFY(events[0].target.isEmpty() && events[0].request.isEmpty());
    }

    // Where an exchange went, as the event names it; nobody listens at any of these.
    void sourceAndTarget_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        // The address gives no port, so the scheme's 80 is filled in; the query and the fragment
        // are left out of the source.
        QTest::newRow("scheme's port") << "http://127.0.0.91/a/b?x=1#f"
                                       << "/a/b"
                                       << "127.0.0.91:80";
        // The query follows the port directly, so the source falls back to "/". The slash inside
        // the query must not be taken for the start of a path.
        QTest::newRow("no path") << "http://127.0.0.91:9?x=/y"
                                 << "/"
                                 << "127.0.0.91:9";
        // The brackets stay in the target; without them the port could not be told from the last
        // group of the address.
        QTest::newRow("IPv6") << "http://[::1]:9/p"
                              << "/p"
                              << "[::1]:9";
        // The user name and password in the address are dropped and do not appear in the event's
        // target.
        QTest::newRow("user") << "http://u:p@127.0.0.91:9/p"
                              << "/p"
                              << "127.0.0.91:9";
        // Without a scheme and host nothing can be started: source and target stay empty and
        // `started` stays false.
        QTest::newRow("no host") << "person/create"
                                 << ""
                                 << "";
    }
    void sourceAndTarget() {
        QFETCH(QString, url);
        QFETCH(QString, source);
        QFETCH(QString, target);
        // Uses the HTTP client directly, one level below TVantor, because commands build their own
        // addresses and could not produce these.
        THttpClient client;
        TExchangeRecord record;
        std::string reply, error;
        QVERIFY(!client.Request(THttpVerb::Get, url.toStdString(), {}, reply, error, &record));
        QCOMPARE(record.path, source);
        QCOMPARE(record.target, target);
        // `started` tells whether there was somewhere to connect to, not whether it worked: the
        // connection fails in the other rows too, yet they count as started.
        QCOMPARE(record.started, !target.isEmpty());
    }

    // A large reply is kept up to the bound, followed by its full size; so is a large request.
    void boundedCopies_data() {
        QTest::addColumn<long long>("maxReply");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("delivered") << 64LL << QString("成功");
        QTest::newRow("refused as too large") << 1LL << QString("Reply refused: larger than 1 MB.");
    }
    void boundedCopies() {
        QFETCH(long long, maxReply);
        QFETCH(QString, outcome);
        // 3 << 20 is 3,145,728 bytes, three times the 1 << 20 (1,048,576) that an event keeps of
        // either direction.
        const QByteArray data(3 << 20, 'x');
        const QByteArray reply = Reply("200 OK", "{\"success\":true,\"data\":\"" + data + "\"}");
        ScriptedTerminal terminal({reply});
        TVantor v;
        v.Offline_initialize(Loopback(90), "p");
        // The row gives megabytes and the shift turns them into bytes: 64 becomes 67,108,864. This
        // limit decides whether the reply is accepted; the bound on the event's copy is separate
        // and the same in both rows.
        v.IdHTTP->MaxReplyBytes = maxReply << 20;
        v.OnActivity = collect;
        // Two megabytes of a letter that needs no escaping, so the request passes the bound as
        // well and its size stays predictable.
        const std::string picture(2 << 20, 'A');
        v.LanExchange(kPost, {{"img", picture}});

        QCOMPARE(events.size(), size_t(1));
        const TActivity& e = events[0];
        QCOMPARE(e.outcome, outcome);
        const QByteArray sent = terminal.requests().at(0);
        // The number after the cut is the size of the whole request, counted from what the
        // terminal read, not the size of the part kept.
        QCOMPARE(e.request, sent.left(1 << 20) + "…(" + QByteArray::number(sent.size()) + " bytes)");
        // The data alone is 3 MB and the JSON and headers come on top, so only a limit above 3
        // lets the whole reply through.
        if (maxReply > 3) {
            QCOMPARE(e.reply, reply.left(1 << 20) + "…(" + QByteArray::number(reply.size()) + " bytes)");
        } else {
            // Refused on its announced length, or part-way: what came is kept, the status line first.
            const qsizetype mark = e.reply.lastIndexOf("…(");
            // How much arrives before the refusal is not fixed, so the copy may or may not have
            // been cut. The size note is taken off if present, and what remains must be an exact
            // beginning of the reply.
            const QByteArray kept = mark < 0 ? e.reply : e.reply.left(mark);
            QVERIFY2(kept.size() <= 1 << 20 && kept.startsWith("HTTP/1.1 200 OK\r\n"),
                     kept.left(200).constData());
            QVERIFY(reply.startsWith(kept));
        }
    }

    // The cloud half reports through the same hook, judged by `result`.
    void cloudExchange_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("accepted") << QByteArray(R"({"result":1,"msg":"ok"})") << "成功";
        QTest::newRow("refused") << QByteArray(R"({"result":0,"msg":"no"})") << "失败";
    }
    void cloudExchange() {
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        // Port 0 leaves the choice of a free port to the system; auth.url() and auth.port() give
        // the one that was picked.
        FakeServer auth(Loopback(93), 0);
        auth.push(JsonReply(body.toStdString()));
        TVantor v;
        v.AuthUrlRoot = auth.url();
        v.OnActivity = collect;
        v.deviceauth("DK 1");
        QCOMPARE(events.size(), size_t(1));
        QCOMPARE(events[0].outcome, outcome);
        QCOMPARE(events[0].source, QString("/deviceauth"));
        QCOMPARE(events[0].target, QString::fromStdString(Loopback(93) + ":" + std::to_string(auth.port())));
        // The device key travels in the address, so its space appears as %20.
        QVERIFY(events[0].request.startsWith("GET /deviceauth?deviceKey=DK%201 HTTP/1.1\r\n"));
        QVERIFY(events[0].reply.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(events[0].reply.endsWith(body));
    }

    // Events are named after the operation that runs (the window's button) and kept apart by kind: a
    // download stays "FTP", and so does its kind, whatever the caption.
    void captionNamesEvents() {
        // The reply refuses the command, which shows that the caption names the event whatever the
        // outcome. Three separate clients follow, each with a caption of its own.
        ScriptedTerminal terminal({Reply("200 OK", R"({"success":false})")});
        FtpFixture ftp(Loopback(92));
        TVantor v;
        v.Offline_initialize(Loopback(90), "p");
        v.OnActivity = collect;
        v.ActivityCaption = QStringLiteral("设置参数");
        QVERIFY(!v.LanExchange(kPost, {}));
        TVantor unbound;
        unbound.OnActivity = collect;
        unbound.ActivityCaption = QStringLiteral("远程开门");
        QVERIFY(!unbound.Offline_openDoor());
        TVantor download;
        download.Offline_initialize(Loopback(92), "p");
        download.OnActivity = collect;
        download.ActivityCaption = QStringLiteral("下载");
        QTemporaryDir work;
        // The fixture was given no such file, so the download fails and still has to report its
        // one event.
        QVERIFY(
            !download.Offline_DownloadImg(ftp.url("none.jpg"), "none.jpg", work.filePath("n").toStdString()));

        QCOMPARE(events.size(), size_t(3));
        QCOMPARE(events[0].source, QString("设置参数"));
        QCOMPARE(events[0].outcome, QString("失败"));
        QCOMPARE(events[0].kind, TActivityKind::Exchange);
        QCOMPARE(events[1].source, QString("远程开门"));
        QCOMPARE(events[1].kind, TActivityKind::Exchange);
        QCOMPARE(events[2].source, QString("FTP"));
        QCOMPARE(events[2].kind, TActivityKind::Ftp);
    }

    // A download is one event: the control connection's dialogue, never the picture.
    void ftpDownload() {
        FtpFixture ftp(Loopback(92));
        // 13,000 bytes of a recognisable text, so that any part of the picture leaking into the
        // recorded dialogue can be searched for.
        const QByteArray picture = QByteArray("PICTURE-BYTES").repeated(1000);
        ftp.addFile("record/day/a.jpg", picture);
        QTemporaryDir work;
        TVantor v;
        v.Offline_initialize(Loopback(92), "p");
        v.OnActivity = collect;
        QVERIFY2(
            v.Offline_DownloadImg(ftp.url("record/day/a.jpg"), "a.jpg", work.filePath("a.jpg").toStdString()),
            v.rltMsg.c_str());
        QVERIFY(!v.Offline_DownloadImg(ftp.url("record/day/none.jpg"), "none.jpg",
                                       work.filePath("b.jpg").toStdString()));
        // The client may return before the fixture has logged its last command. Both QUITs must be
        // in before the list is read, or the second dialogue would be compared incomplete.
        QVERIFY(ftp.waitForCommand("QUIT", 2));

        QCOMPARE(events.size(), size_t(2));
        const QStringList commands = ftp.commands();
        // The fixture keeps one list for both downloads. Everything up to and including the first
        // QUIT belongs to the first, the rest to the second: with QUIT at index 5, commands 0 to 5
        // go to sent[0] and 6 onwards to sent[1].
        const qsizetype firstQuit = commands.indexOf("QUIT");
        QByteArrayList sent[2];
        for (qsizetype i = 0; i < commands.size(); ++i) sent[i > firstQuit] << commands[i].toUtf8();
        for (int i = 0; i < 2; ++i) {
            const TActivity& e = events[i];
            QCOMPARE(e.source, QString("FTP"));
            QCOMPARE(e.target, QString("127.0.0.92:8010"));
            QVERIFY(e.durationMs >= 0);
            // The event's request side is every command in order, each ended by CRLF, including
            // the last.
            QCOMPARE(e.request, sent[i].join("\r\n") + "\r\n");
            // The reply side runs from the server's greeting (220) to its goodbye (221), so the
            // dialogue is recorded whole even when the file was not found.
            QVERIFY(e.reply.startsWith("220"));
            QVERIFY2(e.reply.endsWith("\r\n") && e.reply.contains("\r\n221 "), e.reply.constData());
            // The picture travels on the data connection, which must stay out of the event.
            QVERIFY(!e.reply.contains("PICTURE-BYTES"));
        }
        QCOMPARE(events[0].outcome, QString("成功"));
        QVERIFY(events[0].request.contains("\r\nRETR a.jpg\r\n"));
        // 226 closes a completed transfer; the missing file below gets 550 instead, on an
        // otherwise normal dialogue.
        QVERIFY(events[0].reply.contains("\r\n226 "));
        QCOMPARE(events[1].outcome, QString::fromStdString(v.rltMsg));
        QVERIFY(events[1].reply.contains("\r\n550 "));

        // Refused before connecting: no time, no dialogue.
        events.clear();
        // A line break in the name would end the FTP command early and make "DELE x" a second one,
        // so the name is turned down before any connection is made.
        QVERIFY(!v.Offline_DownloadImg(ftp.url("x"), "bad\r\nDELE x", work.filePath("c.jpg").toStdString()));
        QCOMPARE(events.size(), size_t(1));
        QCOMPARE(events[0].durationMs, qint64(-1));
        QCOMPARE(events[0].outcome, QString::fromStdString(v.rltMsg));
        QVERIFY(events[0].request.isEmpty() && events[0].reply.isEmpty());
    }
};

QTEST_GUILESS_MAIN(ActivityTest)
#include "test_activity.moc"
