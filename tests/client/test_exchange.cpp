// The common LAN exchange against the fake terminal: each variation point and each failure row.
#include <QtTest>

#include <thread>

#include "FakeServer.h"
#include "RawPeer.h"
#include "client/Vantor.h"
#include "core/JsonText.h"

using namespace vantor;
using testsupport::FakeServer;
using testsupport::JsonReply;
using testsupport::Loopback;
using testsupport::RawPeer;
using testsupport::ScriptedReply;

namespace {
const std::string kOk =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16\r\n\r\n{\"success\":true}";
}  // namespace

namespace {
// Only verb and path are given; the rest keeps its defaults. Tests that need another test, message
// mode or output order change a copy.
const TLanRow kPost{THttpVerb::Post, "setConfig"};
const TLanRow kGet{THttpVerb::Get, "getDeviceKey"};
}  // namespace

// init() and cleanup() run around each test function and each data row, so no connection, cookie
// or recorded request carries over from one run to the next.
class ExchangeTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeServer> fake;
    // Declared after the server, so the client is also destroyed first if cleanup() did not run.
    std::unique_ptr<TVantor> v;

private slots:
    // The server must listen before the client's first exchange. The password set here is the
    // pass=12345678 that later tests expect at the start of each form body.
    void init() {
        fake = std::make_unique<FakeServer>(Loopback(2), 8090);
        v = std::make_unique<TVantor>();
        v->Offline_initialize(Loopback(2), "12345678");
    }
    void cleanup() {
        v.reset();
        fake.reset();
    }

    void construction() {
        TVantor c;
        QCOMPARE(c.versionNo, std::string("v1"));
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        QVERIFY(c.UrlRoot.rfind("http://", 0) == 0 && c.UrlRoot.find(":8006/") != std::string::npos);
        QVERIFY(c.tokenCode.empty() && c.appId.empty() && c.rltMsg.empty() && c.OfflineUrl.empty());
        QCOMPARE(c.IdHTTP->ConnectTimeout, 5000);
        QCOMPARE(c.IdHTTP->ReadTimeout, 30000);
        // Only the stored values are checked; no exchange is run against this address.
        c.Offline_initialize("192.168.1.185", "pw");
        QCOMPARE(c.OfflineUrl, std::string("http://192.168.1.185:8090/"));
        QCOMPARE(c.OfflineDeviceIP, std::string("192.168.1.185"));
        QCOMPARE(c.OfflinePass, std::string("pw"));
    }

    void postFormOnTheWire() {
        fake->push(JsonReply(R"({"success": true, "msg": "ok", "data": "x"})"));
        std::string out = "untouched";
        // The values are picked for form encoding: a space becomes "+", so a literal "+" must
        // become %2B, and "&" and "=" must not split the pair. The "empty" parameter has no value
        // and is left out of the body.
        QVERIFY(v->LanExchange(kPost, {{"a", "1 & 2=3+4"}, {"empty", ""}, {"b", "中"}},
                               {{TOutMode::Data, &out}}));
        const auto req = fake->last();
        QCOMPARE(QString::fromStdString(req.method), QString("POST"));
        QCOMPARE(QString::fromStdString(req.target), QString("/setConfig"));
        QCOMPARE(QString::fromStdString(req.version), QString("1.1"));
        // The password comes first, then the parameters in the caller's order, with UTF-8 bytes
        // percent-encoded.
        QCOMPARE(QByteArray::fromStdString(req.body),
                 QByteArray("pass=12345678&a=1+%26+2%3D3%2B4&b=%E4%B8%AD"));
        QCOMPARE(QString::fromStdString(req.header("Content-Type")),
                 QString("application/x-www-form-urlencoded"));
        QCOMPARE(QString::fromStdString(req.header("Accept")),
                 QString("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"));
        QCOMPARE(QString::fromStdString(req.header("User-Agent")),
                 QString("Mozilla/3.0 (compatible; Indy Library)"));
        QVERIFY(!req.hasHeader("Expect") && !req.hasHeader("Range"));
        // rltMsg is the parsed reply written out again, compact and with sorted keys, while
        // Response further down keeps the body exactly as received, blanks and order included.
        QCOMPARE(QString::fromStdString(v->rltMsg), QString(R"({"data":"x","msg":"ok","success":true})"));
        QCOMPARE(out, std::string("x"));
        QCOMPARE(v->Response, std::string(R"({"success": true, "msg": "ok", "data": "x"})"));
    }

