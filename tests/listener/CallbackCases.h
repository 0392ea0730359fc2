/*
 * Supplies two shared test tables: whole requests with their replies and log lines, and parameter
 * lists with their printed form. An Add function runs in a test's data slot and declares the
 * columns before it adds rows; the matching Fetch function runs in the test slot and reads the
 * current row back by column name, so names and types must agree between the two. Expected lines
 * may hold a placeholder where the time depends on the run, and have to go through WithReceived
 * before they are compared.
 */
#pragma once
// Requests that reach the listener's decision, shared by the test of the decision alone and the test of the
// listener on a socket: both must come to the same replies and lines.
#include <QtTest>

#include <initializer_list>
#include <string>
#include <utility>

#include "core/TimeConv.h"

inline const QByteArray kSuccessBody = "{\"result\":1,\"success\":true}";

// The listeners under test show a callback's time as "<yyyy-mm-dd hh:mm:ss>", whatever the locale.
inline std::string BracketedTime(vantor::TDateTime t) {
    return "<" + vantor::FormatDateTime(t) + ">";
}

// Where a line shows the time its callback was received (its own `time` did not read).
inline const QString kReceived = "{received}";

// `log` with kReceived as the listener shows `received` (with BracketedTime).
inline QStringList WithReceived(QStringList log, std::chrono::system_clock::time_point received) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(received.time_since_epoch()).count();
    // The suffix tells a time of receipt from one the terminal sent. For the epoch the result is
    // <1970-01-01 08:00:00>（接收时间）, since times show eight hours ahead of UTC.
    const QString shown = QString::fromStdString(BracketedTime(UnixMsToDateTime(ms))) + "（接收时间）";
    // `log` came by value, so the placeholder is filled in on a copy and a test can fill the same
    // row twice, once for the moment before a request and once for the moment after.
    for (QString& line : log) line.replace(kReceived, shown);
    return log;
}

// Joins the pairs in the order given and escapes nothing, so names and values must come already
// percent-encoded. The pairs a, 1 and b, 2 give a=1&b=2.
inline QByteArray Query(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    QByteArray q;
    for (const auto& [n, v] : pairs) q += (q.isEmpty() ? "" : "&") + QByteArray(n) + "=" + QByteArray(v);
    return q;
}

