// What the listener answers and prints for a request read whole, decided without a socket: the paths, the
// methods, the parameters and the values a terminal (or anybody else) may send.
#include <QtTest>

#include <chrono>
#include <string_view>

#include "core/TimeConv.h"
#include "listener/CallbackDecision.h"

using namespace vantor;

namespace {

const QByteArray kSuccessBody = "{\"result\":1,\"success\":true}";
constexpr std::size_t kMaxParams = 50;
const QByteArray kForm = "application/x-www-form-urlencoded";

std::string BracketedTime(TDateTime t) {
    return "<" + FormatDateTime(t) + ">";
}

std::string_view View(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

TCallbackDecision Decide(const QByteArray& method, const QByteArray& target,
                         const QByteArray& contentType = {}, const QByteArray& body = {},
                         std::chrono::system_clock::time_point received = {}) {
    return DecideCallback(
        {View(method), View(target), View(contentType), View(body), "127.0.0.5:40001", received}, kMaxParams,
        BracketedTime);
}

QByteArray Params(int count) {
    QByteArray q = "time=1";
    for (int i = 1; i < count; ++i) q += "&p" + QByteArray::number(i) + "=" + QByteArray::number(i);
    return q;
}

QString ParamLines(int count) {
    QString lines = "time=1";
    for (int i = 1; i < count; ++i) lines += QString("\r\np%1=%1").arg(i);
    return lines;
}

}  // namespace

class CallbackDecisionTest : public QObject {
    Q_OBJECT

private slots:
    // Every row: the reply, whether it waits for the print, and the line printed (none: no entry).
    void decide_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("completed");  // the handler's header values
        QTest::addColumn<QByteArray>("replyBody");
        QTest::addColumn<bool>("afterPrint");
        QTest::addColumn<QStringList>("log");

        const QByteArray none;
        const QStringList nothing;
        const QByteArray hb = "/heartbeat?deviceKey=DK1&time=1505802056324";
        const QString hbTime = "<2017-09-19 14:20:56>";
        const QByteArray big(20000, 'q');

        // Recognition events: answered with the success body once printed.
        QTest::newRow("attendance") << QByteArray("GET")
                                    << QByteArray("/attendance?deviceKey=DK1&personId=P1&time=1505802056324")
                                    << none << none << 200 << true << kSuccessBody << true
                                    << QStringList{"deviceKey=DK1\r\npersonId=P1\r\ntime=1505802056324"};
        QTest::newRow("HEAD attendance")
            << QByteArray("HEAD") << QByteArray("/attendance?time=7") << none << none << 200 << true
            << kSuccessBody << true << QStringList{"time=7"};
        QTest::newRow("path in capitals, form body")
            << QByteArray("POST") << QByteArray("/ATTENDANCE") << kForm << QByteArray("time=-1") << 200
            << true << kSuccessBody << true << QStringList{"time=-1"};
        QTest::newRow("escaped path, mixed case")
            << QByteArray("GET") << QByteArray("/%61TTEND%41nce?time=1") << none << none << 200 << true
            << kSuccessBody << true << QStringList{"time=1"};
        QTest::newRow("time with an escaped plus")
            << QByteArray("GET") << QByteArray("/attendance?time=%2B5") << none << none << 200 << true
            << kSuccessBody << true << QStringList{"time=+5"};
        QTest::newRow("time in the last millisecond of 9999")
            << QByteArray("GET") << QByteArray("/attendance?time=253402271999999") << none << none << 200
            << true << kSuccessBody << true << QStringList{"time=253402271999999"};
        QTest::newRow("a 20000-byte value")
            << QByteArray("POST") << QByteArray("/attendance") << kForm << "time=3&photo=" + big << 200
            << true << kSuccessBody << true << QStringList{"time=3\r\nphoto=" + QString::fromLatin1(big)};
        QTest::newRow("parameters at the bound")
            << QByteArray("GET") << "/attendance?" + Params(kMaxParams) << none << none << 200 << true
            << kSuccessBody << true << QStringList{ParamLines(kMaxParams)};

