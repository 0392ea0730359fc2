// Cloud credentials (appauth, auth, token, deviceauth), the reply envelope, connection use and the
// encoding of values, seen at a fake cloud API and a fake authentication server.
#include <QtTest>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "core/TimeConv.h"
#include "test_cloud_fixture.h"

using namespace cloudtest;
using testsupport::JsonReply;
using testsupport::ScriptedReply;

namespace {

// The first free loopback pair of this binary; every test builds its own fixture on it.
constexpr int kHost = 20;

// Only the status of the JSON reply is replaced; the body goes out as given, so a row can pair a
// well-formed success body with HTTP 500, or send empty text or HTML.
ScriptedReply Reply(int status, const QByteArray& body) {
    ScriptedReply r = JsonReply(body.toStdString());
    r.status = status;
    return r;
}

// The current wall clock of this process's zone, read as if it were UTC.
// The client's clock. std::time() reads the kernel's coarse clock, which can still show the last second
// for a few milliseconds after the client's clock has moved on.
std::time_t UnixNow() {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

// localtime_r splits the instant into the fields of the TZ zone and timegm reads those fields back
// as UTC, so the result is Unix time plus the zone's offset. In Asia/Shanghai it is 28800 above
// UnixNow().
long long WallClockAsUtc() {
    const std::time_t now = UnixNow();
    std::tm t{};
    localtime_r(&now, &t);
    return static_cast<long long>(timegm(&t));
}

// Switches the process's time zone for one scope. TZ belongs to the whole process, so the
// destructor has to put it back; it also runs when a failed QVERIFY returns early from the test.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        // The value is copied before setenv, because the pointer from getenv may no longer be
        // valid once the environment changes.
        if (had_) saved_ = old;
        setenv("TZ", tz, 1);
        // localtime_r need not look at TZ again by itself, so a change of the variable counts only
        // after tzset.
        tzset();
    }
    ~ZoneGuard() {
        // A TZ that was set but empty is not the same as one that was not set: the first is
        // written back as empty, the second is removed again.
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ from an empty one, which saved_ alone could not.
    bool had_ = false;
    std::string saved_;
};

// MD5 as lower-case hex, computed here on Qt's primitive rather than with the client's own helper; the
// RFC 1321 test suite pins it in signatureDigest.
QString Md5Of(const std::string& text) {
    // Hashes the raw bytes of the string; toHex gives 32 lower-case digits, the form in which sign
    // is compared.
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5).toHex());
}

