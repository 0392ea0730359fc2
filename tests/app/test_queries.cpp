// The record and face queries through the real window, against the fake terminal and a real FTP server
// on the same address: the arguments sent, the listing lines, the downloads into the working folder,
// the picture shown, face.json, and the replies that do not have the expected shape.
// The window shows times in the user's regional format; the test pins that to the C locale, whatever the
// machine runs with, so times read "19 Sep 2017 14:20:56".
#include <QtTest>

#include <memory>

#include "FakeServer.h"
#include "FtpFixture.h"
#include "GuiTestBase.h"
#include "app/ActivityView.h"
#include "app/widgets/PictureBox.h"
#include "core/JsonText.h"
#include "core/TimeConv.h"

using namespace testsupport;

namespace {
const std::string kTerminal = Loopback(41);  // the FTP service listens on the same address, port 8010

QByteArray Jpeg(int side, QRgb colour) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

ScriptedReply Data(const std::string& data) {
    return JsonReply(R"({"success":true,"msg":"ok","data":)" + data + "}");
}

std::string Records(const std::string& records, const std::string& total = "3") {
    return R"({"pageInfo":{"index":0,"length":20,"total":)" + total + R"(,"size":)" + total +
           R"(},"records":[)" + records + "]}";
}

// One record whose picture is `path`; `time` is the member's JSON text.
std::string Record(const std::string& path, const std::string& time = R"("1505802056324")") {
    vantor::Json r = {{"personId", "10001"}, {"path", path}, {"state", 1}, {"type", "face_0"}};
    r["time"] = vantor::Json::parse(time);
    return r.dump();
}

const QString kSummary = "pageInfo: index:0,length:20,total:3,size:3;";
QString Line(const QString& path, const QString& file) {
    return "10001,19 Sep 2017 14:20:56," + path + "," + file + ",1,face_0";
}

QStringList Verb(const QStringList& lines, const QString& verb) {
    QStringList out;
    for (const QString& l : lines)
        if (l.startsWith(verb + ' ')) out << l;
    return out;
}
}  // namespace

class QueriesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeServer> terminal;
    std::unique_ptr<FtpFixture> ftp;
    QByteArray red, green, blue;

    QString url(const std::string& path) const { return QString::fromStdString(ftp->url(path)); }