        // Not a callback: refused or answered with nothing, no line.
        QTest::newRow("trailing slash is another path")
            << QByteArray("GET") << QByteArray("/attendance/?time=1") << none << none << 404 << true << none
            << false << nothing;
        QTest::newRow("escaped question mark is part of the path")
            << QByteArray("GET") << QByteArray("/attendance%3Ftime=1") << none << none << 404 << true << none
            << false << nothing;
        QTest::newRow("escaped NUL after the path")
            << QByteArray("GET") << QByteArray("/heartbeat%00?time=1&personCount=1&faceCount=1") << none
            << none << 404 << true << none << false << nothing;
        QTest::newRow("absolute form")
            << QByteArray("GET") << QByteArray("http://127.0.0.5/attendance?time=1") << none << none << 404
            << true << none << false << nothing;
        QTest::newRow("unknown path with a form")
            << QByteArray("POST") << QByteArray("/index.html?time=1") << kForm << QByteArray("a=1") << 404
            << true << none << false << nothing;
        QTest::newRow("root") << QByteArray("GET") << QByteArray("/") << none << none << 404 << true << none
                              << false << nothing;
        QTest::newRow("PUT") << QByteArray("PUT") << QByteArray("/attendance?time=1")
                             << QByteArray("text/plain") << QByteArray("x") << 200 << false << none << false
                             << nothing;
        QTest::newRow("OPTIONS") << QByteArray("OPTIONS") << hb + "&personCount=1&faceCount=2" << none << none
                                 << 200 << false << none << false << nothing;
        QTest::newRow("method in small letters") << QByteArray("get") << QByteArray("/attendance?time=1")
                                                 << none << none << 200 << false << none << false << nothing;
        QTest::newRow("one parameter past the bound")
            << QByteArray("GET") << "/attendance?" + Params(kMaxParams + 1) << none << none << 413 << false
            << none << false << nothing;
        QTest::newRow("past the bound counts body and query together")
            << QByteArray("POST") << "/attendance?" + Params(kMaxParams / 2 + 1) << kForm
            << Params(kMaxParams / 2) << 413 << false << none << false << nothing;
        QTest::newRow("past the bound before the method")
            << QByteArray("PUT") << "/nowhere?" + Params(kMaxParams + 1) << none << none << 413 << false
            << none << false << nothing;

        // A recognition event whose time does not read.
        for (const char* time : {"", "abc", "1.5", "+5", "0x10", "9223372036854775807", "253402272000000",
                                 "-62135625600001", "99999999999999999999"}) {
            QTest::addRow("attendance time '%s'", time)
                << QByteArray("GET") << "/attendance?deviceKey=DK1&time=" + QByteArray(time) << none << none
                << 200 << false << none << false << nothing;
        }
        QTest::newRow("attendance without time")
            << QByteArray("GET") << QByteArray("/attendance?deviceKey=DK1") << none << none << 200 << false
            << none << false << nothing;

