// How an activity event reads: masking, readable bounded text, indented JSON, the journal line and the
// journal file.
#include <QtTest>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "FakeServer.h"
#include "core/ActivityText.h"
#include "core/Journal.h"
#include "core/LineDiff.h"

using namespace vantor;

namespace {

// The ordered variant keeps members as they stand in the text, which the key order check in
// jsonLine depends on; the default json type would sort them. Malformed input throws and fails the
// test.
nlohmann::ordered_json ParseLine(const QByteArray& line) {
    return nlohmann::ordered_json::parse(line.toStdString());
}

// Depth 3 gives "[[[]]]": the number counts the arrays, the empty innermost one included.
QByteArray DeepJson(int depth) {
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

}  // namespace

// Most tests are tables of input and exact expected text for functions that take bytes and return
// bytes or text. The others go through real resources: a journal file read back while still open,
// and a shell running the generated curl command against a fake server. Masking recurs in the JSON
// line, journal and curl tests, because each of those outputs could carry a password or token.
class ActivityTextTest : public QObject {
    Q_OBJECT
private slots:
    void masksSecrets_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("maskedRequest");
        QTest::addColumn<QByteArray>("maskedReply");
        QTest::newRow("form body") << QByteArray("POST /person/create HTTP/1.1\r\n\r\npass=12345678&name=a")
                                   << QByteArray()
                                   << QByteArray("POST /person/create HTTP/1.1\r\n\r\npass=******&name=a")
                                   << QByteArray();
        // An encoded ampersand belongs to the value: "1%262" is masked whole, and the literal &
        // before id ends it.
        QTest::newRow("query string")
            << QByteArray("GET /device/x?pass=1%262&id=3 HTTP/1.1\r\n\r\n") << QByteArray()
            << QByteArray("GET /device/x?pass=******&id=3 HTTP/1.1\r\n\r\n") << QByteArray();
        // Names match as a whole and in any letter case, so passport and bypass keep their values
        // although both contain "pass". The input has no HTTP head, and masking works without one.
        QTest::newRow("old and new password, any case")
            << QByteArray("pass=a&oldPass=b&NEWPASS=c&passport=d&bypass=e") << QByteArray()
            << QByteArray("pass=******&oldPass=******&NEWPASS=******&passport=d&bypass=e") << QByteArray();
        // The escaped quote does not end the value of appSecret. A number or null is replaced by a
        // quoted mask, which keeps the text valid JSON, and the space after the colon stays.
        QTest::newRow("JSON members")
            << QByteArray()
            << QByteArray("{\"appSecret\": \"s\\\"x\", \"token\":123,\"tokens\":\"k\",\"n\":{\"pass\":null}}")
            << QByteArray()
            << QByteArray(
                   "{\"appSecret\": \"******\", "
                   "\"token\":\"******\",\"tokens\":\"k\",\"n\":{\"pass\":\"******\"}}");
        // "data" is too general a name to mask everywhere; it is hidden here because the request
        // went to the auth path. The next row has the same member in another reply, where it
        // stays.
        QTest::newRow("token in the reply to the cloud auth request")
            << QByteArray("POST http://c/v1/app/auth HTTP/1.1\r\n\r\nappKey=k&sign=s")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n{\"result\":1,\"data\":\"T0KEN\"}")
            << QByteArray("POST http://c/v1/app/auth HTTP/1.1\r\n\r\nappKey=k&sign=s")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n{\"result\":1,\"data\":\"******\"}");
        QTest::newRow("data of other replies stays")
            << QByteArray("GET http://c/v1/app/person?token=T HTTP/1.1\r\n\r\n")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n{\"data\":\"x\"}")
            << QByteArray("GET http://c/v1/app/person?token=****** HTTP/1.1\r\n\r\n")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n{\"data\":\"x\"}");
        QTest::newRow("appauth reply spells it in lower case")
            << QByteArray("GET /appauth?appId=1 HTTP/1.1\r\n\r\n")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n{\"appkey\":\"K\",\"appsecret\":\"S\"}")
            << QByteArray("GET /appauth?appId=1 HTTP/1.1\r\n\r\n")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n{\"appkey\":\"K\",\"appsecret\":\"******\"}");
        // With no closing quote the value runs to the end of the text. The mask replaces that
        // rest, and no quote is added to repair it.
        QTest::newRow("value running to the end of a cut message")
            << QByteArray("{\"pass\":\"1234") << QByteArray() << QByteArray("{\"pass\":\"******")
            << QByteArray();
    }
    void masksSecrets() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, maskedRequest);
        QFETCH(QByteArray, maskedReply);
        // Both halves go in together, since what counts as a secret in the reply can depend on the
        // request.
        const TMaskedExchange masked = MaskSecrets(request, reply);
        QCOMPARE(masked.request, maskedRequest);
        QCOMPARE(masked.reply, maskedReply);
    }

    void shownText_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("expected");
        // A total of -1 means nothing was cut off, so no size note follows. CR LF becomes a single
        // line break.
        QTest::newRow("UTF-8 and line breaks")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n{\"msg\":\"成功\"}\n") << qint64(-1)
            << QString("HTTP/1.1 200 OK\n\n{\"msg\":\"成功\"}\n");
        // The length 12 is given because the NUL would otherwise end the literal. C3 opens a
        // two-byte character but "(" cannot continue it, so C3 alone is escaped. ED A0 80 would
        // encode a surrogate, which UTF-8 forbids, so its three bytes are escaped one by one. The
        // tab stays as it is.
        QTest::newRow("invalid UTF-8 and controls")
            << QByteArray("a\xff\xc3(b\x00\x1b\tc\xed\xa0\x80", 12) << qint64(-1)
            << QString("a\\xFF\\xC3(b\\x00\\x1B\tc\\xED\\xA0\\x80");
        QTest::newRow("kept start of a longer message")
            << QByteArray("abc") << qint64(100000) << QString("abc…(100000 bytes)");
        // E6 88 are the first two of the three bytes of 成. As the total says more followed, this
        // incomplete end is dropped and not shown as invalid bytes.
        QTest::newRow("character cut by the end of the kept part")
            << QByteArray("ab\xe6\x88") << qint64(10) << QString("ab…(10 bytes)");
    }
    void shownText() {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, total);
        QFETCH(QString, expected);
        QCOMPARE(ShownText(bytes, total), expected);
    }

    // A reply of any size shows its first part and says how large it was.
    void shownTextIsBounded() {
        const QByteArray big(5 * 1024 * 1024, 'x');
        const QString text = ShownText(big, big.size());
        QVERIFY(text.endsWith(QString("…(%1 bytes)").arg(big.size())));
        // An x takes one character per byte, so the length is exactly the kept bytes plus the size
        // note.
        QCOMPARE(text.size(), kActivityKeptBytes + QString("…(%1 bytes)").arg(big.size()).size());
        // A NUL is shown as \x00, four characters for one byte, which gives the factor 4 below.
        // The note "…(65536 bytes)" has 14 characters and fits in the allowance of 20.
        const QByteArray binary(64 * 1024, '\0');
        QVERIFY(ShownText(binary, binary.size()).endsWith("…(65536 bytes)"));
        QVERIFY(ShownText(binary, binary.size()).size() <= 4 * kActivityKeptBytes + 20);
    }

    void prettyJson_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("expected");
        // The head is passed through byte for byte with its CR LF, while the body is indented by
        // two spaces with plain line feeds. "z" stays before "a", so members are not sorted.
        QTest::newRow("body after the head, members in their order")
            << QByteArray("HTTP/1.1 200 OK\r\nA: b\r\n\r\n{\"z\":1,\"a\":[true,\"成功\"]}")
            << QByteArray(
                   "HTTP/1.1 200 OK\r\nA: b\r\n\r\n{\n  \"z\": 1,\n  \"a\": [\n    true,\n    \"成功\"\n  "
                   "]\n}");
        QTest::newRow("no head") << QByteArray("[1]") << QByteArray("[\n  1\n]");
        // The body breaks off, so it cannot be parsed and the whole message comes back unchanged.
        QTest::newRow("not JSON") << QByteArray("HTTP/1.1 200 OK\r\n\r\n{\"a\":")
                                  << QByteArray("HTTP/1.1 200 OK\r\n\r\n{\"a\":");
        QTest::newRow("form body") << QByteArray("POST / HTTP/1.1\r\n\r\npass=1")
                                   << QByteArray("POST / HTTP/1.1\r\n\r\npass=1");
        // The empty expected value is a marker, not the wanted output: prettyJson then counts line
        // breaks. Nested arrays give two breaks for each level except the innermost, so depth 3
        // gives 4. The row after this one goes a single level deeper and must come back untouched.
        QTest::newRow("at the depth bound") << DeepJson(kPrettyJsonMaxDepth) << QByteArray();
        QTest::newRow("past the depth bound")
            << DeepJson(kPrettyJsonMaxDepth + 1) << DeepJson(kPrettyJsonMaxDepth + 1);
        QTest::newRow("brackets inside strings do not count")
            << QByteArray("{\"a\":\"" + QByteArray(200, '[') + "\"}")
            << QByteArray("{\n  \"a\": \"" + QByteArray(200, '[') + "\"\n}");
    }
    void prettyJson() {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, expected);
        const QByteArray pretty = PrettyJsonMessage(message);
        if (expected.isEmpty())
            QVERIFY(pretty.count('\n') > kPrettyJsonMaxDepth);  // indented all the way down
        else
            QCOMPARE(pretty, expected);
    }

    // 100,000 levels: shown as they came, quickly, without exhausting the stack.
    void deepJsonIsShownAsItCame() {
        // The body is 200,000 brackets. One clock covers both calls below, so neither may do work
        // that grows steeply with depth or length.
        const QByteArray deep = "HTTP/1.1 200 OK\r\n\r\n" + DeepJson(100000);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(PrettyJsonMessage(deep), deep);
        const QString shown = ShownText(deep, deep.size());
        QVERIFY(shown.endsWith(QString("…(%1 bytes)").arg(deep.size())));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }

    void jsonLine() {
        TActivity a;
        // The last three digits, 324, are the milliseconds the time pattern below looks for.
        a.startedMs = 1505802056324;
        a.source = "设置密码";
        a.target = "127.0.0.1:8090";
        a.durationMs = 12;
        a.outcome = "成功";
        a.request = "POST /setPassWord HTTP/1.1\r\n\r\noldPass=111&newPass=222";
        a.reply = "HTTP/1.1 200 OK\r\n\r\n{\"success\":true}";
        const QByteArray line = ActivityJsonLine(a);
        // One event must stay on one line of the journal, so the CR LF inside the messages has to
        // be escaped. The line end itself is not part of the result.
        QVERIFY(!line.contains('\n'));
        QVERIFY(!line.contains("111"));
        QVERIFY(!line.contains("222"));
        const auto j = ParseLine(line);
        std::vector<std::string> keys;
        for (const auto& [k, v] : j.items()) keys.push_back(k);
        QCOMPARE(keys, (std::vector<std::string>{"time", "source", "target", "durationMs", "outcome",
                                                 "request", "reply"}));
        // The time is written with an offset from UTC, so parsing it gives back the same instant
        // in whatever zone the tests run. The pattern below also requires the offset as digits,
        // not as "Z".
        const QDateTime when =
            QDateTime::fromString(QString::fromStdString(j["time"].get<std::string>()), Qt::ISODateWithMs);
        QCOMPARE(when.toMSecsSinceEpoch(), a.startedMs);
        QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.324[+-]\d\d:\d\d$)")
                    .match(QString::fromStdString(j["time"].get<std::string>()))
                    .hasMatch());
        QCOMPARE(j["source"].get<std::string>(), std::string("设置密码"));
        QCOMPARE(j["durationMs"].get<int>(), 12);
        QCOMPARE(j["request"].get<std::string>(),
                 std::string("POST /setPassWord HTTP/1.1\r\n\r\noldPass=******&newPass=******"));
        QCOMPARE(j["reply"].get<std::string>(), a.reply.toStdString());
    }

    void jsonLineOfBinaryAndCutMessages() {
        TActivity a;
        a.source = "回调";
        // Ten bytes, with the length given so that the final NUL counts. FF D8 is not valid UTF-8,
        // so the message cannot become a JSON string and goes out as requestBase64.
        a.request = QByteArray("\xff\xd8&pass=9\x00", 10);
        a.reply = "HTTP/1.1 200 OK\r\n\r\nabc";
        // The two numbers are the full sizes of request and reply. -1 adds no requestBytes, while
        // 5000 is reported as replyBytes next to the 22 bytes of reply that were kept.
        const auto j = ParseLine(ActivityJsonLine(a, -1, 5000));
        QVERIFY(j["durationMs"].is_null());
        QVERIFY(!j.contains("request"));
        // Masking comes before the encoding: "9" turns into six asterisks, so 10 bytes become 15,
        // and the NUL after the value survives.
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(j["requestBase64"].get<std::string>())),
                 QByteArray("\xff\xd8&pass=******\x00", 15));
        QVERIFY(!j.contains("requestBytes"));
        QCOMPARE(j["reply"].get<std::string>(), a.reply.toStdString());
        QCOMPARE(j["replyBytes"].get<int>(), 5000);
    }

    void journalAppendsOneLinePerEvent() {
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.jsonl");
        {
            // An earlier line is put in the file first, so that opening the journal must append
            // and not truncate.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("{\"earlier\":true}\n");
        }
        TJournal journal;
        QString error;
        QVERIFY(journal.Open(path, error));
        TActivity a;
        a.source = "回调";
        a.request = "POST /attendance HTTP/1.1\r\n\r\ntoken=abc";
        QVERIFY(journal.Write(a, error));
        a.source = "TCP";
        QVERIFY(journal.Write(a, error));
        // Written as it happens: readable before the journal closes.
        QFile file(path);
        // A second handle reads the file while the journal is still open, so it sees what Write
        // has really handed to the system and not what a buffer might hold.
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 4);  // the earlier line, two events, the empty rest
        QCOMPARE(lines[0], QByteArray("{\"earlier\":true}"));
        QCOMPARE(ParseLine(lines[1])["source"].get<std::string>(), std::string("回调"));
        QCOMPARE(ParseLine(lines[2])["source"].get<std::string>(), std::string("TCP"));
        QVERIFY(!lines[1].contains("abc"));
        QVERIFY(lines[3].isEmpty());
    }

    void journalThatCannotBeWritten() {
        TJournal journal;
        QString error;
        QVERIFY(!journal.Open("/nonexistent-folder/journal.jsonl", error));
        QVERIFY(error.contains("/nonexistent-folder/journal.jsonl"));
        if (!QFile::exists("/dev/full")) QSKIP("no /dev/full here");
        // /dev/full opens normally and then refuses data as a full disk does, so the failure
        // appears in Write and not in Open. Write can report it only by pushing the data out
        // before it returns.
        QVERIFY(journal.Open("/dev/full", error));
        // Cleared so that the path found below must come from Write and not from the failed Open
        // above.
        error.clear();
        QVERIFY(!journal.Write(TActivity{}, error));
        QVERIFY(error.contains("/dev/full"));
        QVERIFY(!journal.IsOpen());
        QVERIFY(journal.Write(TActivity{}, error));  // closed: the rest goes nowhere, quietly
    }

    // Copy as curl: the secrets come from the environment unless shown; the rest is quoted for the shell.
    void curlCommand_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("showSecrets");
        QTest::addColumn<QString>("command");
        const QByteArray head = "Host: 127.0.0.1:8090\r\nUser-Agent: UA\r\nAccept: */*\r\n";
        // A masked field becomes a shell variable passed with --data-urlencode, so the variable
        // holds the plain password and curl encodes it. The field a is already encoded and goes as
        // --data-raw, which leaves %24 alone. Host and Content-Length are not repeated, as curl
        // forms both itself.
        QTest::newRow("form, masked")
            << "POST /setPassWord HTTP/1.1\r\n" + head +
                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 40\r\n\r\n"
                   "pass=******&oldPass=******&newPass=******&a=%24"
            << false
            << "curl --http1.1 -sS -X POST -H 'User-Agent: UA' -H 'Accept: */*' -H 'Content-Type: "
               "application/x-www-form-urlencoded' --data-urlencode \"pass=${VANTOR_PASS}\" --data-urlencode "
               "\"oldPass=${VANTOR_PASS}\" --data-urlencode \"newPass=${VANTOR_NEW_PASS}\" --data-raw "
               "\"a=%24\" "
               "\"http://127.0.0.1:8090/setPassWord\"";
        // For a GET, -G moves the data fields into the query. They stand in double quotes, where
        // the shell would expand $b, hence the backslash.
        QTest::newRow("query, shown")
            << "GET /getDeviceKey?pass=12345678&x=a$b HTTP/1.1\r\n" + head + "\r\n"
            << true
            << "curl --http1.1 -sS -G -H 'User-Agent: UA' -H 'Accept: */*' --data-raw \"pass=12345678\" "
               "--data-raw \"x=a\\$b\" \"http://127.0.0.1:8090/getDeviceKey\"";
        // A single quote cannot be escaped inside single quotes, so the header closes them, adds
        // \' and opens them again. In the double-quoted body the quotes and backticks are escaped
        // instead. With no Host header here, the URL takes its address from the argument.
        QTest::newRow("quotes in a header and the body")
            << QByteArray("POST /p HTTP/1.1\r\nUser-Agent: it's\r\nContent-Type: text/plain\r\n\r\n\"`x`\"")
            << false
            << "curl --http1.1 -sS -X POST -H 'User-Agent: it'\\''s' -H 'Content-Type: text/plain' "
               "--data-binary \"\\\"\\`x\\`\\\"\" \"http://127.0.0.1:8090/p\"";
        // A line that is not an HTTP request has no curl form, and the result is an empty string.
        QTest::newRow("no request") << QByteArray("USER anonymous\r\n") << false << QString();
    }
    void curlCommand() {
        QFETCH(QByteArray, request);
        QFETCH(bool, showSecrets);
        QFETCH(QString, command);
        QCOMPARE(CurlCommand(request, "127.0.0.1:8090", showSecrets), command);
    }

    // The command, run by a shell with the password in the environment, sends what the console sent.
    void curlSendsTheSameRequest() {
        testsupport::FakeServer peer("127.0.0.160", 0);
        peer.push(testsupport::JsonReply(R"({"success":true})"));
        // The values hold a dollar sign, a non-ASCII character, a space, an ampersand and a double
        // quote, so shell quoting and form encoding are both put to work. The body must arrive
        // byte for byte, which includes curl encoding $ as %24 just as here.
        const QByteArray body = "pass=s3cr%24t&name=%E4%B8%AD+%26&note=a%22b";  // the password "s3cr$t"
        const QByteArray sent =
            "POST /person/create HTTP/1.1\r\nHost: x\r\nUser-Agent: UA\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n" + body;
        const QString command = CurlCommand(MaskSecrets(sent, {}).request,
                                            QStringLiteral("127.0.0.160:%1").arg(peer.port()), false);
        QVERIFY(!command.contains("s3cr"));
        QProcess shell;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The shell does not expand the result of an expansion again, so the $t inside the
        // password reaches curl as it is.
        env.insert("VANTOR_PASS", "s3cr$t");
        shell.setProcessEnvironment(env);
        shell.start("/bin/bash", {"-c", command});
        QVERIFY(shell.waitForFinished(30000));
        QCOMPARE(shell.exitCode(), 0);
        QCOMPARE(shell.readAllStandardOutput(), QByteArray(R"({"success":true})"));
        const testsupport::RecordedRequest got = peer.last();
        QCOMPARE(got.method, std::string("POST"));
        QCOMPARE(got.target, std::string("/person/create"));
        QCOMPARE(QByteArray::fromStdString(got.body), body);
        // Host is not compared: the original names "x", while curl sends the address it connects
        // to.
        QCOMPARE(got.header("User-Agent"), std::string("UA"));
    }

    // Side by side, the lines outside a longest common run of lines are marked on each side.
    void diffLines_data() {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QString>("leftMarks");  // one character per line: x differs, . is shared
        QTest::addColumn<QString>("rightMarks");
        QTest::newRow("same") << "a|b|c"
                              << "a|b|c"
                              << "..."
                              << "...";
        QTest::newRow("one value changed") << "POST /x|pass=1|n=2"
                                           << "POST /x|pass=1|n=3"
                                           << "..x"
                                           << "..x";
        QTest::newRow("line added in the middle") << "a|b|c"
                                                  << "a|b|new|c"
                                                  << "..."
                                                  << "..x.";
        QTest::newRow("line removed at the head") << "h|a|b"
                                                  << "a|b"
                                                  << "x.."
                                                  << "..";
        // The longest common run is b, c, d. Only a falls outside it, so a is marked once on each
        // side, at its old place and at its new one.
        QTest::newRow("moved line") << "a|b|c|d"
                                    << "b|c|a|d"
                                    << "x..."
                                    << "..x.";
        QTest::newRow("all differ") << "a|b"
                                    << "c"
                                    << "xx"
                                    << "x";
        // Splitting an empty string gives one empty line, not none, so the left side still has a
        // mark.
        QTest::newRow("empty side") << ""
                                    << "a|b"
                                    << "x"
                                    << "xx";
    }
    void diffLines() {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(QString, leftMarks);
        QFETCH(QString, rightMarks);
        const auto marks = [](const std::vector<bool>& marked) {
            QString text;
            for (bool m : marked) text += m ? u'x' : u'.';
            return text;
        };
        const TLineDiff diff = DiffLines(left.split(u'|'), right.split(u'|'));
        QCOMPARE(marks(diff.left), leftMarks);
        QCOMPARE(marks(diff.right), rightMarks);
    }

    // Texts too large for the table are compared line by line at the same place, and still mark only what
    // differs there.
    void diffLinesPastTheBound() {
        // Comparing 3000 lines with 3000 would need a table of nine million cells. Even lines are
        // equal and odd ones differ ("1" against "r1"), so comparing by position must mark exactly
        // the odd indexes on both sides.
        QStringList left, right;
        for (int i = 0; i < 3000; ++i) {
            left << QString::number(i);
            right << (i % 2 == 0 ? QString::number(i) : QStringLiteral("r%1").arg(i));
        }
        const TLineDiff diff = DiffLines(left, right);
        for (int i = 0; i < 3000; ++i) QCOMPARE(diff.left[static_cast<size_t>(i)], i % 2 == 1);
        QCOMPARE(diff.right, diff.left);
    }
};

QTEST_GUILESS_MAIN(ActivityTextTest)
#include "test_activity_text.moc"