private slots:
    void initTestCase() {
        QLocale::setDefault(QLocale::c());
        terminal = std::make_unique<FakeServer>(kTerminal, 8090);
        ftp = std::make_unique<FtpFixture>(kTerminal, 8010);
        red = Jpeg(8, qRgb(255, 0, 0));
        green = Jpeg(12, qRgb(0, 255, 0));
        blue = Jpeg(16, qRgb(0, 0, 255));
        ftp->addFile("rec/day/a.jpg", red);
        ftp->addFile("rec/day/b.jpg", green);
        ftp->addFile("rec/c.jpg", blue);
        ftp->addFile("rec/d.jpg", "not a picture");
        ftp->addFile("x.jpg", red);
        ftp->addFile("rec/y.jpg", green);
        ftp->addFile("face/张三.jpg", blue);
    }
    void cleanupTestCase() {
        terminal.reset();
        ftp.reset();
    }
    void cleanup() { QLocale::setDefault(QLocale::c()); }
    void init() {
        terminal->clear();
        ftp->clearCommands();
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "x.jpg", "y.jpg", "张三.jpg",
                                 "face.json", "../x.jpg", "../../x.jpg"})
            QFile::remove(name);
    }

    // The query string: the boxes, and the time range from the pickers only when ticked.
    void queryArguments_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("target");
        const QString keys = "?pass=12345678&personId=p%207&length=5&index=3";
        const QString range = "&startTime=2020-01-02%2014%3A20%3A56&endTime=2017-09-19%2014%3A21%3A35";
        QTest::newRow("records, no range")
            << "BitBtn43" << false << "/findRecords" + keys + "&startTime=0&endTime=0";
        QTest::newRow("records, range") << "BitBtn43" << true << "/findRecords" + keys + range;
        QTest::newRow("cards, no range")
            << "BitBtn77" << false << "/findICRecords" + keys + "&startTime=0&endTime=0";
        QTest::newRow("cards, range") << "BitBtn77" << true << "/findICRecords" + keys + range;
    }
    void queryArguments() {
        QFETCH(QString, button);
        QFETCH(bool, ticked);
        QFETCH(QString, target);
        TWindowFixture f;
        f.connectTo(kTerminal);
        f.type("edtRecPerID", "p 7");
        f.type("edtPageLen", "5");
        f.type("edtPage", "3");
        // Another date keeps the picker's time of day.
        f.find<QDateTimeEdit>("dtpStart")->setDate(QDate(2020, 1, 2));
        if (ticked) f.click("chkRecDate");
        terminal->push(Data(R"({"pageInfo":{"index":3,"length":5,"total":0,"size":0},"records":[]})"));
        f.click(button);
        QVERIFY(f.waitLog(1));
        QVERIFY(f.waitIdle());
        QCOMPARE(QString::fromStdString(terminal->last().method), QString("GET"));
        QCOMPARE(QString::fromStdString(terminal->last().target), target);
        // An empty list: only the summary, nothing fetched.
        QCOMPARE(f.logLines(), QStringList{"pageInfo: index:3,length:5,total:0,size:0;"});
        QVERIFY(ftp->commands().isEmpty());
    }

    // The page box is read first; the first one that is no whole number stops the button.
    void badPageBoxes_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("length");
        QTest::addColumn<QString>("error");
        QTest::newRow("both") << "x"
                              << "y"
                              << "'x' 不是有效的整数值";
        QTest::newRow("length") << "0"
                                << "2.5"
                                << "'2.5' 不是有效的整数值";
    }
    void badPageBoxes() {
        QFETCH(QString, page);
        QFETCH(QString, length);
        QFETCH(QString, error);
        TWindowFixture f;
        f.connectTo(kTerminal);
        f.type("edtPage", page);
        f.type("edtPageLen", length);
        f.click("BitBtn43");
        QCOMPARE(f.dialogs->errors, QStringList{error});
        QVERIFY(f.waitIdle());
        QCOMPARE(terminal->requestCount(), size_t(0));
    }

    // Summary, then one line per entry: local time of the terminal's clock, file name, absent members empty
    // and an absent state 0. Pictures that are not on the server are skipped without a word.
    void listingLines_data() {
        QTest::addColumn<QString>("data");
        const std::string records =
            R"({"personId":"10001","time":"1505802056324","path":"/data/rec/123.jpg","state":1,"type":"face_0"},)"
            R"({"personId":"10002","time":1505802095000,"path":"456.jpg","type":"card"},)"
            R"({"time":"0"})";
        QTest::newRow("members") << QString::fromStdString(Records(records));
        vantor::Json texts;
        texts["pageInfo"] = R"({"index":0,"length":20,"total":3,"size":3})";
        texts["records"] = "[" + records + "]";
        QTest::newRow("texts holding them") << QString::fromStdString(texts.dump());
    }
    void listingLines() {
        QFETCH(QString, data);
        TWindowFixture f;
        f.connectTo(kTerminal);
        terminal->push(Data(data.toStdString()));
        f.click("BitBtn43");
        QVERIFY(f.waitLog(4));
        QVERIFY(f.waitIdle());
        QCOMPARE(
            f.logLines(),
            (QStringList{kSummary, "10001,19 Sep 2017 14:20:56,/data/rec/123.jpg,123.jpg,1,face_0",
                         "10002,19 Sep 2017 14:21:35,456.jpg,456.jpg,0,card", ",1 Jan 1970 08:00:00,,,0,"}));
        // Both pictures were asked for (and missing); the third entry has no file name to fetch.
        QCOMPARE(Verb(ftp->commands(), "RETR"), (QStringList{"RETR 123.jpg", "RETR 456.jpg"}));
        QVERIFY(f.dialogs->errors.isEmpty());
    }

    // The time of a record in the user's short date and long time, whatever the machine's own locale.
    void timesInTheUserFormat_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("line");
        QTest::newRow("C") << "C"
                           << "10001,19 Sep 2017 14:20:56,,,1,face_0";
        QTest::newRow("de_DE") << "de_DE"
                               << "10001,19.09.17 14:20:56,,,1,face_0";
        QTest::newRow("zh_CN") << "zh_CN"
                               << "10001,2017/9/19 14:20:56,,,1,face_0";
    }
    void timesInTheUserFormat() {
        QFETCH(QString, locale);
        QFETCH(QString, line);
        QLocale::setDefault(QLocale(locale));
        TWindowFixture f;
        f.connectTo(kTerminal);
        terminal->push(Data(Records(Record(""), "1")));
        f.click("BitBtn43");
        QVERIFY(f.waitLog(2));
        QVERIFY(f.waitIdle());
        QCOMPARE(f.logLines(), (QStringList{"pageInfo: index:0,length:20,total:1,size:1;", line}));
    }

    // Each picture fetched in list order; a missing one skipped silently; the box shows the last one that
    // loaded (a file that is no picture leaves it); the status line counts the pass.
    void downloadsShowTheLastPicture() {
        QStringList steps;  // outlives the window, whose runner reports to it
        TWindowFixture f;
        f.connectTo(kTerminal);
        connect(f.window->Vantor.get(), &TCommandRunner::busyChanged, [&](const QString& running, int) {
            if (!running.isEmpty() && !steps.contains(running)) steps << running;
        });
        const std::string a = ftp->url("rec/day/a.jpg"), missing = ftp->url("rec/missing.jpg"),
                          b = ftp->url("rec/day/b.jpg"), c = ftp->url("rec/c.jpg"), d = ftp->url("rec/d.jpg");
        terminal->push(Data(Records(Record(a) + "," + Record(missing) + "," + Record(b) + "," + Record(c) +
                                    "," + Record(d))));
        f.click("BitBtn43");
        QVERIFY(f.waitLog(10));
        QVERIFY(f.waitIdle());

        QCOMPARE(
            f.logLines(),
            (QStringList{kSummary, Line(url("rec/day/a.jpg"), "a.jpg"),
                         Line(url("rec/missing.jpg"), "missing.jpg"), Line(url("rec/day/b.jpg"), "b.jpg"),
                         Line(url("rec/c.jpg"), "c.jpg"), Line(url("rec/d.jpg"), "d.jpg"), "a.jpg 下载成功。",
                         "b.jpg 下载成功。", "c.jpg 下载成功。", "d.jpg 下载成功。"}));
        QCOMPARE(FileBytes("a.jpg"), red);
        QCOMPARE(FileBytes("b.jpg"), green);
        QCOMPARE(FileBytes("c.jpg"), blue);
        QVERIFY(!QFile::exists("missing.jpg"));
        QCOMPARE(f.find<TPictureBox>("imgRecImg")->EncodedBytes(), blue);
        QCOMPARE(steps.filter("下载图片"), (QStringList{"下载图片 1/5", "下载图片 2/5", "下载图片 3/5",
                                                        "下载图片 4/5", "下载图片 5/5"}));

        // The activity view: the listing under its button, then one "FTP" row per download with the
        // FTP dialogue, never the picture.
        TActivityPanel* panel = f.window->ActivityPanel();
        QVERIFY(QTest::qWaitFor(
            [&] {
                panel->Flush();
                return panel->Model()->rowCount() >= 6;
            },
            5000));
        QCOMPARE(panel->Model()->rowCount(), 6);
        const vantor::TActivity& listing = panel->Model()->Event(0).event;
        QCOMPARE(listing.source, QString("查询记录"));
        QCOMPARE(listing.target, QString::fromStdString(kTerminal) + ":8090");
        QCOMPARE(listing.outcome, QString("成功"));
        QVERIFY(listing.request.contains(" HTTP/1.1\r\nHost: " + QByteArray::fromStdString(kTerminal) +
                                         ":8090\r\n"));
        QVERIFY(listing.reply.startsWith("HTTP/1.1 200"));
        const char* files[] = {"a.jpg", "missing.jpg", "b.jpg", "c.jpg", "d.jpg"};
        for (int row = 1; row <= 5; ++row) {
            const vantor::TActivity& download = panel->Model()->Event(row).event;
            QCOMPARE(download.source, QString("FTP"));
            QCOMPARE(download.target, QString::fromStdString(kTerminal) + ":8010");
            QVERIFY2(download.request.contains(QByteArray("RETR ") + files[row - 1]),
                     download.request.constData());
            QVERIFY(download.durationMs >= 0);
            QCOMPARE(download.outcome == QString("成功"), row != 2);
            QVERIFY(!download.reply.contains(red) && !download.reply.contains(green));
        }
    }

    // A button pressed while the pass runs goes before the pass's next picture.
    void buttonDuringThePassRunsInBetween() {
        bool pressed = false;
        TWindowFixture f;
        f.connectTo(kTerminal);
        terminal->push(
            Data(Records(Record(ftp->url("rec/day/a.jpg")) + "," + Record(ftp->url("rec/day/b.jpg")))));
        terminal->push(Data(R"({"id":"10001"})"));
        auto* log = f.find<QPlainTextEdit>("mmoOffline");
        connect(log, &QPlainTextEdit::textChanged, [&] {
            if (!pressed && f.logText().endsWith("a.jpg 下载成功。")) {
                pressed = true;
                f.click("BitBtn31");
            }
        });
        f.click("BitBtn43");
        QVERIFY(f.waitLog(6));
        QVERIFY(f.waitIdle());
        QCOMPARE(f.logLines().mid(3),
                 (QStringList{"a.jpg 下载成功。", R"({"id":"10001"})", "b.jpg 下载成功。"}));
    }

    // Names from the reply never leave the working folder; "", "." and ".." are listed but not fetched.
    void pathsStayInTheWorkingFolder() {
        TWindowFixture f;
        f.connectTo(kTerminal);
        terminal->push(Data(Records(
            Record(ftp->url("../../x.jpg")) + "," + Record(ftp->url(R"(rec/..\..\y.jpg)")) + "," +
            Record(ftp->url("rec/..")) + "," + Record(ftp->url("rec/.")) + "," + Record(ftp->url("rec/")))));
        f.click("BitBtn43");
        QVERIFY(f.waitLog(8));
        QVERIFY(f.waitIdle());
        const QStringList lines = f.logLines();
        QCOMPARE(lines.mid(1, 5),
                 (QStringList{Line(url("../../x.jpg"), "x.jpg"), Line(url(R"(rec/..\..\y.jpg)"), "y.jpg"),
                              Line(url("rec/.."), ".."), Line(url("rec/."), "."), Line(url("rec/"), "")}));
        QCOMPARE(lines.mid(6), (QStringList{"x.jpg 下载成功。", "y.jpg 下载成功。"}));
        QCOMPARE(FileBytes("x.jpg"), red);
        QCOMPARE(FileBytes("y.jpg"), green);
        QVERIFY(!QFile::exists("../x.jpg"));
        QVERIFY(!QFile::exists("../../x.jpg"));
        QCOMPARE(Verb(ftp->commands(), "RETR"), (QStringList{"RETR x.jpg", "RETR y.jpg"}));
    }

    // A time that is no whole number: the entries before it are listed, the error box, no download.
    void badTimeStopsTheListing_data() {
        QTest::addColumn<QString>("time");  // JSON text of the member; empty: absent
        QTest::addColumn<QString>("error");
        QTest::newRow("letters") << R"("12ab")"
                                 << "'12ab' 不是有效的整数值";
        QTest::newRow("fraction") << "1.5"
                                  << "'1.5' 不是有效的整数值";
        QTest::newRow("empty text") << R"("")"
                                    << "'' 不是有效的整数值";
        QTest::newRow("absent") << ""
                                << "'' 不是有效的整数值";
        QTest::newRow("beyond the calendar") << R"("999999999999999999")"
                                             << "'999999999999999999' 不是有效的时间";
    }
    void badTimeStopsTheListing() {
        QFETCH(QString, time);
        QFETCH(QString, error);
        const std::string bad = time.isEmpty() ? R"({"personId":"10002","path":"/rec/c.jpg"})"
                                               : Record(ftp->url("rec/c.jpg"), time.toStdString());
        TWindowFixture f;
        f.connectTo(kTerminal);
        terminal->push(Data(Records(Record(ftp->url("rec/day/a.jpg")) + "," + bad + "," +
                                    Record(ftp->url("rec/day/b.jpg")))));
        f.click("BitBtn43");
        QTRY_COMPARE(f.dialogs->errors, QStringList{error});
        QVERIFY(f.waitIdle());
        QCOMPARE(f.logLines(), (QStringList{kSummary, Line(url("rec/day/a.jpg"), "a.jpg")}));
        QVERIFY(ftp->commands().isEmpty());
    }

    // Replies without the expected shape: one line, no download, no error box. A refusal prints rltMsg.
    void unexpectedReplies_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("printed");
        const QString zeros = "pageInfo: index:0,length:0,total:0,size:0;";
        QTest::newRow("refused") << R"({"success":false,"msg":"busy"})"
                                 << QStringList{R"({"msg":"busy","success":false})"};
        QTest::newRow("no data") << R"({"success":true})" << QStringList{"记录数据为空"};
        QTest::newRow("data is a list")
            << R"({"success":true,"data":[1,2]})" << QStringList{"记录数据不是 JSON 对象"};
        QTest::newRow("no pageInfo") << R"({"success":true,"data":{"records":[]}})"
                                     << QStringList{"记录数据缺少 pageInfo"};
        QTest::newRow("pageInfo a number") << R"({"success":true,"data":{"pageInfo":5,"records":[]}})"
                                           << QStringList{"记录数据的 pageInfo 不是对象"};
        QTest::newRow("no records") << R"({"success":true,"data":{"pageInfo":{"total":1}}})"
                                    << QStringList{"pageInfo: index:0,length:0,total:1,size:0;",
                                                   "记录数据缺少 records"};
        QTest::newRow("records an object")
            << R"({"success":true,"data":{"pageInfo":{},"records":{"path":"a.jpg"}}})"
            << QStringList{zeros, "记录数据的 records 不是列表"};
        QTest::newRow("records text of no list")
            << R"({"success":true,"data":{"pageInfo":{},"records":"a.jpg"}})"
            << QStringList{zeros, "记录数据的 records 不是列表"};
    }
    void unexpectedReplies() {
        QFETCH(QString, reply);
        QFETCH(QStringList, printed);
        TWindowFixture f;
        f.connectTo(kTerminal);
        terminal->push(JsonReply(reply.toStdString()));
        f.click("BitBtn77");
        QVERIFY(f.waitLog(printed.size()));
        QVERIFY(f.waitIdle());
        QCOMPARE(f.logLines(), printed);
        QVERIFY(f.dialogs->errors.isEmpty());
        QVERIFY(ftp->commands().isEmpty());
    }

    // face.json in its ASCII form is in place when the first face line shows, and is replaced by the next
    // query; the faces' pictures are fetched like the records'.
    void faceListing() {
        QByteArray atFirstLine;
        TWindowFixture f;
        f.connectTo(kTerminal);
        const std::string path = ftp->url("face/张三.jpg");
        const vantor::Json faces = {{{"personId", "10001"},
                                     {"faceId", "f1"},
                                     {"path", path},
                                     {"feature",
                                      "a/b\tc\n\r\b\f\x01\x7f"
                                      "é😀\"\\"}},
                                    {{"personId", "10001"}, {"faceId", "f2"}, {"path", "f2.jpg"}}};
        terminal->push(Data(faces.dump()));
        terminal->push(Data(R"([{"faceId":"z"}])"));
        connect(f.find<QPlainTextEdit>("mmoOffline"), &QPlainTextEdit::textChanged, [&] {
            if (atFirstLine.isEmpty()) atFirstLine = FileBytes("face.json");
        });

        f.click("BitBtn62");
        QVERIFY2(f.waitLog(3), qPrintable(f.logText()));
        QVERIFY(f.waitIdle());
        QString escapedUrl = QString::fromStdString(path);
        escapedUrl.replace("/", "\\/").replace("张三", "\\u5f20\\u4e09");
        const QByteArray expected =
            "[{\"faceId\":\"f1\",\"feature\":\"a\\/"
            "b\\tc\\n\\r\\b\\f\\u0001\x7f\\u00e9\\ud83d\\ude00\\\"\\\\\","
            "\"path\":\"" +
            escapedUrl.toLatin1() +
            "\",\"personId\":\"10001\"},{\"faceId\":\"f2\",\"path\":\"f2.jpg\",\"personId\":\"10001\"}]";
        QCOMPARE(atFirstLine, expected);
        QCOMPARE(FileBytes("face.json"), expected);
        QCOMPARE(f.logLines(), (QStringList{"10001,f1," + QString::fromStdString(path), "10001,f2,f2.jpg",
                                            "张三.jpg 下载成功。"}));
        QCOMPARE(FileBytes("张三.jpg"), blue);
        QCOMPARE(f.find<TPictureBox>("imgRecImg")->EncodedBytes(), blue);

        f.click("BitBtn62");
        QVERIFY(f.waitLog(4));
        QVERIFY(f.waitIdle());
        QCOMPARE(FileBytes("face.json"), QByteArray(R"([{"faceId":"z"}])"));
        QCOMPARE(f.logLines().last(), QString(",z,"));
    }

    // A refusal, an empty data part or data that is no list: one line, no face.json, nothing fetched.
    void faceRepliesWithoutAList_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("printed");
        QTest::newRow("refused") << R"({"success":false,"msg":"no"})"
                                 << R"({"msg":"no","success":false})";
        QTest::newRow("empty data") << R"({"success":true,"data":""})"
                                    << R"({"data":"","success":true})";
        QTest::newRow("an object") << R"({"success":true,"data":{"path":"a.jpg"}})"
                                   << "人脸数据不是列表";
    }
    void faceRepliesWithoutAList() {
        QFETCH(QString, reply);
        QFETCH(QString, printed);
        TWindowFixture f;
        f.connectTo(kTerminal);
        terminal->push(JsonReply(reply.toStdString()));
        f.click("BitBtn62");
        QVERIFY(f.waitLog(1));
        QVERIFY(f.waitIdle());
        QCOMPARE(f.logLines(), QStringList{printed});
        QVERIFY(!QFile::exists("face.json"));
        QVERIFY(ftp->commands().isEmpty());
    }

    // The two delete buttons: the end picker's value whatever the tick, and the moment of the click.
    void deleteRecords() {
        TWindowFixture f;
        f.connectTo(kTerminal);
        terminal->push(Data(R"("D1")"));
        terminal->push(JsonReply(R"({"success":false,"msg":"later"})"));
        f.click("BitBtn44");
        const std::int64_t before = DateTimeToUnixMs(vantor::NowLocal());
        f.click("BitBtn66");
        const std::int64_t after = DateTimeToUnixMs(vantor::NowLocal());
        QVERIFY(f.waitLog(2));
        QVERIFY(f.waitIdle());
        const auto reqs = terminal->requests();
        QCOMPARE(QString::fromStdString(reqs[0].target), QString("/deleteRecords"));
        QCOMPARE(FormField(reqs[0].body, "time"), QString("2017-09-19 14:21:35"));
        QCOMPARE(QString::fromStdString(reqs[1].target), QString("/deleteRecordsByUnixTime"));
        const std::int64_t sent = FormField(reqs[1].body, "unixTime").toLongLong();
        QVERIFY2(sent >= before && sent <= after, qPrintable(FormField(reqs[1].body, "unixTime")));
        QCOMPARE(f.logLines(), (QStringList{"D1", R"({"msg":"later","success":false})"}));
    }
};

QTEST_MAIN(QueriesTest)
#include "test_queries.moc"
