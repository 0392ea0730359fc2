// The cloud page's requests and reply summaries against a fake cloud and a fake device-authentication
// server on loopback: every row on the wire, the token's life, the summary lines, registration, device auth.
#include <QCryptographicHash>
#include <QDateTime>
#include <QtTest>

#include <memory>

#include "FakeServer.h"
#include "PageFixture.h"

using namespace pagetest;
using testsupport::FakeServer;
using testsupport::JsonReply;
using testsupport::Loopback;
using testsupport::ScriptedReply;

// Needed for the TCloudButton column of requestRows, whose cells travel as QVariant.
Q_DECLARE_METATYPE(vantor::cloudpage::TCloudButton)

namespace {

// Converts by explicit length, so the view needs no terminating zero. Q builds expected targets, B
// expected form bodies, and S turns recorded std::string values into comparable text.
QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
QByteArray B(std::string_view s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}
QString S(const std::string& s) {
    return QString::fromStdString(s);
}

// The local wall clock read as if it were UTC, in seconds: what the signature's timestamp must be.
qint64 WallClockAsUtc() {
    // Relabels local date and time as UTC without shifting them. In a UTC+8 zone the result is
    // 28800 seconds larger than the real Unix time.
    const QDateTime local = QDateTime::currentDateTime();
    return QDateTime(local.date(), local.time(), Qt::UTC).toSecsSinceEpoch();
}

// With result 1 the data and code lines appear even when nothing follows the colon.
const QStringList kOkSummary{"result:成功", "data:", "msg:ok", "code:"};  // the fake's default reply

}  // namespace

// Each test clicks buttons on a Page, which folds every result back into its inputs and its memo,
// boxes and errors. The fakes record what went over the wire, so a test can compare the sent bytes
// with what the user would see.
class CloudPageExchangeTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeServer> cloud;
    // A server apart from the cloud, so that a test can prove which of the two a button talked to.
    std::unique_ptr<FakeServer> authServer;
    // Carries token and taskId from click to click within one test; init replaces it so nothing
    // leaks into the next row.
    Page page;

    // Queues the answer for the coming request and must therefore precede the click. With nothing
    // queued the fake sends its default reply.
    void respond(const std::string& body) { cloud->push(JsonReply(body)); }