    // The query string follows other rules than the form body: a space becomes %20 instead of "+",
    // and a parameter without a value stays as "empty=".
    void getQueryOnTheWire() {
        // Set after Offline_initialize, so the exchange must read the password when it builds the
        // request. Nothing is queued here, and the fake's own default reply passes as a success.
        v->OfflinePass = "p&w d";
        QVERIFY(v->LanExchange(kGet, {{"id", "a=b&c"}, {"empty", ""}, {"name", "中 ~"}}));
        const auto req = fake->last();
        QCOMPARE(QString::fromStdString(req.method), QString("GET"));
        QCOMPARE(QString::fromStdString(req.target),
                 QString("/getDeviceKey?pass=p%26w%20d&id=a%3Db%26c&empty=&name=%E4%B8%AD%20~"));
        QVERIFY(req.body.empty());
    }

    // Without a password a form body drops the pass field altogether, leaving "a=1" or an empty
    // body, whereas a query string keeps "pass=" with no value.
    void emptyPassword() {
        v->Offline_initialize(Loopback(2), "");
        QVERIFY(v->LanExchange(kPost, {{"a", "1"}}));
        QCOMPARE(QByteArray::fromStdString(fake->last().body), QByteArray("a=1"));
        QVERIFY(v->LanExchange(kPost, {}));
        QCOMPARE(QByteArray::fromStdString(fake->last().body), QByteArray(""));
        QVERIFY(v->LanExchange(kGet, {}));
        QCOMPARE(QString::fromStdString(fake->last().target), QString("/getDeviceKey?pass="));
        QVERIFY(v->LanExchange(kGet, {{"k", "v"}}));
        QCOMPARE(QString::fromStdString(fake->last().target), QString("/getDeviceKey?pass=&k=v"));
    }