// Columns: method, target, contentType, body, status, replyBody, completed, log (the lines printed).
struct PathRow {
    // Tests unpack this row by position with structured bindings, and neighbouring fields share a
    // type, so a changed order still compiles and silently swaps values.
    QByteArray method, target, contentType, body;
    int status;
    QByteArray replyBody;
    bool completed;  // Server IIS/6.0, Cache-Control and Pragma present
    QStringList log;
};
// QFETCH declares a local named after the column and takes its value from the running row, so this
// works only inside a test slot whose data slot declared these columns with these types.
inline PathRow FetchPathRow() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, replyBody);
    QFETCH(bool, completed);
    QFETCH(QStringList, log);
    return {method, target, contentType, body, status, replyBody, completed, log};
}
// Call it first in a data slot: columns must exist before a row is added, and the caller may then
// append rows of its own. Cells are wrapped in QByteArray because a bare literal streams in as a
// QString and would not match the column.
inline void AddPathRows() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("replyBody");
    QTest::addColumn<bool>("completed");  // Server IIS/6.0, Cache-Control and Pragma present
    QTest::addColumn<QStringList>("log");

    const QByteArray hb = "/heartbeat?" + Query({{"deviceKey", "DK1"}, {"time", "1505802056324"}});
    // 1505802056324 ms is 06:20:56 UTC, shown eight hours ahead.
    const QString hbTime = "<2017-09-19 14:20:56>";
    QTest::newRow("attendance")
        << QByteArray("GET")
        << QByteArray("/attendance?deviceKey=DK1&personId=P1&time=1505802056324&type=face") << QByteArray()
        << QByteArray() << 200 << kSuccessBody << true
        << QStringList{"deviceKey=DK1\r\npersonId=P1\r\ntime=1505802056324\r\ntype=face"};
    QTest::newRow("Attendance") << QByteArray("GET") << QByteArray("/Attendance?time=1") << QByteArray()
                                << QByteArray() << 200 << kSuccessBody << true << QStringList{"time=1"};
    QTest::newRow("ATTENDANCE") << QByteArray("POST") << QByteArray("/ATTENDANCE")
                                << QByteArray("application/x-www-form-urlencoded") << QByteArray("time=-1")
                                << 200 << kSuccessBody << true << QStringList{"time=-1"};
    QTest::newRow("attendance, escaped path")
        << QByteArray("GET") << QByteArray("/%61ttendance?time=1") << QByteArray() << QByteArray() << 200
        << kSuccessBody << true << QStringList{"time=1"};
    QTest::newRow("attendance/ is another path")
        << QByteArray("GET") << QByteArray("/attendance/?time=1") << QByteArray() << QByteArray() << 404
        << QByteArray() << true << QStringList{};
    // Without a readable time: the plain reply, but printed (and kept) all the same.
    QTest::newRow("attendance without time")
        << QByteArray("GET") << QByteArray("/attendance?deviceKey=DK1") << QByteArray() << QByteArray() << 200
        << QByteArray() << false << QStringList{"deviceKey=DK1"};
    QTest::newRow("attendance time abc")
        << QByteArray("GET") << QByteArray("/attendance?time=abc") << QByteArray() << QByteArray() << 200
        << QByteArray() << false << QStringList{"time=abc"};
    QTest::newRow("attendance time 1.5")
        << QByteArray("GET") << QByteArray("/attendance?time=1.5") << QByteArray() << QByteArray() << 200
        << QByteArray() << false << QStringList{"time=1.5"};
    // The largest signed 64-bit number fits the integer type, yet lies far past the last date that
    // can be shown, so it counts as unreadable.
    QTest::newRow("attendance time beyond year 9999")
        << QByteArray("GET") << QByteArray("/attendance?time=9223372036854775807") << QByteArray()
        << QByteArray() << 200 << QByteArray() << false << QStringList{"time=9223372036854775807"};
    // The time is readable here, so it is the method alone that brings the plain reply and keeps
    // the line out.
    QTest::newRow("PUT attendance") << QByteArray("PUT") << QByteArray("/attendance?time=1")
                                    << QByteArray("text/plain") << QByteArray("x") << 200 << QByteArray()
                                    << false << QStringList{};
    QTest::newRow("OPTIONS heartbeat")
        << QByteArray("OPTIONS") << hb + "&personCount=1&faceCount=2" << QByteArray() << QByteArray() << 200
        << QByteArray() << false << QStringList{};
    QTest::newRow("heartbeat 12 30") << QByteArray("GET")
                                     << hb + "&ip=192.168.1.20&personCount=12&faceCount=30" << QByteArray()
                                     << QByteArray() << 200 << QByteArray() << true
                                     << QStringList{"心跳：" + hbTime + " 192.168.1.20 DK1 12 30"};
    // Names match without case, so ip and IP are the same parameter, and the first one sent wins.
    QTest::newRow("heartbeat, two ip")
        << QByteArray("GET") << hb + "&ip=10.0.0.1&IP=10.0.0.2&personCount=1&faceCount=2" << QByteArray()
        << QByteArray() << 200 << QByteArray() << true
        << QStringList{"心跳：" + hbTime + " 10.0.0.1 DK1 1 2"};
    // An empty field keeps its separator, hence the two spaces before DK1. The face count is the
    // lowest 32-bit integer.
    QTest::newRow("heartbeat without ip")
        << QByteArray("GET") << hb + "&personCount=0&faceCount=-2147483648" << QByteArray() << QByteArray()
        << 200 << QByteArray() << true << QStringList{"心跳：" + hbTime + "  DK1 0 -2147483648"};
    QTest::newRow("heartbeat faceCount x")
        << QByteArray("GET") << hb + "&ip=1&personCount=12&faceCount=x" << QByteArray() << QByteArray() << 200
        << QByteArray() << false << QStringList{};
    // 2147483648 is one past the largest signed 32-bit integer. A count that does not read
    // suppresses the line altogether.
    QTest::newRow("heartbeat personCount past 32 bits")
        << QByteArray("GET") << hb + "&personCount=2147483648&faceCount=1" << QByteArray() << QByteArray()
        << 200 << QByteArray() << false << QStringList{};
    // Unlike a bad count, a missing time still prints, with the time of receipt in its place; only
    // the reply falls back to the plain one.
    QTest::newRow("heartbeat without time")
        << QByteArray("GET") << QByteArray("/heartbeat?deviceKey=DK1&personCount=1&faceCount=1")
        << QByteArray() << QByteArray() << 200 << QByteArray() << false
        << QStringList{"心跳：" + kReceived + "  DK1 1 1"};
    // The line's order is not the request's: ip, device, person, face, image path, feature. %2F
    // decodes to a slash and the bare + in K+7 to a space.
    QTest::newRow("imgreg")
        << QByteArray("POST") << QByteArray("/imgreg") << QByteArray("application/x-www-form-urlencoded")
        << QByteArray(
               "deviceKey=DK2&personId=P9&time=0&ip=10.1.1.1&imgPath=%2Fsdcard%2Fa.jpg&faceId=F1&"
               "featureKey=K+7")
        << 200 << QByteArray() << true
        << QStringList{"注册回调：<1970-01-01 08:00:00> 10.1.1.1 DK2 P9 F1 /sdcard/a.jpg K 7"};
    QTest::newRow("imgreg, only time")
        << QByteArray("GET") << QByteArray("/IMGREG?time=86400000") << QByteArray() << QByteArray() << 200
        << QByteArray() << true << QStringList{"注册回调：<1970-01-02 08:00:00>      "};
    QTest::newRow("imgreg time abc") << QByteArray("GET") << QByteArray("/imgreg?time=abc&deviceKey=DK2")
                                     << QByteArray() << QByteArray() << 200 << QByteArray() << false
                                     << QStringList{"注册回调：" + kReceived + "  DK2    "};
    QTest::newRow("unknown path") << QByteArray("POST") << QByteArray("/index.html?time=1")
                                  << QByteArray("application/x-www-form-urlencoded") << QByteArray("a=1")
                                  << 404 << QByteArray() << true << QStringList{};
    QTest::newRow("root") << QByteArray("GET") << QByteArray("/") << QByteArray() << QByteArray() << 404
                          << QByteArray() << true << QStringList{};
}

