// What the listener answers and prints for a request read whole, decided without a socket: the rows the
// listener's own test sends over a socket, and more of the paths, methods, parameters and values a terminal
// (or anybody else) may send.
#include <QtTest>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "CallbackCases.h"
#include "core/TimeConv.h"
#include "listener/CallbackDecision.h"
#include "listener/RequestTarget.h"

using namespace vantor;

namespace {

// Keep it even: a row below splits its parameters into half plus one and half, 26 + 25 = 51, to
// pass the bound by one. With an odd bound the integer division would bring the sum back to the
// bound itself.
constexpr std::size_t kMaxParams = 50;
const QByteArray kForm = "application/x-www-form-urlencoded";

// Carries the length along, so a NUL byte inside would not end the text. The view borrows: the
// array must outlive it.
std::string_view View(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// The default time of receipt is the epoch, which lets a table row without a readable time expect
// a fixed text. The peer is a constant that the entry test compares with.
TCallbackDecision Decide(const QByteArray& method, const QByteArray& target,
                         const QByteArray& contentType = {}, const QByteArray& body = {},
                         std::chrono::system_clock::time_point received = {}) {
    return DecideCallback(
        {View(method), View(target), View(contentType), View(body), "127.0.0.5:40001", received}, kMaxParams,
        BracketedTime);
}

// The time counts as one, so the loop adds count - 1 more: Params(3) is time=1&p1=1&p2=2.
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
    // The reply and the line printed; the success body waits for the print, every other reply goes at once.
    void decide_data() {
        // Declares the eight columns as well, so it must stay ahead of the rows below.
        AddPathRows();

        const QByteArray none;
        const QStringList nothing;
        const QByteArray hb = "/heartbeat?deviceKey=DK1&time=1505802056324";
        const QString hbTime = "<2017-09-19 14:20:56>";
        const QByteArray big(20000, 'q');

        QTest::newRow("HEAD attendance") << QByteArray("HEAD") << QByteArray("/attendance?time=7") << none
                                         << none << 200 << kSuccessBody << true << QStringList{"time=7"};
        QTest::newRow("escaped path, mixed case")
            << QByteArray("GET") << QByteArray("/%61TTEND%41nce?time=1") << none << none << 200
            << kSuccessBody << true << QStringList{"time=1"};
        // %2B is a real plus, and +5 reads as 5. A bare + would turn into a space, and that value
        // does not read, as the loop further down shows.
        QTest::newRow("time with an escaped plus")
            << QByteArray("GET") << QByteArray("/attendance?time=%2B5") << none << none << 200 << kSuccessBody
            << true << QStringList{"time=+5"};
        // 253402271999 s is 15:59:59 UTC on the last day of 9999, which shown eight hours ahead is
        // 23:59:59. The limit thus follows the shown time, not UTC.
        QTest::newRow("time in the last millisecond of 9999")
            << QByteArray("GET") << QByteArray("/attendance?time=253402271999999") << none << none << 200
            << kSuccessBody << true << QStringList{"time=253402271999999"};
        QTest::newRow("a 20000-byte value")
            << QByteArray("POST") << QByteArray("/attendance") << kForm << "time=3&photo=" + big << 200
            << kSuccessBody << true << QStringList{"time=3\r\nphoto=" + QString::fromLatin1(big)};
        QTest::newRow("parameters at the bound")
            << QByteArray("GET") << "/attendance?" + Params(kMaxParams) << none << none << 200 << kSuccessBody
            << true << QStringList{ParamLines(kMaxParams)};

        // The query is cut off at a literal question mark before the path is decoded, so %3F
        // cannot start one.
        QTest::newRow("escaped question mark is part of the path")
            << QByteArray("GET") << QByteArray("/attendance%3Ftime=1") << none << none << 404 << none << true
            << nothing;
        // The decoded path is /heartbeat plus a NUL byte. It has to be compared at full length; a
        // comparison that stops at the NUL would take it for /heartbeat.
        QTest::newRow("escaped NUL after the path")
            << QByteArray("GET") << QByteArray("/heartbeat%00?time=1&personCount=1&faceCount=1") << none
            << none << 404 << none << true << nothing;
        QTest::newRow("absolute form")
            << QByteArray("GET") << QByteArray("http://127.0.0.5/attendance?time=1") << none << none << 200
            << kSuccessBody << true << QStringList{"time=1"};
        // The time and face count come from the body, the person count from the query: the
        // heartbeat needs both sources. The three spaces are the separators around the empty ip
        // and device key.
        QTest::newRow("absolute form with a port, form body")
            << QByteArray("POST") << QByteArray("HTTP://127.0.0.5:9901/heartbeat?personCount=1") << kForm
            << QByteArray("time=0&faceCount=2") << 200 << none << true
            << QStringList{"心跳：<1970-01-01 08:00:00>   1 2"};
        QTest::newRow("absolute form, another path")
            << QByteArray("GET") << QByteArray("http://127.0.0.5:9901/index.html?time=1") << none << none
            << 404 << none << true << nothing;
        QTest::newRow("absolute form of another scheme")
            << QByteArray("GET") << QByteArray("ftp://127.0.0.5/attendance?time=1") << none << none << 404
            << none << true << nothing;
        QTest::newRow("asterisk form")
            << QByteArray("GET") << QByteArray("*") << none << none << 404 << none << true << nothing;
        QTest::newRow("authority form") << QByteArray("POST") << QByteArray("127.0.0.5:9901") << none << none
                                        << 404 << none << true << nothing;
        QTest::newRow("path without its slash") << QByteArray("GET") << QByteArray("attendance?time=1")
                                                << none << none << 404 << none << true << nothing;
        // Method names are case-sensitive in HTTP, so get is treated like PUT: the plain reply and
        // no line.
        QTest::newRow("method in small letters") << QByteArray("get") << QByteArray("/attendance?time=1")
                                                 << none << none << 200 << none << false << nothing;
        QTest::newRow("one parameter past the bound")
            << QByteArray("GET") << "/attendance?" + Params(kMaxParams + 1) << none << none << 413 << none
            << false << nothing;
        // 26 in the query and 25 in the body make 51; neither source is over the bound alone.
        QTest::newRow("past the bound counts body and query together")
            << QByteArray("POST") << "/attendance?" + Params(kMaxParams / 2 + 1) << kForm
            << Params(kMaxParams / 2) << 413 << none << false << nothing;
        // PUT would get 200 and an unknown path 404, so 413 shows that the count is checked ahead
        // of both.
        QTest::newRow("past the bound before the method")
            << QByteArray("PUT") << "/nowhere?" + Params(kMaxParams + 1) << none << none << 413 << none
            << false << nothing;

        // In turn: empty, a bare + that decodes to a space, hexadecimal, the first millisecond of
        // year 10000, the last one before year 1 (both as shown eight hours ahead), and a number
        // too long for 64 bits. Each still leaves an entry with its decoded parameters, so the
        // expected text needs the same change from + to space.
        for (const char* time :
             {"", "+5", "0x10", "253402272000000", "-62135625600001", "99999999999999999999"}) {
            QTest::addRow("attendance time '%s'", time)
                << QByteArray("GET") << "/attendance?deviceKey=DK1&time=" + QByteArray(time) << none << none
                << 200 << none << false
                << QStringList{"deviceKey=DK1\r\ntime=" + QString(time).replace('+', ' ')};
        }

        QTest::newRow("heartbeat, 32-bit ends")
            << QByteArray("GET") << hb + "&personCount=2147483647&faceCount=-2147483648" << none << none
            << 200 << none << true << QStringList{"心跳：" + hbTime + "  DK1 2147483647 -2147483648"};
        // The line shows the number that was read, 12, not the text +12.
        QTest::newRow("heartbeat, escaped plus in a count")
            << QByteArray("GET") << hb + "&personCount=%2B12&faceCount=0" << none << none << 200 << none
            << true << QStringList{"心跳：" + hbTime + "  DK1 12 0"};
        QTest::newRow("heartbeat at the first millisecond of year 1")
            << QByteArray("GET") << QByteArray("/heartbeat?time=-62135625600000&personCount=0&faceCount=0")
            << none << none << 200 << none << true << QStringList{"心跳：<0001-01-01 00:00:00>   0 0"};
        QTest::newRow("heartbeat, line break in a value")
            << QByteArray("POST") << QByteArray("/heartbeat") << kForm
            << QByteArray("time=0&deviceKey=a%0D%0Ab&personCount=1&faceCount=1") << 200 << none << true
            << QStringList{"心跳：<1970-01-01 08:00:00>  a\r\nb 1 1"};
        // One below the 32-bit range, a bare plus that decodes to a space, and one count or the
        // other missing. Unlike a missing time, a count that does not read leaves no entry at all.
        for (const char* counts : {"personCount=1&faceCount=-2147483649", "personCount=+12&faceCount=1",
                                   "personCount=1", "faceCount=1"}) {
            QTest::addRow("heartbeat %s", counts)
                << QByteArray("GET") << hb + "&" + counts << none << none << 200 << none << false << nothing;
        }
    }
    void decide() {
        const auto [method, target, contentType, body, status, replyBody, completed, log] = FetchPathRow();

        const TCallbackDecision d = Decide(method, target, contentType, body);
        QCOMPARE(d.reply.status, unsigned(status));
        QCOMPARE(d.reply.completed, completed);
        QCOMPARE(QByteArray::fromStdString(d.reply.body), replyBody);
        // The content type goes with the success body alone; other replies, the 404 included,
        // leave it empty.
        const bool success = replyBody == kSuccessBody;
        QCOMPARE(QByteArray::fromStdString(d.reply.contentType),
                 success ? QByteArray("text/html; charset=ISO-8859-1") : QByteArray());
        // The wait hangs on the path, not on the body: /attendance without a readable time has the
        // plain reply and still waits for its print.
        QCOMPARE(d.afterPrint, d.entry && d.entry->path == "/attendance");
        QStringList printed;
        if (d.entry) printed << QString::fromStdString(d.entry->line);
        // The empty time point is the epoch, the same default that Decide passes on.
        QCOMPARE(printed, WithReceived(log, {}));
    }

    // What each form of request target comes to, for the listener and the simulated terminal alike.
    void originForm_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QByteArray>("origin");
        QTest::newRow("path") << QByteArray("/attendance?time=1") << true << QByteArray("/attendance?time=1");
        QTest::newRow("root") << QByteArray("/") << true << QByteArray("/");
        QTest::newRow("http URL") << QByteArray("http://127.0.0.5:9901/attendance?time=1") << true
                                  << QByteArray("/attendance?time=1");
        QTest::newRow("scheme in capitals")
            << QByteArray("HTTPS://127.0.0.5/heartbeat") << true << QByteArray("/heartbeat");
        QTest::newRow("IPv6 host") << QByteArray("http://[::1]:9901/imgreg") << true << QByteArray("/imgreg");
        QTest::newRow("no path") << QByteArray("http://127.0.0.5:9901") << true << QByteArray("/");
        QTest::newRow("query without a path")
            << QByteArray("http://127.0.0.5?time=1") << true << QByteArray("/?time=1");
        // Only the leading scheme and host are removed; the second :// belongs to the query.
        QTest::newRow("URL in the query stays")
            << QByteArray("http://h/a?u=http://x/b") << true << QByteArray("/a?u=http://x/b");
        QTest::newRow("asterisk") << QByteArray("*") << false << QByteArray();
        QTest::newRow("authority") << QByteArray("127.0.0.5:9901") << false << QByteArray();
        QTest::newRow("no slash") << QByteArray("attendance") << false << QByteArray();
        QTest::newRow("empty") << QByteArray() << false << QByteArray();
        QTest::newRow("other scheme") << QByteArray("ftp://127.0.0.5/attendance") << false << QByteArray();
        // An http URL needs a host: an empty one is refused, with or without a port, and so is one
        // with a user name in front.
        QTest::newRow("no host") << QByteArray("http:///attendance") << false << QByteArray();
        QTest::newRow("port without host") << QByteArray("http://:9901/attendance") << false << QByteArray();
        QTest::newRow("user name") << QByteArray("http://u@127.0.0.5/attendance") << false << QByteArray();
        QTest::newRow("one slash") << QByteArray("http:/attendance") << false << QByteArray();
    }
    void originForm() {
        QFETCH(QByteArray, target);
        QFETCH(bool, taken);
        QFETCH(QByteArray, origin);
        const std::optional<std::string> got = OriginForm(View(target));
        QCOMPARE(bool(got), taken);
        if (got) QCOMPARE(QByteArray::fromStdString(*got), origin);
    }