    void tests_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("resultTest");
        QTest::addColumn<bool>("expected");
        QTest::newRow("success true") << QByteArray(R"({"success":true})") << false << true;
        // Pins down that the text "false" passes the success test, while the number 0 in the next
        // row fails it.
        QTest::newRow("success string false") << QByteArray(R"({"success":"false"})") << false << true;
        QTest::newRow("success 0") << QByteArray(R"({"success":0})") << false << false;
        QTest::newRow("success missing") << QByteArray(R"({"result":1})") << false << false;
        QTest::newRow("success on an array") << QByteArray("[1]") << false << false;
        QTest::newRow("result 1") << QByteArray(R"({"result":1})") << true << true;
        // The result test accepts the number 1, the text "1" and true, but not 2.
        QTest::newRow("result string 1") << QByteArray(R"({"result":"1"})") << true << true;
        QTest::newRow("result true") << QByteArray(R"({"result":true})") << true << true;
        QTest::newRow("result 2") << QByteArray(R"({"result":2})") << true << false;
        // With the result test chosen, a true `success` does not make up for result 0.
        QTest::newRow("result 0 with success")
            << QByteArray(R"({"success":true,"result":0})") << true << false;
    }
    void tests() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, resultTest);
        QFETCH(bool, expected);
        fake->push(JsonReply(reply.toStdString()));
        std::string out = "untouched";
        TLanRow row = kPost;
        row.test = resultTest ? TTest::Result : TTest::Success;
        QCOMPARE(v->LanExchange(row, {}, {{TOutMode::Reply, &out}}), expected);
        // On a pass the Reply output equals rltMsg; on a failure the caller's variable keeps its
        // old value.
        QCOMPARE(out, expected ? v->rltMsg : std::string("untouched"));
        // The reply text is kept on failure too, so the caller can still see what the terminal
        // answered.
        QVERIFY(!v->rltMsg.empty());
    }

    void msgModeAndOutModes() {
        TLanRow msgRow = kPost;
        // In this mode rltMsg receives just the msg member instead of the whole reply.
        msgRow.msgMode = TMsgMode::Msg;
        fake->push(JsonReply(R"({"success":false,"msg":"人员不存在"})"));
        QVERIFY(!v->LanExchange(msgRow, {}));
        QCOMPARE(QString::fromStdString(v->rltMsg), QString("人员不存在"));
        fake->push(JsonReply(R"({"success":true})"));
        QVERIFY(v->LanExchange(msgRow, {}));
        // A reply without msg clears rltMsg, so the text of the failed exchange before it does not
        // linger.
        QCOMPARE(v->rltMsg, std::string());

        // Here `data` is a string that itself contains JSON, with blanks and with name before id,
        // so the three output modes give different results from one reply.
        fake->push(
            JsonReply("{\"success\":true,\"data\":\"{\\\"name\\\": \\\"a\\\", \\\"id\\\": \\\"P1\\\"}\"}"));
        std::string reread, id, data;
        // DataReread parses the inner text and writes it compact and sorted, DataId takes its id
        // member, and Data hands out the string exactly as sent.
        QVERIFY(v->LanExchange(
            kPost, {}, {{TOutMode::DataReread, &reread}, {TOutMode::DataId, &id}, {TOutMode::Data, &data}}));
        QCOMPARE(QString::fromStdString(reread), QString(R"({"id":"P1","name":"a"})"));
        QCOMPARE(id, std::string("P1"));
        QCOMPARE(QString::fromStdString(data), QString(R"({"name": "a", "id": "P1"})"));

        // An object as data reads as its compact text; data that does not parse leaves the re-read untouched.
        fake->push(JsonReply(R"({"success":true,"data":{"b":1,"a":2}})"));
        QVERIFY(v->LanExchange(kPost, {}, {{TOutMode::Data, &data}}));
        QCOMPARE(QString::fromStdString(data), QString(R"({"a":2,"b":1})"));
        // Data sent as JSON itself re-reads to the same text as data sent as JSON text.
        fake->push(JsonReply(R"({"success":true,"data":{"name":"a","id":"P2","t":[1,2.5,null]}})"));
        QVERIFY(v->LanExchange(kPost, {}, {{TOutMode::DataReread, &reread}, {TOutMode::DataId, &id}}));
        QCOMPARE(QString::fromStdString(reread), QString(R"({"id":"P2","name":"a","t":[1,2.5,null]})"));
        QCOMPARE(id, std::string("P2"));
        fake->push(JsonReply(R"({"success":true,"data":7})"));
        // A number re-reads as "7" but has no id, so the id output is overwritten with empty text
        // and does not keep "P2".
        QVERIFY(v->LanExchange(kPost, {}, {{TOutMode::DataReread, &reread}, {TOutMode::DataId, &id}}));
        QCOMPARE(reread, std::string("7"));
        QCOMPARE(id, std::string());
        fake->push(JsonReply(R"({"success":true,"data":"not json"})"));
        // Reset first, because the variable still holds "7" and an untouched output could not be
        // recognised.
        reread = "kept";
        QVERIFY(v->LanExchange(kPost, {}, {{TOutMode::DataReread, &reread}}));
        QCOMPARE(reread, std::string("kept"));
    }

    // With this flag the outputs are filled before the success test, so a refused exchange still
    // hands out the reply. Without it, tests() shows that they stay untouched.
    void outBeforeTest() {
        TLanRow row = kPost;
        row.outBeforeTest = true;
        fake->push(JsonReply(R"({"success":false,"msg":"no"})"));
        std::string out = "untouched";
        QVERIFY(!v->LanExchange(row, {}, {{TOutMode::Reply, &out}}));
        QCOMPARE(QString::fromStdString(out), QString(R"({"msg":"no","success":false})"));
    }

    void failures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("msgStart");
        QTest::addColumn<bool>("closes");
        // An empty body fails without any message, and it is the one row here that leaves the
        // connection open.
        QTest::newRow("empty body") << 200 << QByteArray() << QString() << false;
        QTest::newRow("not json") << 200 << QByteArray("<html>hi</html>") << QString("返回内容不是有效的JSON")
                                  << true;
        // The body alone would pass the success test, so this row shows that the HTTP status
        // decides first.
        QTest::newRow("404") << 404 << QByteArray(R"({"success":true})") << QString("HTTP/1.1 404 Not Found")
                             << true;
        QTest::newRow("500") << 500 << QByteArray("oops") << QString("HTTP/1.1 500 Internal Server Error")
                             << true;
        // 100000 opening brackets must end as an ordinary JSON failure; a parser that recursed
        // once per level could run out of stack.
        QTest::newRow("deep nesting")
            << 200 << QByteArray(100000, '[') << QString("返回内容不是有效的JSON") << true;
    }
    void failures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, msgStart);
        QFETCH(bool, closes);
        // One good exchange opens the connection that the failure must close (or keep).
        QVERIFY(v->LanExchange(kPost, {}));
        ScriptedReply r = JsonReply(body.toStdString());
        r.status = status;
        fake->push(r);
        std::string out = "untouched";
        QVERIFY(!v->LanExchange(kPost, {}, {{TOutMode::Reply, &out}}));
        QCOMPARE(out, std::string("untouched"));
        // An empty msgStart means that rltMsg must be exactly empty. Using startsWith for it would
        // accept any message.
        if (msgStart.isEmpty())
            QCOMPARE(v->rltMsg, std::string());
        else
            QVERIFY2(QString::fromStdString(v->rltMsg).startsWith(msgStart), v->rltMsg.c_str());
        // The third exchange makes the connection's fate visible: it travels on the first
        // connection if that was kept and on another one if it was closed.
        QVERIFY(v->LanExchange(kPost, {}));
        const auto reqs = fake->requests();
        QCOMPARE(reqs.size(), size_t(3));
        // Requests 0, 1 and 2 are the good, the failing and the following exchange, so comparing 2
        // with 0 tells whether the failure closed the connection.
        QCOMPARE(reqs[2].connection != reqs[0].connection, closes);
    }

    void keepAliveAndCookies() {
        ScriptedReply withCookie = JsonReply(R"({"success":true})");
        withCookie.headers = {{"Set-Cookie", "sid=abc; Path=/"}};
        fake->push(withCookie);
        // The first pass takes the queued reply with the cookie; the later ones get the fake's
        // default reply.
        for (int i = 0; i < 3; ++i) QVERIFY(v->LanExchange(kPost, {}));
        QVERIFY(v->LanExchange(kGet, {}));
        const auto reqs = fake->requests();
        QCOMPARE(fake->connectionsAccepted(), 1);
        // The first request left before any cookie had been received, so only those after it carry
        // sid=abc.
        QVERIFY(!reqs[0].hasHeader("Cookie"));
        for (size_t i = 1; i < reqs.size(); ++i)
            QCOMPARE(QString::fromStdString(reqs[i].header("Cookie")), QString("sid=abc"));
        // A closed connection does not lose the cookies.
        fake->push([] {
            auto r = JsonReply("");
            r.status = 404;
            return r;
        }());
        QVERIFY(!v->LanExchange(kPost, {}));
        QVERIFY(v->LanExchange(kPost, {}));
        // The 404 arrived on the first connection and closed it, so the exchange after it opened
        // the second.
        QCOMPARE(fake->connectionsAccepted(), 2);
        QCOMPARE(QString::fromStdString(fake->last().header("Cookie")), QString("sid=abc"));
        // A server that closes after its reply: the next exchange opens a new connection by itself.
        auto closing = JsonReply(R"({"success":true})");
        closing.keepAlive = false;
        fake->push(closing);
        QVERIFY(v->LanExchange(kPost, {}));
        QVERIFY(v->LanExchange(kPost, {}));
        // The first of these two exchanges still uses connection 2, which the server then closes;
        // the second one opens connection 3.
        QCOMPARE(fake->connectionsAccepted(), 3);
    }

    void transportFailures() {
        // Nobody listens on 127.0.0.3:8090.
        TVantor c;
        c.Offline_initialize(Loopback(3), "x");
        QVERIFY(!c.LanExchange(kPost, {}));
        // "onnect" matches both "Connect" and "connect", so the check does not depend on the
        // capital letter.
        QVERIFY2(QString::fromStdString(c.rltMsg).contains("onnect"), c.rltMsg.c_str());
        // Never bound: refused before any network step, whatever the path looks like as a host name.
        TVantor unbound;
        QVERIFY(!unbound.LanExchange(kPost, {}));
        QCOMPARE(QString::fromStdString(unbound.rltMsg),
                 QString("Not bound to a terminal: Offline_initialize has not been called."));
        QVERIFY(!unbound.Offline_restartDevice());
        QVERIFY(unbound.rltMsg.find("Offline_initialize") != std::string::npos);
        std::string reply, error;
        // Calls the HTTP layer directly with a path that has no scheme or host. It must report
        // that itself, because the check in LanExchange is bypassed here.
        QVERIFY(!unbound.IdHTTP->Request(THttpVerb::Post, "person/create", "", reply, error));
        QVERIFY2(QString::fromStdString(error).contains("names no host"), error.c_str());
        // A terminal that hangs up without answering, on a fresh connection (a dead kept-alive one is
        // retried).
        auto drop = JsonReply("");
        drop.dropWithoutReply = true;
        fake->push(drop);
        QVERIFY(!v->LanExchange(kPost, {}));
        QVERIFY(!v->rltMsg.empty());
        // The failed exchange must leave the client usable, without binding it again.
        QVERIFY(v->LanExchange(kPost, {}));
        // Read time-out: the terminal takes longer than the client waits.
        v->IdHTTP->ReadTimeout = 1000;
        ScriptedReply slow = JsonReply(R"({"success":true})");
        slow.delayMs = 4000;
        fake->push(slow);
        QVERIFY(!v->LanExchange(kPost, {}));
        QVERIFY2(QString::fromStdString(v->rltMsg).contains("Read timed out"), v->rltMsg.c_str());
    }

    // A terminal that answers on a kept-alive connection, then drops it when the next request arrives:
    // the request reached the terminal once and must not be sent again.
    void neverSentTwice() {
        fake->push(JsonReply(R"({"success":true})"));
        auto drop = JsonReply("");
        drop.dropWithoutReply = true;
        fake->push(drop);
        // Opens the connection and leaves it alive, so the dropped request is sent on a connection
        // that has already worked.
        QVERIFY(v->LanExchange(kPost, {{"n", "1"}}));
        QVERIFY(!v->LanExchange(kPost, {{"n", "2"}}));
        QVERIFY2(QString::fromStdString(v->rltMsg).contains("not sent again"), v->rltMsg.c_str());
        // The next command goes out once, on a new connection; "n=2" was seen exactly once.
        QVERIFY(v->LanExchange(kPost, {{"n", "3"}}));
        const auto reqs = fake->requests();
        // One entry each for n=1, n=2 and n=3; a silent second sending of n=2 would make it four.
        QCOMPARE(reqs.size(), size_t(3));
        QCOMPARE(QByteArray::fromStdString(reqs[1].body), QByteArray("pass=12345678&n=2"));
        QCOMPARE(QByteArray::fromStdString(reqs[2].body), QByteArray("pass=12345678&n=3"));
        QVERIFY(reqs[2].connection != reqs[1].connection);
    }

    // A connection the terminal closed while idle is found dead before anything is written: the command
    // goes out once on a new connection and succeeds.
    void idleCloseIsNoFailure() {
        std::atomic<int> closed{0};
        // The handler refers to `peer` inside its own initialiser. This works because it runs only
        // once a client connects, which happens after construction.
        RawPeer peer(Loopback(4), 8090, [&](RawPeer::Socket& s, int) {
            // kOk says nothing about closing, so the client has reason to keep the connection for
            // its next request.
            if (!peer.ReadRequest(s).empty()) RawPeer::Write(s, kOk);
            s.close();
            // Counted after close(), so a count of 1 means the socket has already been shut on
            // this side.
            ++closed;
        });
        TVantor c;
        c.Offline_initialize(Loopback(4), "x");
        QVERIFY(c.LanExchange(kPost, {}));
        // Without this wait the second exchange could start before the close and would then test a
        // different case.
        QTRY_COMPARE(closed.load(), 1);
        QVERIFY2(c.LanExchange(kPost, {}), c.rltMsg.c_str());
        // Two exchanges, two requests, two connections: nothing was written to the dead one and
        // nothing was sent twice.
        QCOMPARE(peer.requests(), 2);
        QCOMPARE(peer.connections(), 2);
    }

    // A terminal that answers one request with HTTP/1.0 keep-alive: every request still goes out as 1.1.
    void staysHttp11() {
        // Guards `lines`, which the peer's handler fills and the test reads.
        std::mutex m;
        std::vector<std::string> lines;
        RawPeer peer(Loopback(4), 8090, [&](RawPeer::Socket& s, int) {
            // Serves one request after another on the same connection; an empty request means
            // there is nothing more to read and ends the handler.
            for (int i = 0;; ++i) {
                const std::string req = peer.ReadRequest(s);
                if (req.empty()) return;
                {
                    std::lock_guard lock(m);
                    lines.push_back(req.substr(0, req.find("\r\n")));
                }
                std::string r = kOk;
                // "HTTP/1.0" has the same 8 characters as the text it replaces, so the status line
                // with its line break still ends at offset 17, where the extra header goes in.
                // Only the first reply on a connection is changed.
                if (i == 0) r.replace(0, 8, "HTTP/1.0"), r.insert(17, "Connection: keep-alive\r\n");
                if (!RawPeer::Write(s, r)) return;
            }
        });
        TVantor c;
        c.Offline_initialize(Loopback(4), "x");
        for (int i = 0; i < 3; ++i) QVERIFY2(c.LanExchange(kPost, {}), c.rltMsg.c_str());
        std::lock_guard lock(m);
        QCOMPARE(lines.size(), size_t(3));
        for (const auto& line : lines)
            QCOMPARE(QString::fromStdString(line), QString("POST /setConfig HTTP/1.1"));
    }

    // Bytes of the status line and headers count as data for the read time-out, like body bytes.
    void headerBytesKeepTheExchangeAlive() {
        RawPeer peer(Loopback(4), 8090, [&](RawPeer::Socket& s, int) {
            if (peer.ReadRequest(s).empty()) return;
            RawPeer::Write(s, "HTTP/1.1 200 OK\r\n");
            // Five header lines one second apart take about 5 s, more than the 2 s read time-out,
            // while each single gap stays below it.
            for (int i = 0; i < 5; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the peer's pace, not a sync
                if (!RawPeer::Write(s, "X-Slow: " + std::to_string(i) + "\r\n")) return;
            }
            // Skips the 17 bytes of the status line, which has already been sent, and goes on with
            // the remaining headers and the body.
            RawPeer::Write(s, kOk.substr(17));
        });
        TVantor c;
        c.Offline_initialize(Loopback(4), "x");
        // Has to lie between the 1 s pace and the 5 s total; otherwise the test would fail for the
        // wrong reason or prove nothing.
        c.IdHTTP->ReadTimeout = 2000;
        QVERIFY2(c.LanExchange(kPost, {}), c.rltMsg.c_str());
    }

    // A reply whose body never falls silent for the read time-out but trickles in at 2 bytes a second: the
    // read time-out ends it, whether it would have ended by itself or not.
    void tricklingReplies_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("body");  // sent a byte at a time
        // Splits kOk at the brace: headers at once, then 16 body bytes at 500 ms each, about 8 s
        // in all. The reply is complete and valid, yet must still be cut off.
        QTest::newRow("a whole reply") << QByteArray::fromStdString(kOk.substr(0, kOk.find("{")))
                                       << QByteArray::fromStdString(kOk.substr(kOk.find("{")));
        // 24 blanks and 16 bytes of JSON make 40 bytes, hence the 20 s. With no length announced,
        // only closing would mark the end of the body.
        QTest::newRow("a body until the peer closes")  // 20 s, ten read time-outs
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
            << QByteArray(24, ' ') + R"({"success":true})";
    }
    void tricklingReplies() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, body);
        RawPeer peer(Loopback(4), 8090, [&](RawPeer::Socket& s, int) {
            if (peer.ReadRequest(s).empty() || !RawPeer::Write(s, head.toStdString())) return;
            for (const char byte : body) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the peer's pace, not a sync
                // Once the client has given up, the write fails and the handler ends without
                // sending the remaining bytes.
                if (!RawPeer::Write(s, std::string(1, byte))) return;
            }
        });
        TVantor c;
        c.Offline_initialize(Loopback(4), "x");
        // Four times the 500 ms gap between bytes, so a time-out that merely restarted at every
        // byte would never fire.
        c.IdHTTP->ReadTimeout = 2000;
        QVERIFY(!c.LanExchange(kPost, {}));
        QCOMPARE(QString::fromStdString(c.rltMsg), QString("Read timed out."));
    }

    // A reply beyond the bound is refused, nothing kept, the connection closed.
    void oversizedReplies_data() {
        // The peer sends `head` once and then repeats `piece`; `why` is the text that the error
        // message must contain.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("piece");
        QTest::addColumn<QString>("why");
        QTest::newRow("endless body") << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
                                      << QByteArray(65536, '[') << "larger than 4 MB";
        // The announced length is already far beyond the limit, whereas the other body rows pass
        // it only as the data arrives.
        QTest::newRow("announced length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\n") << QByteArray(65536, ' ')
            << "larger than 4 MB";
        // The chunk size is hexadecimal: 10000 is 65536, the number of x bytes that follow.
        QTest::newRow("endless chunks") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                                        << QByteArray("10000\r\n") + QByteArray(65536, 'x') + "\r\n"
                                        << "larger than 4 MB";
        QTest::newRow("endless headers")
            << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray("X-A: b\r\n").repeated(512)
            << "Too large response headers";
        // The line never ends, so a limit that is checked only on complete header lines would not
        // catch it.
        QTest::newRow("endless header line")
            << QByteArray("HTTP/1.1 200 OK\r\nX-A: ") << QByteArray(65536, 'b')
            << "Reply refused: header larger than 100 KB.";
        QTest::newRow("endless status line") << QByteArray("HTTP/1.1 200 ") << QByteArray(65536, 'K')
                                             << "Reply refused: header larger than 100 KB.";
    }
    void oversizedReplies() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, piece);
        QFETCH(QString, why);
        RawPeer peer(Loopback(4), 8090, [&](RawPeer::Socket& s, int index) {
            if (peer.ReadRequest(s).empty()) return;
            // Connections count from 1: the first gets the oversized reply, later ones the good
            // reply that shows the client has recovered.
            if (index > 1) {
                RawPeer::Write(s, kOk);
                return;
            }
            RawPeer::Write(s, head.toStdString());
            // Bounded so that a client that never stops reading still ends the test.
            for (int i = 0; i < 4096 && RawPeer::Write(s, piece.toStdString()); ++i) {
            }
        });
        TVantor c;
        c.Offline_initialize(Loopback(4), "x");
        // 4 << 20 is 4194304 bytes, the 4 MB named in the expected messages and reached after 64
        // pieces of 65536 bytes.
        c.IdHTTP->MaxReplyBytes = 4 << 20;
        QVERIFY(!c.LanExchange(kPost, {}));
        QVERIFY2(QString::fromStdString(c.rltMsg).contains(why), c.rltMsg.c_str());
        QVERIFY(c.Response.empty());
        QVERIFY2(c.LanExchange(kPost, {}), c.rltMsg.c_str());
        // One connection for the refused reply and a new one for the good reply, so the first was
        // not used again.
        QCOMPARE(peer.connections(), 2);
    }

    // However a reply reaches the document (read where it lies, escaped, repaired; with its length announced
    // or in chunks), Response holds the body as it came and rltMsg its compact text.
    void replyBodies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("compact");
        QTest::addColumn<bool>("chunked");
        // Numbers 0 to 499999, about 3.4 million bytes. The text is already compact with its keys
        // in order, so it serves as both the body and the expected result.
        QByteArray numbers = "{\"data\":[0";
        for (int i = 1; i < 500000; ++i) numbers += ',' + QByteArray::number(i);
        numbers += "],\"success\":true}";
        const QByteArray blanks = "{\n\t\"success\": true,\r\n \"msg\": \"x\"\n}";
        // Raw tab, line feed and carriage return inside a string are not valid JSON, but they must
        // be accepted and come out raw again. The escaped quote must not end the string.
        const QByteArray controls = "{\"success\":true,\"msg\":\"a\tb\nc\\\"\r\"}";
        // Combines two defects: the byte FF becomes U+FFFD, written EF BF BD in UTF-8, while the
        // raw tab next to it stays.
        const QByteArray repaired = "{\"success\":true,\"msg\":\"\xFF\t\"}";
        for (const bool chunked : {false, true}) {
            const char* how = chunked ? ", in chunks" : "";
            QTest::addRow("blanks between values%s", how)
                << blanks << QByteArray(R"({"msg":"x","success":true})") << chunked;
            QTest::addRow("raw controls in a string%s", how)
                << controls << QByteArray("{\"msg\":\"a\tb\nc\\\"\r\",\"success\":true}") << chunked;
            QTest::addRow("a stray byte and a raw control%s", how)
                << repaired << QByteArray("{\"msg\":\"\xEF\xBF\xBD\t\",\"success\":true}") << chunked;
            QTest::addRow("several MB%s", how) << numbers << numbers << chunked;
        }
    }
    void replyBodies() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, compact);
        QFETCH(bool, chunked);
        // Declared before the client, so the client is destroyed first. The handler captures this
        // pointer by reference and may use it only once make_unique has stored the peer, which
        // holds because the exchange starts later.
        std::unique_ptr<RawPeer> peer;
        TVantor c;
        if (chunked) {
            peer = std::make_unique<RawPeer>(Loopback(4), 8090, [&peer, &body](RawPeer::Socket& s, int) {
                if (peer->ReadRequest(s).empty()) return;
                std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
                for (qsizetype at = 0; at < body.size(); at += 100000) {
                    const QByteArray piece = body.mid(at, 100000);
                    // Each chunk starts with its size in hexadecimal, so a full piece of 100000
                    // bytes is announced as 186a0.
                    reply += QByteArray::number(piece.size(), 16).toStdString() + "\r\n" +
                             piece.toStdString() + "\r\n";
                }
                // The chunk of size zero ends the body; without it the client would go on waiting
                // for more.
                RawPeer::Write(s, reply + "0\r\n\r\n");
            });
            c.Offline_initialize(Loopback(4), "x");
        } else {
            fake->push(JsonReply(body.toStdString()));
            c.Offline_initialize(Loopback(2), "x");
        }
        QVERIFY2(c.LanExchange(kPost, {}), c.rltMsg.c_str());
        // For a chunked reply this also shows that the chunk sizes and line breaks were taken out
        // of the stored body.
        QVERIFY(c.Response == body.toStdString());
        QVERIFY(c.rltMsg == compact.toStdString());
    }

    // A terminal that cut one name inside an emoji: the listing reads whole, that name with U+FFFD.
    void loneSurrogateInAPersonListing() {
        // Person 2 ends in the first half of a surrogate pair with nothing after it, while person
        // 3 has a complete pair that must survive. The reply carries both success and result 1, so
        // it passes either test.
        fake->push(JsonReply(
            "{\"success\":true,\"result\":1,\"data\":[{\"id\":\"1\",\"name\":\"Ann\"},"
            "{\"id\":\"2\",\"name\":\"Kai\\ud83d\"},{\"id\":\"3\",\"name\":\"\\ud83d\\ude00Bo\"}]}"));
        std::string reData;
        QVERIFY2(v->Offline_findPerson("-1", reData), v->rltMsg.c_str());
        Json persons;
        std::string error;
        // reData is JSON text, so it is parsed again here; a half surrogate left in it could make
        // that fail.
        QVERIFY2(vantor::ParseJson(reData, persons, error), error.c_str());
        QCOMPARE(persons.size(), size_t(3));
        QCOMPARE(persons[1]["name"].get<std::string>(), std::string("Kai\xEF\xBF\xBD"));
        // The literal is split because a hex escape takes in all the hex digits that follow, and
        // the B of "Bo" would be read as part of \x80.
        QCOMPARE(persons[2]["name"].get<std::string>(), std::string("\xF0\x9F\x98\x80"
                                                                    "Bo"));
    }

    // One byte that is not valid UTF-8 must not fail the exchange: it is replaced by U+FFFD and
    // the rest of the message stays.
    void invalidUtf8Reply() {
        fake->push(JsonReply("{\"success\":true,\"msg\":\"a\xFF\"}"));
        QVERIFY(v->LanExchange(kPost, {}));
        QCOMPARE(v->rltMsg, std::string("{\"msg\":\"a\xEF\xBF\xBD\",\"success\":true}"));
    }
};

// Needs no display, only a QCoreApplication. The moc include must follow the class, since its
// generated code refers to the definition above.
QTEST_GUILESS_MAIN(ExchangeTest)
#include "test_exchange.moc"