// Columns: method, contentType, body, query (of /attendance), printed.
struct ParameterRow {
    QByteArray method, contentType, body, query;
    QString printed;
};
inline ParameterRow FetchParameterRow() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, query);
    QFETCH(QString, printed);
    return {method, contentType, body, query, printed};
}
// Each row has a time that reads, because the tests using this table expect the success body from
// /attendance.
inline void AddParameterRows() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("printed");

    // The escapes are UTF-8 bytes: %E5%BC%A0 is 张, %E4%B8%89 is 三, and the + between them is a
    // space.
    const QByteArray event = "deviceKey=DK&personId=%E5%BC%A0+%E4%B8%89&time=1505802056324";
    const QString lines = "deviceKey=DK\r\npersonId=张 三\r\ntime=1505802056324";
    QTest::newRow("GET query") << QByteArray("GET") << QByteArray() << QByteArray() << event << lines;
    QTest::newRow("form POST") << QByteArray("POST") << QByteArray("application/x-www-form-urlencoded")
                               << event << QByteArray() << lines;
    QTest::newRow("form POST, type with charset and capitals")
        << QByteArray("POST") << QByteArray("Application/X-WWW-Form-Urlencoded; charset=UTF-8") << event
        << QByteArray() << lines;
    // The repeated name is kept twice, 1 from the body and 4 from the query, not merged or
    // overwritten.
    QTest::newRow("body first, then query")
        << QByteArray("POST") << QByteArray("application/x-www-form-urlencoded") << QByteArray("a=1&time=2")
        << QByteArray("b=3&a=4") << QString("a=1\r\ntime=2\r\nb=3\r\na=4");
    QTest::newRow("text body: only the query")
        << QByteArray("POST") << QByteArray("text/plain") << QByteArray("a=1&b=2") << QByteArray("time=5")
        << QString("time=5");
    QTest::newRow("JSON body: only the query")
        << QByteArray("POST") << QByteArray("application/json") << QByteArray("{\"time\":1}")
        << QByteArray("time=6&x=y") << QString("time=6\r\nx=y");
    QTest::newRow("name matched without case")
        << QByteArray("GET") << QByteArray() << QByteArray() << QByteArray("TIME=8") << QString("TIME=8");
    // Splitting comes before decoding, so %2B and %3D end up inside a+b and 1+2=3. An empty piece
    // is dropped, solo gets an empty value, =v an empty name, and the broken escapes %zz and %4
    // stay as written. The byte FF is not valid UTF-8 and becomes U+FFFD; %0D%0A becomes a real
    // line break in the output.
    QTest::newRow("odd pieces")
        << QByteArray("GET") << QByteArray() << QByteArray()
        << QByteArray("time=9&&solo&=v&%zz=%4&bad=%FFx&a%2Bb=1%2B2%3D3&crlf=a%0D%0Ab")
        << QString("time=9\r\nsolo=\r\n=v\r\n%zz=%4\r\nbad=\uFFFDx\r\na+b=1+2=3\r\ncrlf=a\r\nb");
}