        // Heartbeats and registrations: answered at once with nothing, the line follows.
        QTest::newRow("heartbeat") << QByteArray("GET") << hb + "&ip=192.168.1.20&personCount=12&faceCount=30"
                                   << none << none << 200 << true << none << false
                                   << QStringList{"心跳：" + hbTime + " 192.168.1.20 DK1 12 30"};
        QTest::newRow("heartbeat, the first of two ip")
            << QByteArray("GET") << hb + "&ip=10.0.0.1&IP=10.0.0.2&personCount=1&faceCount=2" << none << none
            << 200 << true << none << false << QStringList{"心跳：" + hbTime + " 10.0.0.1 DK1 1 2"};
        QTest::newRow("heartbeat, 32-bit ends, no ip")
            << QByteArray("GET") << hb + "&personCount=2147483647&faceCount=-2147483648" << none << none
            << 200 << true << none << false
            << QStringList{"心跳：" + hbTime + "  DK1 2147483647 -2147483648"};
        QTest::newRow("heartbeat, escaped plus in a count")
            << QByteArray("GET") << hb + "&personCount=%2B12&faceCount=0" << none << none << 200 << true
            << none << false << QStringList{"心跳：" + hbTime + "  DK1 12 0"};
        QTest::newRow("heartbeat at the first millisecond of year 1")
            << QByteArray("GET") << QByteArray("/heartbeat?time=-62135625600000&personCount=0&faceCount=0")
            << none << none << 200 << true << none << false
            << QStringList{"心跳：<0001-01-01 00:00:00>   0 0"};
        QTest::newRow("heartbeat, line break in a value")
            << QByteArray("POST") << QByteArray("/heartbeat") << kForm
            << QByteArray("time=0&deviceKey=a%0D%0Ab&personCount=1&faceCount=1") << 200 << true << none
            << false << QStringList{"心跳：<1970-01-01 08:00:00>  a\r\nb 1 1"};
        for (const char* counts : {"personCount=12&faceCount=x", "personCount=2147483648&faceCount=1",
                                   "personCount=1&faceCount=-2147483649", "personCount=+12&faceCount=1",
                                   "personCount=1", "faceCount=1"}) {
            QTest::addRow("heartbeat %s", counts) << QByteArray("GET") << hb + "&" + counts << none << none
                                                  << 200 << false << none << false << nothing;
        }
        QTest::newRow("heartbeat without time")
            << QByteArray("GET") << QByteArray("/heartbeat?deviceKey=DK1&personCount=1&faceCount=1") << none
            << none << 200 << false << none << false << nothing;
        QTest::newRow("imgreg")
            << QByteArray("POST") << QByteArray("/imgreg") << kForm
            << QByteArray(
                   "deviceKey=DK2&personId=P9&time=0&ip=10.1.1.1&imgPath=%2Fsdcard%2Fa.jpg&"
                   "faceId=F1&featureKey=K+7")
            << 200 << true << none << false
            << QStringList{"注册回调：<1970-01-01 08:00:00> 10.1.1.1 DK2 P9 F1 /sdcard/a.jpg K 7"};
        QTest::newRow("imgreg, only time")
            << QByteArray("GET") << QByteArray("/IMGREG?time=86400000") << none << none << 200 << true << none
            << false << QStringList{"注册回调：<1970-01-02 08:00:00>      "};
        QTest::newRow("imgreg time abc") << QByteArray("GET") << QByteArray("/imgreg?time=abc&deviceKey=DK2")
                                         << none << none << 200 << false << none << false << nothing;
    }
    void decide() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, completed);
        QFETCH(QByteArray, replyBody);
        QFETCH(bool, afterPrint);
        QFETCH(QStringList, log);

        const TCallbackDecision d = Decide(method, target, contentType, body);
        QCOMPARE(d.reply.status, unsigned(status));
        QCOMPARE(d.reply.completed, completed);
        QCOMPARE(QByteArray::fromStdString(d.reply.body), replyBody);
        // Only the success body names its type.
        QCOMPARE(QByteArray::fromStdString(d.reply.contentType),
                 replyBody.isEmpty() ? QByteArray() : QByteArray("text/html; charset=ISO-8859-1"));
        QCOMPARE(d.afterPrint, afterPrint);
        QStringList printed;
        if (d.entry) printed << QString::fromStdString(d.entry->line);
        QCOMPARE(printed, log);
    }

    // Where parameters come from and how they read, as the recognition event prints them.
    void parameters_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QString>("printed");

        const QByteArray event = "deviceKey=DK&personId=%E5%BC%A0+%E4%B8%89&time=1505802056324";
        const QString lines = "deviceKey=DK\r\npersonId=张 三\r\ntime=1505802056324";
        QTest::newRow("GET query") << QByteArray("GET") << QByteArray() << QByteArray() << event << lines;
        QTest::newRow("form POST") << QByteArray("POST") << kForm << event << QByteArray() << lines;
        QTest::newRow("form type with charset and capitals")
            << QByteArray("POST") << QByteArray("Application/X-WWW-Form-Urlencoded; charset=UTF-8") << event
            << QByteArray() << lines;
        QTest::newRow("form body on a GET") << QByteArray("GET") << kForm << event << QByteArray() << lines;
        QTest::newRow("body first, then query")
            << QByteArray("POST") << kForm << QByteArray("a=1&time=2") << QByteArray("b=3&a=4")
            << QString("a=1\r\ntime=2\r\nb=3\r\na=4");
        QTest::newRow("text body: only the query")
            << QByteArray("POST") << QByteArray("text/plain") << QByteArray("a=1&b=2") << QByteArray("time=5")
            << "time=5";
        QTest::newRow("JSON body: only the query")
            << QByteArray("POST") << QByteArray("application/json") << QByteArray("{\"time\":1}")
            << QByteArray("time=6&x=y") << QString("time=6\r\nx=y");
        QTest::newRow("form type as a prefix of another")
            << QByteArray("POST") << QByteArray("application/x-www-form-urlencodedx") << QByteArray("a=1")
            << QByteArray("time=7") << "time=7";
        QTest::newRow("name matched without case")
            << QByteArray("GET") << QByteArray() << QByteArray() << QByteArray("TIME=8") << QString("TIME=8");
        QTest::newRow("only separators around") << QByteArray("GET") << QByteArray() << QByteArray()
                                                << QByteArray("&&&time=9&&&") << QString("time=9");
        QTest::newRow("odd pieces")
            << QByteArray("GET") << QByteArray() << QByteArray()
            << QByteArray("time=9&&solo&=v&%zz=%4&bad=%FFx&a%2Bb=1%2B2%3D3&crlf=a%0D%0Ab")
            << QString("time=9\r\nsolo=\r\n=v\r\n%zz=%4\r\nbad=\uFFFDx\r\na+b=1+2=3\r\ncrlf=a\r\nb");
    }
    void parameters() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, query);
        QFETCH(QString, printed);
        const TCallbackDecision d = Decide(method, "/attendance?" + query, contentType, body);
        QCOMPARE(d.reply.body, std::string(kSuccessBody.constData()));
        QVERIFY(d.entry);
        QCOMPARE(QString::fromStdString(d.entry->line), printed);
    }

    // The entry tells where and when the callback came from, and what was sent; a recognition event whose
    // print does not happen gets the plain answer instead of the success body.
    void entryAndUnprintedReply() {
        const auto received = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
        const TCallbackDecision d =
            Decide("POST", "/%41ttendance?b=%E4%B8%89", kForm, "time=1&a=x+y&a=z", received);
        QVERIFY(d.entry);
        QCOMPARE(d.entry->peer, std::string("127.0.0.5:40001"));
        QVERIFY(d.entry->received == received);
        QCOMPARE(d.entry->path, std::string("/attendance"));
        using TItems = std::vector<std::pair<std::string, std::string>>;
        QVERIFY(d.entry->params.Items() == (TItems{{"time", "1"}, {"a", "x y"}, {"a", "z"}, {"b", "三"}}));
        QVERIFY(d.afterPrint);
        QCOMPARE(d.unprinted.status, 200u);
        QVERIFY(!d.unprinted.completed);
        QVERIFY(d.unprinted.body.empty());
        QVERIFY(d.unprinted.contentType.empty());

        const TCallbackDecision hb = Decide("GET", "/HeartBeat?time=0&personCount=1&faceCount=1");
        QVERIFY(hb.entry);
        QCOMPARE(hb.entry->path, std::string("/heartbeat"));
        QVERIFY(!hb.afterPrint);
    }
};

QTEST_GUILESS_MAIN(CallbackDecisionTest)
#include "test_callback_decision.moc"