    void parameters_data() {
        AddParameterRows();
        const QByteArray event = "deviceKey=DK&personId=%E5%BC%A0+%E4%B8%89&time=1505802056324";
        // The content type decides whether a body is read for parameters, not the method.
        QTest::newRow("form body on a GET")
            << QByteArray("GET") << kForm << event << QByteArray()
            << QString("deviceKey=DK\r\npersonId=张 三\r\ntime=1505802056324");
        // The media type must match as a whole; with one extra letter, a=1 from the body is
        // ignored.
        QTest::newRow("form type as a prefix of another")
            << QByteArray("POST") << QByteArray("application/x-www-form-urlencodedx") << QByteArray("a=1")
            << QByteArray("time=7") << "time=7";
        QTest::newRow("only separators around") << QByteArray("GET") << QByteArray() << QByteArray()
                                                << QByteArray("&&&time=9&&&") << QString("time=9");
    }
    void parameters() {
        const auto [method, contentType, body, query, printed] = FetchParameterRow();
        // The target is a temporary that ends with this statement, while the entry is read
        // afterwards, so the entry must own its text.
        const TCallbackDecision d = Decide(method, "/attendance?" + query, contentType, body);
        QCOMPARE(QByteArray::fromStdString(d.reply.body), kSuccessBody);
        QVERIFY(d.entry);
        QCOMPARE(QString::fromStdString(d.entry->line), printed);
    }