// Answers /auth with a token and every other request with success.
ScriptedReply CloudAnswers(const testsupport::RecordedRequest& req) {
    // The reply is chosen by path and not by position, so a test that counts requests gets fitting
    // answers even if the client sends them in another order or number.
    if (PathOf(req.target).ends_with("/auth"))
        return JsonReply(R"({"result":1,"msg":"auth ok","data":"TOK1"})");
    // The members stand as z, a on purpose: reData comes back as a, z, which shows that data is
    // written out anew and not cut from the reply text.
    return JsonReply(R"({"result":1,"msg":"done","data":{"z":1,"a":"x"}})");
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot with a partner named _data once per row.
// Fixtures are local to the test, so queued replies, counts and connection numbers start afresh
// for each run. Tests of a single operation call Ready first, so that no credential request mixes
// into what they count.
class CloudAuthTest : public QObject {
    Q_OBJECT
private slots:
    // A fresh client: appauth, auth, then the operation, each exactly once and in that order; the next
    // operation costs one request.
    void freshClientAuthenticatesOnce() {
        CloudFixture f(kHost);
        f.client.appId = "APP1";
        f.authServer.push(JsonReply(R"({"result":1,"appkey":"KEY1","appsecret":"SEC1","msg":"ok"})"));
        f.cloud.setHandler(CloudAnswers);

        // The client takes its timestamp somewhere inside the call, in whole seconds. Readings on
        // both sides give a range that still holds when the second changes in between; one reading
        // would fail now and then.
        const long long before = WallClockAsUtc();
        QVERIFY(f.client.CreateDevice("DEV1", "Gate", ""));
        const long long after = WallClockAsUtc();

        const auto authReqs = f.authServer.requests();
        QCOMPARE(authReqs.size(), size_t(1));
        QCOMPARE(Q(authReqs[0].method), QString("GET"));
        QCOMPARE(Q(authReqs[0].target), QString("/appauth?appId=APP1"));

        auto cloudReqs = f.cloud.requests();
        QCOMPARE(cloudReqs.size(), size_t(2));
        const auto& authReq = cloudReqs[0];
        QCOMPARE(Q(authReq.method), QString("POST"));
        QCOMPARE(Q(authReq.target), QString("/v1/APP1/auth"));
        // The flag is true for form bodies, where a space travels as '+', and false for queries,
        // where it travels as %20.
        const Pairs authFields = DecodePairs(authReq.body, true);
        // The order is part of the check, and the lines below rely on it when they pick fields by
        // index.
        QCOMPARE(Names(authFields), (QStringList{"appKey", "timestamp", "sign"}));
        QCOMPARE(Q(authFields[0].second), QString("KEY1"));
        const std::string& ts = authFields[1].second;
        QVERIFY2(std::stoll(ts) >= before && std::stoll(ts) <= after, ts.c_str());
        // stoll stops at the first character that is no digit, so a value such as 12x would pass
        // the range check as 12; printing it back and comparing catches that.
        QCOMPARE(Q(std::to_string(std::stoll(ts))), Q(ts));  // decimal, no sign, no leading zeros
        const std::string& sign = authFields[2].second;
        // The digest covers key, timestamp and secret joined without separators. The timestamp is
        // taken from the request itself, since the test cannot know the exact second beforehand.
        QCOMPARE(Q(sign), Md5Of("KEY1" + ts + "SEC1"));
        QVERIFY2(QRegularExpression("^[0-9a-f]{32}$").match(Q(sign)).hasMatch(), sign.c_str());

        const auto& op = cloudReqs[1];
        QCOMPARE(Q(op.method), QString("POST"));
        QCOMPARE(Q(op.target), QString("/v1/APP1/device"));
        // The whole text is compared, which also pins the field order. The empty third argument of
        // CreateDevice leaves no field behind.
        QCOMPARE(Q(op.body), QString("versionNo=v1&appId=APP1&token=TOK1&deviceKey=DEV1&name=Gate"));
        QCOMPARE(Q(op.header("Content-Type")), QString("application/x-www-form-urlencoded"));

        QCOMPARE(Q(f.client.appKey), QString("KEY1"));
        QCOMPARE(Q(f.client.appSecret), QString("SEC1"));
        QCOMPARE(Q(f.client.tokenCode), QString("TOK1"));
        // Each exchange overwrites rltMsg: it goes from "ok" to "auth ok" and ends with the
        // message of the operation itself.
        QCOMPARE(Q(f.client.rltMsg), QString("done"));
        QVERIFY(f.shown.empty());

        std::string reData;
        QVERIFY(f.client.QueryDevice("DEV1", reData));
        QCOMPARE(f.authServer.requestCount(), size_t(1));
        // The assignment replaces the elements that authReq and op refer to, so neither may be
        // used from here on.
        cloudReqs = f.cloud.requests();
        QCOMPARE(cloudReqs.size(), size_t(3));
        QCOMPARE(Q(cloudReqs[2].target),
                 QString("/v1/APP1/device/DEV1?versionNo=v1&appId=APP1&token=TOK1&deviceKey=DEV1"));
        QCOMPARE(Q(reData), QString(R"({"a":"x","z":1})"));
    }

    // What token fetches for each starting state of the three credentials.
    void credentialStates_data() {
        // The first three columns are the client's state before the call, the last three what must
        // follow from it. Two separate decisions show in the rows: a missing half of the key pair
        // leads to appauth, a missing token leads to auth.
        QTest::addColumn<QString>("appKey");
        QTest::addColumn<QString>("appSecret");
        QTest::addColumn<QString>("tokenCode");
        QTest::addColumn<int>("appauthCalls");
        QTest::addColumn<int>("authCalls");
        QTest::addColumn<QString>("tokenSent");
        QTest::newRow("no key pair") << ""
                                     << ""
                                     << "" << 1 << 1 << "TOK1";
        // Half a key pair counts as none: this row and the next fetch the pair just as the row
        // with both parts empty does.
        QTest::newRow("key without secret") << "k"
                                            << ""
                                            << "" << 1 << 1 << "TOK1";
        QTest::newRow("secret without key") << ""
                                            << "s"
                                            << "" << 1 << 1 << "TOK1";
        QTest::newRow("key pair, no token") << "k"
                                            << "s"
                                            << "" << 0 << 1 << "TOK1";
        QTest::newRow("ready") << "k"
                               << "s"
                               << "OLD" << 0 << 0 << "OLD";
        // The key pair is fetched again, but a token at hand is used as it is.
        QTest::newRow("token without key pair") << ""
                                                << ""
                                                << "OLD" << 1 << 0 << "OLD";
    }
    void credentialStates() {
        QFETCH(QString, appKey);
        QFETCH(QString, appSecret);
        QFETCH(QString, tokenCode);
        QFETCH(int, appauthCalls);
        QFETCH(int, authCalls);
        QFETCH(QString, tokenSent);
        CloudFixture f(kHost);
        f.client.appId = "APP1";
        f.client.appKey = appKey.toStdString();
        f.client.appSecret = appSecret.toStdString();
        f.client.tokenCode = tokenCode.toStdString();
        // A default answers any number of requests, so one too many shows as a wrong count below
        // and not as a missing reply.
        f.authServer.setDefault(JsonReply(R"({"result":1,"appkey":"KEY1","appsecret":"SEC1"})"));
        f.cloud.setHandler(CloudAnswers);

        QVERIFY(f.client.SyncDevice("D"));
        QCOMPARE(int(f.authServer.requestCount()), appauthCalls);
        const auto reqs = f.cloud.requests();
        // The operation itself adds one request: "no key pair" gives 1 + 1 = 2 at the cloud,
        // "ready" gives 0 + 1 = 1. The appauth call goes to the other server and is not in this
        // number.
        QCOMPARE(int(reqs.size()), authCalls + 1);
        for (int i = 0; i < authCalls; ++i) QCOMPARE(Q(reqs[size_t(i)].target), QString("/v1/APP1/auth"));
        QCOMPARE(Q(reqs.back().body), "versionNo=v1&appId=APP1&token=" + tokenSent + "&deviceKey=D");
        // The token sent is also the one kept, whether it was fetched just now or given at the
        // start.
        QCOMPARE(Q(f.client.tokenCode), tokenSent);
    }

    // The class never moves back: a rejected token keeps being sent, nothing is fetched again.
    void rejectedTokenIsKept() {
        CloudFixture f(kHost);
        f.Ready("APP1", "STALE");
        f.cloud.setDefault(JsonReply(R"({"result":0,"code":401,"msg":"token expired"})"));
        // One refusal would not be enough: only the second round shows that the first neither
        // dropped the token nor led to a new auth request.
        for (int i = 0; i < 2; ++i) {
            // A refused operation is reported by returning false; EAbort is kept for a token step
            // that fails.
            QVERIFY(!f.client.DeleteDevice("D"));
            QCOMPARE(Q(f.client.rltMsg), QString("token expired"));
        }
        const auto reqs = f.cloud.requests();
        QCOMPARE(reqs.size(), size_t(2));
        for (const auto& r : reqs)
            QCOMPARE(Q(r.target),
                     QString("/v1/APP1/device/D?versionNo=v1&appId=APP1&token=STALE&deviceKey=D"));
        QCOMPARE(f.authServer.requestCount(), size_t(0));
        QCOMPARE(Q(f.client.appKey), QString("key"));
        QCOMPARE(Q(f.client.tokenCode), QString("STALE"));
    }

    // Every way token gives up: one message through the hook, EAbort, and the operation never sent.
    void tokenAbandons_data() {
        QTest::addColumn<QString>("appId");
        QTest::addColumn<int>("appauthStatus");  // 0: no authentication server at all
        QTest::addColumn<QByteArray>("appauthBody");
        QTest::addColumn<QByteArray>("authBody");
        QTest::addColumn<QString>("message");  // ending in '*': the rest is the transport's text
        QTest::addColumn<QString>("rltMsg");
        QTest::addColumn<int>("appauthCalls");
        QTest::addColumn<int>("authCalls");
        // Used by the rows that must get past appauth so that the auth step is the one that fails.
        const QByteArray keys = R"({"result":1,"appkey":"k","appsecret":"s","msg":"keys"})";
        const QString appauthPrefix = QString::fromUtf8("APP_ID认证时发生错误： ");
        // Without an appId the client gives up before sending anything, so rltMsg still holds the
        // text from before the call.
        QTest::newRow("no appId") << "" << 200 << keys << QByteArray()
                                  << QString::fromUtf8(
                                         "您尚未设置人脸平台APP_ID，请到软件[系统管理]-[系统设置]中设定。")
                                  << "earlier" << 0 << 0;
        // A msg of exactly "fail" selects a text of its own. The next row differs only in the
        // capital F and gets the general prefix with the msg behind it, so the comparison is
        // case-sensitive.
        QTest::newRow("appauth: fail")
            << "A" << 200 << QByteArray(R"({"result":0,"msg":"fail"})") << QByteArray()
            << QString::fromUtf8("APP_ID不正确或未启用！") << "fail" << 1 << 0;
        QTest::newRow("appauth: other msg") << "A" << 200 << QByteArray(R"({"result":0,"msg":"Fail"})")
                                            << QByteArray() << appauthPrefix + "Fail"
                                            << "Fail" << 1 << 0;
        QTest::newRow("appauth: empty body")
            << "A" << 200 << QByteArray() << QByteArray() << appauthPrefix << "" << 1 << 0;
        // The body would mean success and also carries "fail", yet neither counts: with an HTTP
        // error the status line is the message.
        QTest::newRow("appauth: HTTP 500")
            << "A" << 500 << QByteArray(R"({"result":1,"msg":"fail"})") << QByteArray()
            << appauthPrefix + "HTTP/1.1 500 Internal Server Error"
            << "HTTP/1.1 500 Internal Server Error" << 1 << 0;
        // The wording of a failed connection is the transport's own, so only its presence is
        // checked, marked by '*'.
        QTest::newRow("appauth: no server") << "A" << 0 << QByteArray() << QByteArray() << appauthPrefix + "*"
                                            << "*" << 0 << 0;
        QTest::newRow("auth refused") << "A" << 200 << keys << QByteArray(R"({"result":0,"msg":"bad sign"})")
                                      << QString::fromUtf8("鉴权失败： bad sign") << "bad sign" << 1 << 1;
        // Only result 1 grants a token. The "T" in data is ignored, and without a msg the shown
        // text ends after the prefix.
        QTest::newRow("auth result 2") << "A" << 200 << keys << QByteArray(R"({"result":2,"data":"T"})")
                                       << QString::fromUtf8("鉴权失败： ") << "" << 1 << 1;
    }
    void tokenAbandons() {
        QFETCH(QString, appId);
        QFETCH(int, appauthStatus);
        QFETCH(QByteArray, appauthBody);
        QFETCH(QByteArray, authBody);
        QFETCH(QString, message);
        QFETCH(QString, rltMsg);
        QFETCH(int, appauthCalls);
        QFETCH(int, authCalls);
        CloudFixture f(kHost);
        f.client.appId = appId.toStdString();
        // A marker: a row that expects "earlier" proves rltMsg was left alone, and a row that
        // expects empty text proves it was cleared.
        f.client.rltMsg = "earlier";
        // Points the client at another loopback host, 20 + 9 = 29, away from the fixture's server.
        // The default reply set up below is then never asked for, which is why this row expects 0
        // appauth calls.
        if (appauthStatus == 0) f.client.AuthUrlRoot = "http://" + testsupport::Loopback(kHost + 9) + ":9/";
        f.authServer.setDefault(Reply(appauthStatus, appauthBody));
        f.cloud.setDefault(Reply(200, authBody));

        std::string reData = "keep";
        // The exception leaves QueryDevice before reData is written, so the caller's text must
        // survive.
        QVERIFY_THROWS_EXCEPTION(EAbort, f.client.QueryDevice("D", reData));

        QCOMPARE(f.shown.size(), size_t(1));
        const QString shown = Q(f.shown[0]);
        if (message.endsWith('*')) {
            // message still includes the '*', so a prefix of n characters makes it n + 1 long, and
            // the shown text must bring at least two characters of its own.
            QVERIFY2(shown.startsWith(message.chopped(1)) && shown.size() > message.size(),
                     qPrintable(shown));
            // Cutting off the prefix without the '*' leaves the transport's text, which must be
            // exactly what rltMsg holds.
            QCOMPARE(Q(f.client.rltMsg), shown.mid(message.size() - 1));
        } else {
            QCOMPARE(shown, message);
            QCOMPARE(Q(f.client.rltMsg), rltMsg);
        }
        QCOMPARE(int(f.authServer.requestCount()), appauthCalls);
        QCOMPARE(int(f.cloud.requestCount()), authCalls);  // only /auth, never the operation
        for (const auto& r : f.cloud.requests()) QCOMPARE(Q(PathOf(r.target)), "/v1/" + appId + "/auth");
        QCOMPARE(Q(reData), QString("keep"));
        // A failed step stores no token, so the next call starts from the same missing state and
        // fails again, as the direct call below shows.
        QCOMPARE(Q(f.client.tokenCode), QString());
        try {
            // Called directly this time, without an operation around it. It comes after the counts
            // are compared because it can send requests of its own.
            f.client.token();
            QFAIL("token returned");
        } catch (const EAbort& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     Q(f.shown.back()));  // the same text for callers without a UI
        }
    }

    // The digest the signatures above are checked against, on vectors of RFC 1321's test suite.
    void signatureDigest_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << ""
                               << "d41d8cd98f00b204e9800998ecf8427e";
        QTest::newRow("abc") << "abc"
                             << "900150983cd24fb0d6963f7d28e17f72";
        QTest::newRow("message digest") << "message digest"
                                        << "f96b697d7cb7938d525a2f31aaf161d0";
    }
    void signatureDigest() {
        QFETCH(QString, text);
        QFETCH(QString, digest);
        // The texts are plain ASCII, so the conversion to UTF-8 leaves the bytes of the vectors
        // unchanged.
        QCOMPARE(Md5Of(text.toStdString()), digest);
    }

    // The reply members are lower-case; a capital K is another member, and auth then goes on with an
    // empty key (which, empty, is left out of the form).
    void appauthMemberSpelling() {
        CloudFixture f(kHost);
        f.client.rltMsg = "earlier";
        f.authServer.push(JsonReply(R"({"result":1,"appkey":"k1","appsecret":"s1","msg":"m1"})"));
        // appauth takes the id as an argument and sends that; the client's own appId is not set
        // until later in this test.
        QVERIFY(f.client.appauth("APP 1"));
        QCOMPARE(Q(f.authServer.last().target), QString("/appauth?appId=APP%201"));
        QCOMPARE(Q(f.client.appKey), QString("k1"));
        QCOMPARE(Q(f.client.appSecret), QString("s1"));
        QCOMPARE(Q(f.client.rltMsg), QString("m1"));

        // Emptying the key alone makes the pair incomplete, so bindingDevice below has to run
        // appauth again and meets the second reply.
        f.client.appKey.clear();
        f.client.appId = "APP1";
        f.authServer.push(JsonReply(R"({"result":1,"appKey":"k2","appsecret":"s2"})"));
        f.cloud.setHandler(CloudAnswers);
        QVERIFY(f.client.bindingDevice("D"));
        // The stored key stays empty because the member appKey is not recognised, while the secret
        // from the same reply is taken over. A result of 1 is enough for appauth to succeed.
        QCOMPARE(Q(f.client.appKey), QString());
        QCOMPARE(Q(f.client.appSecret), QString("s2"));
        const Pairs authFields = DecodePairs(f.cloud.requests().at(0).body, true);
        QCOMPARE(Names(authFields), (QStringList{"timestamp", "sign"}));
        // With the key left out, the timestamp is field 0 and sign is field 1. The digest is then
        // taken over the empty key, the timestamp and "s2", which is just the last two joined.
        QCOMPARE(Q(authFields[1].second), Md5Of(authFields[0].second + "s2"));
    }

    void appauthAndDeviceauthFailures_data() {
        QTest::addColumn<bool>("device");  // deviceauth, else appauth
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("rltMsg");  // "*": any failure text
        QTest::addColumn<bool>("closed");
        // Both calls run through the same five replies, since they treat a reply alike. Only a
        // body that is not JSON or an HTTP error costs the connection; a refusal or an empty body
        // does not.
        for (const bool device : {false, true}) {
            const char* who = device ? "deviceauth: " : "appauth: ";
            QTest::addRow("%sresult 1", who)
                << device << 200 << QByteArray(R"({"result":1,"msg":"fine"})") << true << "fine" << false;
            QTest::addRow("%sresult 0", who)
                << device << 200 << QByteArray(R"({"result":0,"msg":"no"})") << false << "no" << false;
            QTest::addRow("%sempty body", who) << device << 200 << QByteArray() << false << "" << false;
            QTest::addRow("%snot JSON", who) << device << 200 << QByteArray("<html>") << false << "*" << true;
            QTest::addRow("%sHTTP 404", who) << device << 404 << QByteArray(R"({"result":1,"msg":"x"})")
                                             << false << "HTTP/1.1 404 Not Found" << true;
        }
    }
    void appauthAndDeviceauthFailures() {
        QFETCH(bool, device);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, rltMsg);
        QFETCH(bool, closed);
        CloudFixture f(kHost);
        f.client.appId = "APP1";
        f.client.tokenCode = "T";
        f.client.rltMsg = "earlier";
        // Only the first request gets this reply; the later deviceauth falls back to the fixture's
        // default answer.
        f.authServer.push(Reply(status, body));
        const bool result = device ? f.client.deviceauth("K/1 2") : f.client.appauth("APP1");
        QCOMPARE(result, ok);
        if (rltMsg == "*")
            QVERIFY(!f.client.rltMsg.empty());
        else
            QCOMPARE(Q(f.client.rltMsg), rltMsg);
        const auto first = f.authServer.last();
        QCOMPARE(Q(first.method), QString("GET"));
        // The device key is a single query value, so its slash and space must arrive as %2F and
        // %20.
        QCOMPARE(Q(first.target),
                 device ? QString("/deviceauth?deviceKey=K%2F1%202") : QString("/appauth?appId=APP1"));
        QCOMPARE(Q(first.body), QString());

        // Whether the client closed the connection shows only on the next request: a different
        // connection number means it had to open a new one.
        QVERIFY(f.client.deviceauth("again"));
        QCOMPARE(f.authServer.last().connection != first.connection, closed);
    }

    // The envelope of the common exchange, seen through QueryDevice on a client that holds its token.
    void envelope_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("rltMsg");  // "*": any failure text
        QTest::addColumn<QString>("reData");
        QTest::addColumn<bool>("closed");
        const QString keep = "keep";
        // Members are sorted by name, but the array keeps its order 2, 1 and the space inside the
        // string stays. Without a msg, rltMsg becomes empty and does not keep the earlier text.
        QTest::newRow("result 1, no msg")
            << 200 << QByteArray(R"({"result":1,"data":{"z":[2,1],"a":"b c"}})") << true << ""
            << R"({"a":"b c","z":[2,1]})" << false;
        // The text "1" counts as the number 1, and data may be an array as well as an object.
        QTest::newRow("result 1 as text")
            << 200 << QByteArray(R"({"result":"1","msg":"m","data":[]})") << true << "m"
            << "[]" << false;
        QTest::newRow("result 0") << 200 << QByteArray(R"({"result":0,"msg":"x","data":{"a":1}})") << false
                                  << "x" << keep << false;
        QTest::newRow("result 2") << 200 << QByteArray(R"({"result":2,"msg":"two","data":{}})") << false
                                  << "two" << keep << false;
        QTest::newRow("result -1") << 200 << QByteArray(R"({"result":-1,"data":{}})") << false << "" << keep
                                   << false;
        // 4294967297 cut down to 32 bits would be 1 and pass as success, so the value must be
        // compared at full width.
        QTest::newRow("result 2^32+1")
            << 200 << QByteArray(R"({"result":4294967297,"data":{}})") << false << "" << keep << false;
        QTest::newRow("no result") << 200 << QByteArray(R"({"msg":"m","data":{}})") << false << "m" << keep
                                   << false;
        // The string "{}" is neither an object nor an array. The call still succeeds, but the
        // caller's reData is left untouched.
        QTest::newRow("data not an object")
            << 200 << QByteArray(R"({"result":1,"msg":"m","data":"{}"})") << true << "m" << keep << false;
        // An empty body is a failure with an empty message, yet unlike unreadable text it leaves
        // the connection open.
        QTest::newRow("empty body") << 200 << QByteArray() << false << "" << keep << false;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>oops</html>") << false << "*" << keep << true;
        QTest::newRow("JSON but no object") << 200 << QByteArray("[1]") << false << "*" << keep << true;
        QTest::newRow("HTTP 500 with a msg") << 500 << QByteArray(R"({"result":1,"msg":"hidden","data":{}})")
                                             << false << "HTTP/1.1 500 Internal Server Error" << keep << true;
    }
    void envelope() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, rltMsg);
        QFETCH(QString, reData);
        QFETCH(bool, closed);
        CloudFixture f(kHost);
        f.Ready();
        f.client.rltMsg = "earlier";
        f.cloud.push(Reply(status, body));
        std::string out = "keep";
        QCOMPARE(f.client.QueryDevice("D", out), ok);
        if (rltMsg == "*") {
            // The exact parser text is left open, but it must be a new one: the marker set before
            // the call does not count.
            QVERIFY(!f.client.rltMsg.empty() && f.client.rltMsg != "earlier");
        } else {
            QCOMPARE(Q(f.client.rltMsg), rltMsg);
        }
        QCOMPARE(Q(out), reData);
        // Response keeps the raw body of an HTTP 200 reply even when it cannot be parsed; after an
        // HTTP error it is empty.
        QCOMPARE(Q(f.client.Response), status == 200 ? QString::fromUtf8(body) : QString());

        const int firstConnection = f.cloud.last().connection;
        // A second exchange, answered by the fixture's default, is needed to see which connection
        // the client uses now.
        QVERIFY(f.client.SyncDevice("D"));
        QCOMPARE(f.cloud.last().connection != firstConnection, closed);
    }

    // A failed token request leaves the connection open, even where any other exchange would close it.
    void failedAuthKeepsConnection_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("refused") << 200 << QByteArray(R"({"result":0,"msg":"no"})");
        QTest::newRow("HTTP 500") << 500 << QByteArray(R"({"result":1,"data":"T"})");
        QTest::newRow("not JSON") << 200 << QByteArray("<html>");
    }
    void failedAuthKeepsConnection() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        CloudFixture f(kHost);
        // With the key pair present and the token empty, the client goes straight to /auth, so the
        // queued reply below meets the token request and not the operation.
        f.Ready("APP1", "");
        f.cloud.push(Reply(status, body));
        std::string reData;
        QVERIFY_THROWS_EXCEPTION(EAbort, f.client.QueryDevice("D", reData));
        // Setting the token by hand skips a second auth request, so exactly two requests arrive:
        // the failed auth and this operation.
        f.client.tokenCode = "T";
        QVERIFY(f.client.QueryDevice("D", reData));
        const auto reqs = f.cloud.requests();
        QCOMPARE(reqs.size(), size_t(2));
        QCOMPARE(reqs[1].connection, reqs[0].connection);
        QCOMPARE(f.cloud.connectionsAccepted(), 1);
    }

    // DevRegPersons closes after every completed exchange; its neighbour DevDelPersons does not.
    void devRegPersonsClosesEveryTime() {
        CloudFixture f(kHost);
        f.Ready();
        // A success, a refusal and an empty body, one for each DevRegPersons call. The two
        // DevDelPersons calls then get the default answer.
        f.cloud.push(JsonReply(R"({"result":1})"));
        f.cloud.push(JsonReply(R"({"result":0,"msg":"refused"})"));
        f.cloud.push(JsonReply(""));
        QVERIFY(f.client.DevRegPersons("D", "P1"));
        QVERIFY(!f.client.DevRegPersons("D", "P1"));
        QVERIFY(!f.client.DevRegPersons("D", "P1"));
        QVERIFY(f.client.DevDelPersons("D", "P1"));
        QVERIFY(f.client.DevDelPersons("D", "P1"));
        const auto reqs = f.cloud.requests();
        QCOMPARE(reqs.size(), size_t(5));
        // Each DevRegPersons call needs a new connection: 1, 2, 3. The first DevDelPersons opens 4
        // because the call before it closed 3, and the second one stays on 4.
        QCOMPARE((QList<int>{reqs[0].connection, reqs[1].connection, reqs[2].connection, reqs[3].connection,
                             reqs[4].connection}),
                 (QList<int>{1, 2, 3, 4, 4}));
    }

    // "/", "&", "?", "=" and space travel encoded: each value stays one path element or one parameter.
    void valuesStayWhole() {
        CloudFixture f(kHost);
        const std::string app = "a/p p";
        const std::string key = "k/1&x=2?y z";
        const std::string name = "n&m=1+2 3";
        f.Ready(app, "t/&?");

        std::string reData;
        QVERIFY(f.client.QueryDevice(key, reData));
        auto req = f.cloud.last();
        // The key appears twice, as a path element and as a parameter, and is encoded the same way
        // in both places. An unencoded slash would split the path element, and a bare & would
        // start a new parameter.
        QCOMPARE(Q(req.target),
                 QString("/v1/a%2Fp%20p/device/k%2F1%26x%3D2%3Fy%20z?versionNo=v1&appId=a%2Fp%20p"
                         "&token=t%2F%26%3F&deviceKey=k%2F1%26x%3D2%3Fy%20z"));
        QCOMPARE(PathElements(req.target), (QStringList{"v1", Q(app), "device", Q(key)}));
        QCOMPARE(Show(DecodePairs(QueryOf(req.target), false)),
                 Show({{"versionNo", "v1"}, {"appId", app}, {"token", "t/&?"}, {"deviceKey", key}}));

        // The first argument is the person and the second the photo. The path names the person
        // first, while the query puts the photo's guid before personGuid.
        QVERIFY(f.client.DeletePhoto(key, name));
        req = f.cloud.last();
        QCOMPARE(PathElements(req.target), (QStringList{"v1", Q(app), "person", Q(key), "face", Q(name)}));
        QCOMPARE(Show(DecodePairs(QueryOf(req.target), false)), Show({{"versionNo", "v1"},
                                                                      {"appId", app},
                                                                      {"token", "t/&?"},
                                                                      {"guid", name},
                                                                      {"personGuid", key}}));

        QVERIFY(f.client.UpdateDevice(key, name, "tag"));
        req = f.cloud.last();
        QCOMPARE(Q(req.method), QString("PUT"));
        QCOMPARE(PathElements(req.target), (QStringList{"v1", Q(app), "device", Q(key)}));
        // UpdateDevice carries its parameters in the form body, so the query must be empty.
        QCOMPARE(Q(QueryOf(req.target)), QString());
        // In the form a space becomes '+', so a real plus has to be %2B: "n&m=1+2 3" turns into
        // n%26m%3D1%2B2+3. Mixing up the two encodings would change the value on the way back.
        QCOMPARE(Q(req.body),
                 QString("versionNo=v1&appId=a%2Fp+p&token=t%2F%26%3F&deviceKey=k%2F1%26x%3D2%3Fy+z"
                         "&name=n%26m%3D1%2B2+3&tag=tag"));
        QCOMPARE(Show(DecodePairs(req.body, true)), Show({{"versionNo", "v1"},
                                                          {"appId", app},
                                                          {"token", "t/&?"},
                                                          {"deviceKey", key},
                                                          {"name", name},
                                                          {"tag", "tag"}}));
    }

    // An empty form field is left out; the same key empty in a query is still sent.
    void emptyValues() {
        CloudFixture f(kHost);
        f.Ready();
        QVERIFY(f.client.CreateDevice("", "", ""));
        // All three arguments are empty and vanish, which leaves just the fields that the client
        // adds by itself.
        QCOMPARE(Q(f.cloud.last().body), QString("versionNo=v1&appId=app1&token=tok"));
        QVERIFY(f.client.DeleteDevice(""));
        // The path keeps its trailing slash with nothing after it, and the empty key still has its
        // place in the query.
        QCOMPARE(Q(f.cloud.last().target),
                 QString("/v1/app1/device/?versionNo=v1&appId=app1&token=tok&deviceKey="));
    }

    // Unbinding has no request behind it: nothing sent, nothing changed, no success reported.
    void disBindingDeviceDoesNothing() {
        CloudFixture f(kHost);
        // The reply fields and the request data are filled with markers, because a call that
        // merely cleared them would otherwise look like one that did nothing.
        f.client.rltMsg = "earlier";
        f.client.Response = "last reply";
        f.client.Data.Set("pass", "x");  // appId empty: a token step would abandon
        QVERIFY(!f.client.disBindingDevice("D"));
        QCOMPARE(Q(f.client.rltMsg), QString("earlier"));
        QCOMPARE(Q(f.client.Response), QString("last reply"));
        QCOMPARE(Q(f.client.Data.Value("pass")), QString("x"));
        QCOMPARE(f.client.Data.Count(), size_t(1));
        QVERIFY(f.shown.empty());
        QCOMPARE(f.cloud.requestCount() + f.authServer.requestCount(), size_t(0));
    }

    // The wall clock is read as if it were UTC, whatever the zone.
    void timestampIsWallClockAsUtc() {
        QCOMPARE(Q(vantor::CloudTimestamp(vantor::MakeDateTime(2019, 5, 1, 12, 0, 0))),
                 QString("1556712000"));
        // Milliseconds are cut off and not rounded: with 999 ms the result is still 1556712000 and
        // not one more.
        QCOMPARE(Q(vantor::CloudTimestamp(vantor::MakeDateTime(2019, 5, 1, 12, 0, 0, 999))),
                 QString("1556712000"));

        // One zone at UTC, one ahead of it and one behind, so an offset that is missing or has the
        // wrong sign shows in at least one of them.
        for (const char* tz : {"UTC", "Asia/Shanghai", "America/New_York"}) {
            // Declared inside the loop body, so each round restores the old zone before the next
            // one sets its own.
            ZoneGuard zone(tz);
            CloudFixture f(kHost);
            f.client.appKey = "k";
            f.client.appSecret = "s";
            // The plain Unix readings enclose the wall clock readings, which in turn enclose the
            // call. This order is what makes both range checks below hold across a change of
            // second.
            const std::time_t unixBefore = UnixNow();
            const long long before = WallClockAsUtc();
            QVERIFY(f.client.auth("v1", "APP1"));
            const long long after = WallClockAsUtc();
            const std::time_t unixAfter = UnixNow();
            // Field 1 is the timestamp, behind appKey, which is sent here because the key is not
            // empty.
            const long long ts = std::stoll(DecodePairs(f.cloud.last().body, true).at(1).second);
            QVERIFY2(ts >= before && ts <= after, tz);
            // Asia/Shanghai is 8 * 3600 = 28800 seconds ahead all year, so a fixed number can be
            // used. If the second changes during the call, with 100 before, 101 after and 28901
            // sent, the differences are 28801 and 28800 and both conditions still hold. New York's
            // offset changes with daylight saving and gets no such check.
            if (std::string(tz) == "Asia/Shanghai")
                QVERIFY(ts - unixBefore >= 28800 && ts - unixAfter <= 28800);
        }
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(CloudAuthTest)
#include "test_cloud_auth.moc"