private slots:
    // The servers come first because the settings are filled from their url().
    void init() {
        cloud = std::make_unique<FakeServer>(Loopback(70), 0);
        authServer = std::make_unique<FakeServer>(Loopback(71), 0);
        page = Page{};
        page.settings.cloudRoot = cloud->url();
        page.settings.deviceAuthRoot = authServer->url();
    }
    void cleanup() {
        cloud.reset();
        authServer.reset();
    }

    // Each request button before any "鉴权": verb, path, parameters in order, no token in forms, an empty
    // token pair in queries, and the summary of the reply.
    void requestRows_data() {
        QTest::addColumn<TCloudButton>("button");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("body");
        const QString app = "/v1/APP/";
        // The query prefix ends in an empty token value, while the form prefix below has no token
        // field at all. For 设备查询 the target becomes /v1/APP/device/, the key, then
        // ?versionNo=v1&appId=APP&token=&deviceKey= and the key again.
        const QString q = "?versionNo=v1&appId=APP&token=";
        const QByteArray f = "versionNo=v1&appId=APP";
        // The name is sent as percent-encoded UTF-8, three bytes for each of its five characters.
        QTest::newRow("设备创建") << TCloudButton::BitBtn2 << "POST" << app + "device"
                                  << f + "&deviceKey=" + B(kD1) +
                                         "&name=%E6%B5%8B%E8%AF%95%E4%BA%BA%E8%84%B8%E6%9C%BA&tag=kmen001";
        QTest::newRow("设备删除") << TCloudButton::BitBtn3 << "DELETE"
                                  << app + "device/" + Q(kD1) + q + "&deviceKey=" + Q(kD1) << QByteArray();
        QTest::newRow("设备绑定") << TCloudButton::BitBtn4 << "POST" << app + "device/binding"
                                  << f + "&deviceKey=" + B(kD1);
        // The prefix already ends in a slash, so the expected target is /v1/APP//device/enabling.
        // The comparison is exact, which makes the doubled slash part of the request here and in
        // the 设备禁用 row.
        QTest::newRow("设备启用") << TCloudButton::BitBtn11 << "POST" << app + "/device/enabling"
                                  << f + "&deviceKey=" + B(kD1);
        QTest::newRow("设备禁用") << TCloudButton::BitBtn24 << "POST" << app + "/device/disabling"
                                  << f + "&deviceKey=" + B(kD1);
        QTest::newRow("设备查询") << TCloudButton::BitBtn12 << "GET"
                                  << app + "device/" + Q(kD2) + q + "&deviceKey=" + Q(kD2) << QByteArray();
        QTest::newRow("设备同步") << TCloudButton::BitBtn15 << "POST" << app + "device/synchronization"
                                  << f + "&deviceKey=" + B(kD1);
        QTest::newRow("设备授权人员")
            << TCloudButton::BitBtn27 << "GET"
            << app + "device/" + Q(kD2) + "/people" + q + "&deviceKey=" + Q(kD2) << QByteArray();
        QTest::newRow("查询设备配置")
            << TCloudButton::BitBtn28 << "GET"
            << app + "device/" + Q(kD3) + "/setting" + q + "&deviceKey=" + Q(kD3) << QByteArray();
        // The only PUT in the table. Its settings travel in the form body, in this fixed order,
        // with the four-character text as twelve encoded bytes.
        QTest::newRow("修改设备配置")
            << TCloudButton::Button2 << "PUT" << app + "device/" + Q(kD1) + "/setting"
            << f + "&deviceKey=" + B(kD1) +
                   "&ttsModType=100&ttsModContent=%E8%AF%86%E5%88%AB%E6%88%90%E5%8A%9F"
                   "&displayModType=1&comModType=1&recDisModType=3";
        QTest::newRow("人员录入") << TCloudButton::BitBtn5 << "POST" << app + "person"
                                  << f + "&name=Orsolin&idNo=" + B(kPersonIdNo) + "&phone=" + B(kPersonPhone);
        QTest::newRow("人员删除") << TCloudButton::BitBtn6 << "DELETE"
                                  << app + "person/" + Q(kP5) + q + "&guid=" + Q(kP5) << QByteArray();
        QTest::newRow("人员查询") << TCloudButton::BitBtn7 << "GET"
                                  << app + "person/" + Q(kP1) + q + "&guid=" + Q(kP1) << QByteArray();
        QTest::newRow("人员设备受权")
            << TCloudButton::BitBtn16 << "POST" << app + "person/" + Q(kP2) + "/devices"
            << f + "&guid=" + B(kP2) + "&deviceKeys=" + B(kD2);
        QTest::newRow("人员设备销权")
            << TCloudButton::BitBtn17 << "POST" << app + "person/" + Q(kP3) + "/devices/delete"
            << f + "&guid=" + B(kP3) + "&deviceKeys=" + B(kD4);
        // Page size and index appear twice, joined as 20-0 in the path and as separate parameters.
        QTest::newRow("人员授权设备查询") << TCloudButton::BitBtn25 << "GET"
                                          << app + "people/20-0" + q + "&length=20&index=0" << QByteArray();
        // Here guid names the photo and personGuid the person, whereas in the person rows guid is
        // the person. The photo comes first in the query although the path names the person first.
        QTest::newRow("照片删除") << TCloudButton::BitBtn9 << "DELETE"
                                  << app + "person/" + Q(kP1) + "/face/" + Q(kF2) + q + "&guid=" + Q(kF2) +
                                         "&personGuid=" + Q(kP1)
                                  << QByteArray();
        QTest::newRow("照片查询") << TCloudButton::BitBtn10 << "GET"
                                  << app + "person/" + Q(kP1) + "/faces" + q + "&guid=" + Q(kP1)
                                  << QByteArray();
        // The same two parameters as in 照片删除 but in the opposite order, which matters because
        // targets are compared as whole strings.
        QTest::newRow("照片状态查询") << TCloudButton::BitBtn18 << "GET"
                                      << app + "person/" + Q(kP4) + "/face/" + Q(kF1) + "/state" + q +
                                             "&personGuid=" + Q(kP4) + "&guid=" + Q(kF1)
                                      << QByteArray();
        QTest::newRow("开启注册模式")
            << TCloudButton::BitBtn13 << "POST"
            << app + "person/" + Q(kP1) + "/device/" + Q(kD3) + "/registeration/state"
            << f + "&deviceKey=" + B(kD3) + "&personGuid=" + B(kP1);
        // init leaves taskId empty, so the form has no such field; registration() covers the case
        // where one is kept.
        QTest::newRow("拍照注册 without taskId")
            << TCloudButton::BitBtn14 << "POST"
            << app + "person/" + Q(kP1) + "/device/" + Q(kD3) + "/registeration"
            << f + "&deviceKey=" + B(kD3) + "&personGuid=" + B(kP1);
    }
    void requestRows() {
        QFETCH(TCloudButton, button);
        QFETCH(QString, method);
        QFETCH(QString, target);
        QFETCH(QByteArray, body);
        // The device, person, photo and setting boxes are not inputs at all; Edit3/Edit4 are not read here.
        page.in.Edit3 = "ignored-key";
        page.in.Edit4 = "ignored-secret";
        page.click(button);
        // Exactly one request: no button authenticates first or repeats its call.
        QCOMPARE(cloud->requestCount(), size_t(1));
        const auto req = cloud->last();
        QCOMPARE(S(req.method), method);
        // Compares the raw target, so a change in parameter order or escaping fails here even if a
        // server would read it the same way.
        QCOMPARE(S(req.target), target);
        QCOMPARE(QByteArray::fromStdString(req.body), body);
        QCOMPARE(page.memo, kOkSummary);
        QCOMPARE(authServer->requestCount(), size_t(0));
    }

    // Version, application id and token travel percent-encoded and never add a path element or a parameter.
    void valuesAreEncoded() {
        page.in.Edit1 = "v 2";
        page.in.Edit2 = "a/b&c";
        page.in.token = "t+k=?";
        // In path and query a space becomes %20. The slash in a/b&c becomes %2F, so the
        // application id stays one path element, and its ampersand becomes %26, so it cannot start
        // a new parameter.
        page.click(TCloudButton::BitBtn12);
        QCOMPARE(S(cloud->last().target),
                 "/v%202/a%2Fb%26c/device/" + Q(kD2) +
                     "?versionNo=v%202&appId=a%2Fb%26c&token=t%2Bk%3D%3F&deviceKey=" + Q(kD2));
        // The same values in a form body: the space of "v 2" is now a plus sign, and the real plus
        // in the token has to be %2B to stay distinct from it.
        page.click(TCloudButton::BitBtn4);
        QCOMPARE(S(cloud->last().target), QString("/v%202/a%2Fb%26c/device/binding"));
        QCOMPARE(QByteArray::fromStdString(cloud->last().body),
                 "versionNo=v+2&appId=a%2Fb%26c&token=t%2Bk%3D%3F&deviceKey=" + B(kD1));
    }

    // Headers of the per-click client, and a connection of its own for every click.
    void perClickClient() {
        page.click(TCloudButton::BitBtn4);
        page.click(TCloudButton::BitBtn7);
        const auto reqs = cloud->requests();
        QCOMPARE(reqs.size(), size_t(2));
        for (const auto& req : reqs) {
            QCOMPARE(S(req.version), QString("1.1"));
            QCOMPARE(S(req.header("Accept")),
                     QString("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"));
            QCOMPARE(S(req.header("User-Agent")), QString("Mozilla/3.0 (compatible; Indy Library)"));
            // The token travels only as a parameter, not in an Authorization header.
            QVERIFY(!req.hasHeader("Range") && !req.hasHeader("Authorization"));
        }
        // Only the first click is a POST with a form body; the second is a GET, so the content
        // type is checked on the first alone.
        QCOMPARE(S(reqs[0].header("Content-Type")), QString("application/x-www-form-urlencoded"));
        // Different connection ids show that no connection is kept and reused between clicks.
        QVERIFY(reqs[0].connection != reqs[1].connection);
    }

    // "鉴权": what is signed and sent, the masked summary, and which token the later clicks carry.
    void tokenLifecycle() {
        page.click(TCloudButton::BitBtn4);
        QVERIFY(!FormNames(cloud->last().body).contains("token"));

        respond(R"({"result":1,"data":"T0k-en_1","msg":"授权成功","code":"0"})");
        // The two readings bracket the click, and both bounds are inclusive, so a second that
        // ticks over in between does not break the check.
        const qint64 before = WallClockAsUtc();
        page.memo.clear();
        page.click(TCloudButton::BitBtn1);
        const qint64 after = WallClockAsUtc();

        const auto auth = cloud->last();
        QCOMPARE(S(auth.method), QString("POST"));
        QCOMPARE(S(auth.target), QString("/v1/APP/auth"));
        // Version and application id are in the path of this request and not repeated in the form.
        // The names are compared as a list, so their order counts too.
        QCOMPARE(FormNames(auth.body), QByteArrayList({"appKey", "timestamp", "sign"}));
        QCOMPARE(FormValue(auth.body, "appKey"), QByteArray("KEY"));
        const QByteArray ts = FormValue(auth.body, "timestamp");
        QVERIFY2(ts.toLongLong() >= before && ts.toLongLong() <= after, ts.constData());
        // The signature is the lower-case hex MD5 of key, timestamp and secret joined without
        // separators. It is recomputed from the timestamp as sent, so it must match whatever
        // second the click fell in.
        QCOMPARE(FormValue(auth.body, "sign"),
                 QCryptographicHash::hash("KEY" + ts + "SECRET", QCryptographicHash::Md5).toHex());

        // The eight characters of T0k-en_1 show as eight asterisks in the memo, while Edit5
        // receives the token in clear.
        QCOMPARE(page.memo, QStringList({"result:成功", "data:********", "msg:授权成功", "code:0"}));
        QCOMPARE(page.edit5, QString("T0k-en_1"));

        // From now on forms carry the token field and queries fill the value that was empty
        // before.
        page.click(TCloudButton::BitBtn4);
        QCOMPARE(FormValue(cloud->last().body, "token"), QByteArray("T0k-en_1"));
        page.click(TCloudButton::BitBtn12);
        QVERIFY(S(cloud->last().target).endsWith("&token=T0k-en_1&deviceKey=" + Q(kD2)));

        // A refused, empty, broken or unanswered second "鉴权" keeps the first token everywhere.
        page.memo.clear();
        // With result 0 the data is neither shown nor taken as a token, and the numeric code is
        // printed as text.
        respond(R"({"result":0,"data":"NEW","msg":"签名错误","code":401})");
        page.click(TCloudButton::BitBtn1);
        QCOMPARE(page.memo, QStringList({"result:失败", "msg:签名错误", "code:401"}));
        // Cleared once for the three clicks that follow: silent() afterwards proves that none of
        // them wrote a line or opened a box.
        page.memo.clear();
        respond("");
        page.click(TCloudButton::BitBtn1);
        ScriptedReply err = JsonReply(R"({"result":1,"data":"NEW"})");
        // The body alone would be a valid success with a new token; the 500 status must keep it
        // from being read.
        err.status = 500;
        cloud->push(err);
        page.click(TCloudButton::BitBtn1);
        respond("not json");
        page.click(TCloudButton::BitBtn1);
        QVERIFY(page.silent());
        QCOMPARE(page.edit5, QString("T0k-en_1"));
        // Edit5 could be right while the stored input is wrong, so a further request confirms
        // which token is really sent.
        page.click(TCloudButton::BitBtn7);
        QVERIFY(S(cloud->last().target).contains("&token=T0k-en_1&guid="));
    }

    // Empty key and secret boxes are sent as they are: no appKey field, the signature over the timestamp.
    void authWithEmptyBoxes() {
        page.in.Edit1 = "v9";
        page.in.Edit3.clear();
        page.in.Edit4.clear();
        respond(R"({"result":1,"data":"令牌ab","msg":"ok"})");
        page.click(TCloudButton::BitBtn1);
        const auto auth = cloud->last();
        QCOMPARE(S(auth.target), QString("/v9/APP/auth"));
        QCOMPARE(FormNames(auth.body), QByteArrayList({"timestamp", "sign"}));
        // With key and secret empty, the text to hash shrinks to the timestamp alone.
        QCOMPARE(
            FormValue(auth.body, "sign"),
            QCryptographicHash::hash(FormValue(auth.body, "timestamp"), QCryptographicHash::Md5).toHex());
        // One mask character per character, not per byte.
        QCOMPARE(page.memo, QStringList({"result:成功", "data:****", "msg:ok", "code:"}));
        // The stored token is the unmasked UTF-8 text: eight bytes for the four characters behind
        // the four asterisks.
        QCOMPARE(page.in.token, std::string("令牌ab"));
    }

    // A reply that is JSON under status 200 gives a result line, a data line only for result 1,
    // then msg and code, blank when absent. An error status or a body that is not JSON gives no
    // lines.
    void replySummary_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("result 1, object data")
            << 200 << R"({"result":1,"data":{"guid":"G"},"msg":"ok","code":"0"})"
            << QStringList{"result:成功", R"(data:{"guid":"G"})", "msg:ok", "code:0"};
        QTest::newRow("result 0, no data line")
            << 200 << R"({"result":0,"data":{"guid":"G"},"msg":"ok","code":"0"})"
            << QStringList{"result:失败", "msg:ok", "code:0"};
        QTest::newRow("no msg, no code")
            << 200 << R"({"result":1,"data":"x"})" << QStringList{"result:成功", "data:x", "msg:", "code:"};
        // Nested data is printed without spaces and with object keys sorted, so a comes before b
        // whatever the reply's order; array order is kept.
        QTest::newRow("numbers as text, compact nested data")
            << 200 << R"({"code":-7,"result":1,"msg":12,"data":[{"b":1,"a":[true, null]}, 2.5]})"
            << QStringList{"result:成功", R"(data:[{"a":[true,null],"b":1},2.5])", "msg:12", "code:-7"};
        QTest::newRow("result 2") << 200 << R"({"result":2,"msg":"m"})"
                                  << QStringList{"result:失败", "msg:m", "code:"};
        QTest::newRow("result -1") << 200 << R"({"result":-1})"
                                   << QStringList{"result:失败", "msg:", "code:"};
        // 4294967297 is 2^32 + 1. Cut to 32 bits it would be 1 and pass for success, so the value
        // must be judged at its full width.
        QTest::newRow("result beyond 32 bits")
            << 200 << R"({"result":4294967297})" << QStringList{"result:失败", "msg:", "code:"};
        QTest::newRow("no result") << 200 << R"({"msg":"中文消息"})"
                                   << QStringList{"result:失败", "msg:中文消息", "code:"};
        QTest::newRow("empty body") << 200 << "" << QStringList{};
        QTest::newRow("not JSON") << 200 << "<html>busy</html>" << QStringList{};
        // Valid JSON that is not an object counts as a failed reply with blank fields, unlike the
        // unparseable body above, which stays silent. Even the bare number 1 is no success, since
        // there is no result member to read.
        QTest::newRow("JSON array") << 200 << "[1,2]" << QStringList{"result:失败", "msg:", "code:"};
        QTest::newRow("JSON number") << 200 << "1" << QStringList{"result:失败", "msg:", "code:"};
        QTest::newRow("JSON null") << 200 << "null" << QStringList{"result:失败", "msg:", "code:"};
        // The status is decisive: result 1 in the body does not produce a summary under a 404.
        QTest::newRow("HTTP error with a JSON body") << 404 << R"({"result":1,"msg":"x"})" << QStringList{};
    }
    void replySummary() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QStringList, lines);
        ScriptedReply reply = JsonReply(body.toStdString());
        reply.status = status;
        cloud->push(reply);
        page.click(TCloudButton::BitBtn7);
        QCOMPARE(page.memo, lines);
        QVERIFY(page.boxes.isEmpty() && page.errors.isEmpty());
    }

    // "开启注册模式" keeps `data` as the task id only on success; "拍照注册" sends what is kept.
    void registration() {
        page.click(TCloudButton::BitBtn14);
        QVERIFY(!FormNames(cloud->last().body).contains("taskId"));

        // A failed start must not store its data; otherwise LOST would go out with the next 拍照注册.
        respond(R"({"result":0,"data":"LOST","msg":"busy"})");
        page.click(TCloudButton::BitBtn13);
        QCOMPARE(page.in.taskId, std::string());

        respond(R"({"result":1,"data":"TASK-9","msg":"ok"})");
        page.click(TCloudButton::BitBtn13);
        QCOMPARE(page.in.taskId, std::string("TASK-9"));
        page.click(TCloudButton::BitBtn14);
        // taskId is appended after the fields that are there without it, and their order does not
        // change.
        QCOMPARE(FormNames(cloud->last().body),
                 QByteArrayList({"versionNo", "appId", "deviceKey", "personGuid", "taskId"}));
        QCOMPARE(FormValue(cloud->last().body, "taskId"), QByteArray("TASK-9"));

        // Data that is an object is kept as compact JSON text with sorted keys, so id moves ahead
        // of task.
        respond(R"({"result":1,"data":{"task":7,"id":"x"}})");
        page.click(TCloudButton::BitBtn13);
        QCOMPARE(page.in.taskId, std::string(R"({"id":"x","task":7})"));
        // A later failure leaves the previous task id in place; it neither clears nor replaces it.
        respond(R"({"result":0,"data":"LOST"})");
        page.click(TCloudButton::BitBtn13);
        QCOMPARE(page.in.taskId, std::string(R"({"id":"x","task":7})"));
    }

    // Any JSON reply under status 200 opens one of two fixed boxes, and the server's msg is not
    // shown in either. Empty bodies, text that is not JSON and error statuses open none.
    void deviceAuth_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("result 1") << 200 << R"({"result":1,"msg":"hidden"})" << QStringList{"设备认证成功"};
        QTest::newRow("result 0") << 200 << R"({"result":0,"msg":"hidden"})" << QStringList{"设备认证失败"};
        QTest::newRow("no result") << 200 << R"({"msg":"hidden"})" << QStringList{"设备认证失败"};
        QTest::newRow("JSON array") << 200 << "[]" << QStringList{"设备认证失败"};
        QTest::newRow("JSON string") << 200 << R"("ok")" << QStringList{"设备认证失败"};
        QTest::newRow("empty body") << 200 << "" << QStringList{};
        QTest::newRow("not JSON") << 200 << "oops" << QStringList{};
        QTest::newRow("HTTP error") << 503 << R"({"result":1})" << QStringList{};
    }
    void deviceAuth() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QStringList, boxes);
        ScriptedReply reply = JsonReply(body.toStdString());
        reply.status = status;
        authServer->push(reply);
        // Set so that the exact target below proves the token is not sent to the
        // device-authentication server.
        page.in.token = "TOKEN";
        page.click(TCloudButton::Button1);
        QCOMPARE(authServer->requestCount(), size_t(1));
        QCOMPARE(S(authServer->last().method), QString("GET"));
        QCOMPARE(S(authServer->last().target), "/deviceauth?deviceKey=" + Q(kD2));
        QCOMPARE(cloud->requestCount(), size_t(0));
        QCOMPARE(page.boxes, boxes);
        // The verdict appears only as a message box; this button writes no memo summary.
        QVERIFY(page.memo.isEmpty() && page.errors.isEmpty());
    }

    // No server at either root: every button that talks to one shows nothing and changes nothing.
    void unreachableIsSilent() {
        // The settings still hold the addresses of both servers, so the clicks go to roots where
        // nothing listens any more.
        cloud.reset();
        authServer.reset();
        page.in.token = "KEPT";
        page.in.taskId = "TASK";
        // Walks the page's own button list, so a button added there is covered without touching
        // this test.
        for (const auto& b : CloudButtons()) {
            // These two look for a local picture before any exchange and report its absence in an
            // error box, which would break the silence checked below.
            if (b.id == TCloudButton::BitBtn8 || b.id == TCloudButton::BitBtn19)
                continue;  // local files first
            page.click(b.id);
        }
        // On failure the message prints everything the page showed, since one check covers many
        // clicks.
        QVERIFY2(page.silent(),
                 qPrintable(page.memo.join('|') + page.boxes.join('|') + page.errors.join('|')));
        // Both were set before the loop, so a click that cleared or overwrote them without showing
        // anything is caught too.
        QCOMPARE(page.in.token, std::string("KEPT"));
        QCOMPARE(page.in.taskId, std::string("TASK"));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(CloudPageExchangeTest)
#include "test_exchange.moc"