    // The entry tells where and when the callback came from, and what was sent; a recognition event whose
    // print does not happen gets the plain answer instead of the success body.
    void entryAndUnprintedReply() {
        // The 123 ms would expose any rounding to seconds on the way into the entry.
        const auto received = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
        const TCallbackDecision d =
            Decide("POST", "/%41ttendance?b=%E4%B8%89", kForm, "time=1&a=x+y&a=z", received);
        QVERIFY(d.entry);
        QCOMPARE(d.entry->peer, std::string("127.0.0.5:40001"));
        QVERIFY(d.entry->received == received);
        QCOMPARE(d.entry->path, std::string("/attendance"));
        using TItems = std::vector<std::pair<std::string, std::string>>;
        // Body parameters come first, then the query's; both values of a stay, in order and
        // decoded.
        QVERIFY(d.entry->params.Items() == (TItems{{"time", "1"}, {"a", "x y"}, {"a", "z"}, {"b", "三"}}));
        QVERIFY(d.afterPrint);
        QCOMPARE(d.unprinted.status, 200u);
        QVERIFY(!d.unprinted.completed);
        QVERIFY(d.unprinted.body.empty());
        QVERIFY(d.unprinted.contentType.empty());

        // The entry holds the path in lower case whatever was sent, so it can be compared exactly.
        // A heartbeat has an entry too, but its reply does not wait for the print.
        const TCallbackDecision hb = Decide("GET", "/HeartBeat?time=0&personCount=1&faceCount=1");
        QVERIFY(hb.entry);
        QCOMPARE(hb.entry->path, std::string("/heartbeat"));
        QVERIFY(!hb.afterPrint);
    }
};

// Runs on QCoreApplication, so no display is needed. The moc include below is required because a
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(CallbackDecisionTest)
#include "test_callback_decision.moc"
