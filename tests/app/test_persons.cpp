// The group "人员管理" against the fake terminal: what each button sends, what the log shows, the time
// slots and validity period built from the boxes, and the face picture with its record file.
#include <QtTest>

#include <memory>
#include <mutex>

#include "FakeServer.h"
#include "GuiTestBase.h"
#include "app/widgets/PictureBox.h"
#include "simulator/Simulator.h"

using namespace testsupport;

namespace {
const std::string kTerminal = Loopback(40);
const char* kOk = R"({"success":true,"result":1,"msg":"ok","data":{"id":"10001","name":"Velumi"}})";
const char* kOkText = R"({"data":{"id":"10001","name":"Velumi"},"msg":"ok","result":1,"success":true})";
const char* kData = R"({"id":"10001","name":"Velumi"})";
const char* kNo = R"({"success":false,"result":0,"msg":"bad"})";
const char* kNoText = R"({"msg":"bad","result":0,"success":false})";
const char* kPerson = R"(person={"id":"10001","idcardNum":"","name":"Velumi"})";

// A JPEG of its own size and colour in the working folder.
QString Picture(const QString& name, int side, QRgb colour) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = QDir::current().filePath(name);
    if (!image.save(path, "JPEG")) qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray Wrapped(const QByteArray& base64) {
    QByteArray out;
    for (qsizetype i = 0; i < base64.size(); i += 76) {
        out += base64.mid(i, 76);
        if (i + 76 <= base64.size()) out += "\r\n";
    }
    return out;
}

// The member `passtime` of the form field of the same name.
QString SentPasstime(const RecordedRequest& req) {
    const QJsonObject o = QJsonDocument::fromJson(FormField(req.body, "passtime").toUtf8()).object();
    return o.value("personId").toString() + "|" + o.value("passtime").toString();
}
}  // namespace

class PersonsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeServer> terminal;

private slots:
    void initTestCase() { terminal = std::make_unique<FakeServer>(kTerminal, 8090); }
    void cleanupTestCase() { terminal.reset(); }
    void init() {
        terminal->clear();
        terminal->setHandler({});
        QDir().rmdir("faceBase64.txt");
        QFile::remove("faceBase64.txt");
    }

    // Every plain button with the boxes as the window starts: the request, and the log on a success
    // reply and on a refusal.
    void buttons_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("fields");  // after pass
        QTest::addColumn<QString>("printed");

        auto rows = [](const char* button, const char* target, const QStringList& fields, const char* okPrint,
                       const char* noPrint) {
            QTest::addRow("%s ok", button) << button << kOk << target << fields << okPrint;
            QTest::addRow("%s refused", button) << button << kNo << target << fields << noPrint;
        };
        // Print rule: reData on success, rltMsg (msg or the whole reply) on failure.
        rows("BitBtn29", "/person/create", {kPerson}, kData, "bad");
        rows("BitBtn31", "/person/find?pass=12345678&id=10001", {}, kData, kNoText);
        // rltMsg whatever the outcome; "删除人员" prints a refusal too.
        rows("BitBtn79", "/person/update", {kPerson}, "ok", "bad");
        rows("BitBtn30", "/person/delete", {"id=10001"}, kOkText, kNoText);
        rows("BitBtn69", "/face/deletePerson", {"personId=10001"}, kOkText, kNoText);
        rows("BitBtn34", "/face/takeImg", {"personId=10001"}, kOkText, kNoText);
        rows("BitBtn33", "/face/delete", {"faceId=10001"}, kOkText, kNoText);
        rows("BitBtn70", "/person/createPasstime",
             {R"(passtime={"passtime":"00:00:00,23:59:59","personId":"10001"})"}, kOkText, kNoText);
        rows("BitBtn71", "/person/deletePasstime", {"personId=10001"}, kOkText, kNoText);
        rows("BitBtn72", "/person/permissionsCreate", {"personId=10001", "time=2028-03-15 23:59:59"}, kOkText,
             kNoText);
        rows("BitBtn73", "/person/permissionsDelete", {"personId=10001"}, kOkText, kNoText);
    }
    void buttons() {
        QFETCH(QString, button);
        QFETCH(QString, reply);
        QFETCH(QString, target);
        QFETCH(QStringList, fields);
        QFETCH(QString, printed);

        TWindowFixture f;
        f.connectTo(kTerminal);
        terminal->push(JsonReply(reply.toStdString()));
        f.click(button);
        QVERIFY(f.waitLog(1));
        QVERIFY(f.waitIdle());

        QCOMPARE(f.logLines(), QStringList{printed});
        QCOMPARE(terminal->requestCount(), size_t(1));
        const RecordedRequest req = terminal->last();
        QCOMPARE(QString::fromStdString(req.target), target);
        if (target.contains('?')) {
            QCOMPARE(QString::fromStdString(req.method), QString("GET"));
            return;
        }
        QCOMPARE(QString::fromStdString(req.method), QString("POST"));
        QStringList sent;
        for (const auto& [name, value] : FormFields(req.body)) sent << name + "=" + value;
        QCOMPARE(sent, QStringList{"pass=12345678"} + fields);
    }

    // Boxes travel exactly as typed: blanks, CJK and characters that mean something in a form.
    void typedBoxesTravelAsTyped() {
        TWindowFixture f;
        f.connectTo(kTerminal);
        f.type("edtPersonID", " 7&id=8 ");
        f.type("edtname", "");
        QInputMethodEvent chinese;  // CJK arrives through the input method
        chinese.setCommitString("张 三");
        QCoreApplication::sendEvent(f.find<QLineEdit>("edtname"), &chinese);
        f.type("edtIdCadNum", "A+1");
        f.type("edtFaceID", "f/2");
        terminal->push(JsonReply(kOk));
        terminal->push(JsonReply(kOk));
        f.click("BitBtn29");
        f.click("BitBtn33");
        QVERIFY(terminal->waitForRequests(2));
        const auto reqs = terminal->requests();
        QCOMPARE(FormField(reqs[0].body, "person"),
                 QString(R"({"id":" 7&id=8 ","idcardNum":"A+1","name":"张 三"})"));
        QCOMPARE(FormNames(reqs[0].body), (QStringList{"pass", "person"}));
        QCOMPARE(FormField(reqs[1].body, "faceId"), QString("f/2"));
        QVERIFY(f.waitIdle());
    }

    // Each row is "start,end" when both boxes are filled, else empty; the client joins the rows.
    void timeSlots_data() {
        QTest::addColumn<QStringList>("boxes");  // MaskEdit1..6 as typed; "" clears the box
        QTest::addColumn<QString>("passtime");
        QTest::newRow("row one only")
            << QStringList{"000000", "235959", "", "", "", ""} << "00:00:00,23:59:59";
        QTest::newRow("end box empty") << QStringList{"080000", "", "", "", "", ""} << "";
        QTest::newRow("start box empty") << QStringList{"", "120000", "", "", "", ""} << "";
        QTest::newRow("first empty, second filled")
            << QStringList{"", "", "080000", "120000", "", ""} << ",08:00:00,12:00:00";
        QTest::newRow("rows one and three") << QStringList{"000000", "235959", "", "", "080000", "120000"}
                                            << "00:00:00,23:59:59,08:00:00,12:00:00";
        QTest::newRow("half-typed box as it reads")
            << QStringList{"12", "235959", "", "", "", ""} << "12:  :  ,23:59:59";
        QTest::newRow("one-digit hours")
            << QStringList{"8:30:00", "17:00:00", "", "", "", ""} << " 8:30:00,17:00:00";
    }
    void timeSlots() {
        QFETCH(QStringList, boxes);
        QFETCH(QString, passtime);
        TWindowFixture f;
        f.connectTo(kTerminal);
        f.type("edtPersonID", "42");
        for (int i = 0; i < 6; ++i) f.type(QString("MaskEdit%1").arg(i + 1), boxes[i]);
        terminal->push(JsonReply(kOk));
        f.click("BitBtn70");
        QVERIFY(terminal->waitForRequests(1));
        QCOMPARE(SentPasstime(terminal->last()), "42|" + passtime);
        QVERIFY(f.waitLog(1));
    }

    // What the boxes send, a simulated terminal takes: a one-digit hour (" 8:30:00"), a slot over midnight,
    // no slot at all.
    void timeSlotsOnASimulatedTerminal_data() {
        QTest::addColumn<QStringList>("boxes");  // MaskEdit1, MaskEdit2 as typed
        QTest::newRow("one-digit hour") << QStringList{"8:30:00", "17:00:00"};
        QTest::newRow("over midnight") << QStringList{"220000", "060000"};
        QTest::newRow("no slot") << QStringList{"", ""};
    }
    void timeSlotsOnASimulatedTerminal() {
        QFETCH(QStringList, boxes);
        vantor::sim::TSimOptions options;
        options.address = "127.0.46.1";
        options.heartbeatEverySeconds = 0;
        vantor::sim::TSimulator sim(options);
        std::string error;
        QVERIFY2(sim.Start(error), error.c_str());
        TWindowFixture f;
        f.connectTo(options.address);
        f.click("BitBtn29");  // "创建人员" with the page's person
        QVERIFY(f.waitLog(1));
        f.type("MaskEdit1", boxes[0]);
        f.type("MaskEdit2", boxes[1]);
        f.click("BitBtn70");
        QVERIFY(f.waitLog(2));
        QVERIFY2(f.logLines().last().contains("时段权限已设置"), qPrintable(f.logText()));
        QVERIFY(f.waitIdle());
    }

    // The date of one picker, a blank and the time of day of the other, zero-padded.
    void validityFromThePickers() {
        TWindowFixture f;
        f.connectTo(kTerminal);
        f.find<QDateTimeEdit>("DateTimePicker1")->setDate(QDate(2031, 2, 3));
        f.find<QTimeEdit>("DateTimePicker2")->setTime(QTime(7, 5, 9));
        terminal->push(JsonReply(kOk));
        f.click("BitBtn72");
        QVERIFY(terminal->waitForRequests(1));
        QCOMPARE(FormField(terminal->last().body, "time"), QString("2031-02-03 07:05:09"));
        QVERIFY(f.waitLog(1));
    }

    // No picture: the message, nothing sent and no record file.
    void facePictureRequired_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("create") << "BitBtn32";
        QTest::newRow("update") << "BitBtn80";
    }
    void facePictureRequired() {
        QFETCH(QString, button);
        TWindowFixture f;
        f.connectTo(kTerminal);
        f.click(button);
        QCOMPARE(f.dialogs->messages, QStringList{"请加载人脸照片！"});
        QVERIFY(f.waitIdle());
        QCOMPARE(terminal->requestCount(), size_t(0));
        QVERIFY(!QFile::exists("faceBase64.txt"));
        QVERIFY(f.logText().isEmpty());
    }

    // Two faces created one after the other: each sent flat, the file holds only the second one.
    void createFaceTwiceKeepsTheSecondInTheFile() {
        const QString first = Picture("first.jpg", 40, qRgb(200, 10, 10));
        const QString second = Picture("second.jpg", 24, qRgb(10, 10, 200));
        TWindowFixture f;
        f.connectTo(kTerminal);
        for (int i = 0; i < 2; ++i) terminal->push(JsonReply(R"({"success":true,"msg":"ok","data":"G1"})"));

        f.dialogs->files << first << second;
        f.click("BitBtn47");
        f.click("BitBtn32");
        QVERIFY(f.waitLog(1));
        f.click("BitBtn47");
        f.click("BitBtn32");
        QVERIFY(f.waitLog(2));

        const QByteArray secondBase64 = FileBytes(second).toBase64();
        QVERIFY(secondBase64.size() > 76);  // so that a wrapped form would show
        QCOMPARE(FileBytes("faceBase64.txt"), secondBase64 + "\r\n");
        const auto reqs = terminal->requests();
        QCOMPARE(reqs.size(), size_t(2));
        QCOMPARE(FormField(reqs[0].body, "imgBase64").toLatin1(), FileBytes(first).toBase64());
        QCOMPARE(FormField(reqs[1].body, "imgBase64").toLatin1(), secondBase64);
        QCOMPARE(FormNames(reqs[1].body),
                 (QStringList{"pass", "personId", "faceId", "imgBase64", "isEasyWay"}));
        QCOMPARE(FormField(reqs[1].body, "isEasyWay"), QString("-1"));
        QCOMPARE(f.logLines(), (QStringList{"G1", "G1"}));
    }

    // The four print cases of "创建人脸", first match wins.
    void createFacePrint_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("printed");
        QTest::newRow("refused") << R"({"success":false,"msg":"no face found","data":"x"})"
                                 << "no face found";
        QTest::newRow("data") << R"({"success":true,"msg":"ok","data":"G7"})"
                              << "G7";
        QTest::newRow("msg only") << R"({"success":true,"msg":"ok","data":""})"
                                  << "ok";
        QTest::newRow("both empty") << R"({"success":true,"msg":""})"
                                    << "人脸照片创建成功.";
    }
    void createFacePrint() {
        QFETCH(QString, reply);
        QFETCH(QString, printed);
        TWindowFixture f;
        f.connectTo(kTerminal);
        f.dialogs->files << Picture("face.jpg", 16, qRgb(0, 128, 0));
        f.click("BitBtn47");
        terminal->push(JsonReply(reply.toStdString()));
        f.click("BitBtn32");
        QVERIFY(f.waitLog(1));
        QVERIFY(f.waitIdle());
        QCOMPARE(f.logLines(), QStringList{printed});
    }

    // faceBase64.txt records the face that went out: it is written as the command leaves its queue,
    // before the terminal sees the request, and not while the command still waits.
    void faceFileWrittenAsTheCommandGoesOut() {
        WriteFile("faceBase64.txt", "old\r\n");
        const QString picture = Picture("face.jpg", 16, qRgb(0, 128, 0));
        std::mutex mutex;
        QByteArray fileWhenSent;
        terminal->setHandler([&](const RecordedRequest&) {
            std::lock_guard lock(mutex);
            fileWhenSent = FileBytes("faceBase64.txt");
            return JsonReply(R"({"success":true,"msg":"ok","data":"G1"})");
        });
        TWindowFixture f;
        f.connectTo(kTerminal);
        THeldWorker held(f);
        QTRY_COMPARE(f.window->Vantor->Running(), QString("held"));
        f.dialogs->files << picture;
        f.click("BitBtn47");
        f.click("BitBtn32");
        QCOMPARE(f.window->Vantor->Waiting(), 1);
        QCOMPARE(FileBytes("faceBase64.txt"), QByteArray("old\r\n"));

        held.release();
        QVERIFY(f.waitLog(1));
        QVERIFY(f.waitIdle());
        const QByteArray expected = FileBytes(picture).toBase64() + "\r\n";
        {
            std::lock_guard lock(mutex);
            QCOMPARE(fileWhenSent, expected);
        }
        QCOMPARE(FileBytes("faceBase64.txt"), expected);
        QCOMPARE(f.logLines(), QStringList{"G1"});
    }

    // Nothing goes out, so faceBase64.txt keeps what it held: without a client, and when "销毁连接"
    // drops the command while it waits.
    void faceFileKeptWhenNothingGoesOut_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("printed");
        QTest::newRow("no client") << false << "请先创建连接";
        QTest::newRow("dropped while waiting")
            << true << "连接已销毁：中止了正在执行的“held”，丢弃了 1 条等待执行的命令";
    }
    void faceFileKeptWhenNothingGoesOut() {
        QFETCH(bool, connected);
        QFETCH(QString, printed);
        WriteFile("faceBase64.txt", "old\r\n");
        auto f = std::make_unique<TWindowFixture>();
        f->dialogs->files << Picture("face.jpg", 16, qRgb(0, 128, 0));
        f->click("BitBtn47");
        std::unique_ptr<THeldWorker> held;
        if (connected) {
            f->connectTo(kTerminal);
            held = std::make_unique<THeldWorker>(*f);
            QTRY_COMPARE(f->window->Vantor->Running(), QString("held"));
        }
        f->click("BitBtn32");
        if (connected) f->click("BitBtn48");
        held.reset();
        QCOMPARE(f->logLines(), QStringList{printed});

        // A fresh client's command goes out alone, and once the window has closed (every worker of an
        // old client joined) the terminal has seen nothing else.
        f->connectTo(kTerminal);
        QCOMPARE(SentUpToMarker(*f, *terminal), QStringList{kMarkerTarget});
        f.reset();
        QCOMPARE(terminal->requestCount(), size_t(1));
        QCOMPARE(FileBytes("faceBase64.txt"), QByteArray("old\r\n"));
    }

    // The record file cannot be written: the error box, and the face is not sent.
    void createFaceUnwritableFileSendsNothing() {
        QVERIFY(QDir().mkdir("faceBase64.txt"));  // a folder where the file should go
        TWindowFixture f;
        f.connectTo(kTerminal);
        f.dialogs->files << Picture("face.jpg", 16, qRgb(0, 128, 0));
        f.click("BitBtn47");
        f.click("BitBtn32");
        QTRY_COMPARE(f.dialogs->errors.size(), 1);
        QVERIFY(f.waitIdle());
        QVERIFY(QDir().rmdir("faceBase64.txt"));
        QVERIFY(f.dialogs->errors.first().contains("faceBase64.txt"));
        QVERIFY(f.logText().isEmpty());
        QCOMPARE(SentUpToMarker(f, *terminal), QStringList{kMarkerTarget});
    }

    // "更新人脸" sends the wrapped form and writes nothing.
    void updateFaceSendsWrapped() {
        const QString picture = Picture("update.jpg", 40, qRgb(90, 90, 0));
        TWindowFixture f;
        f.connectTo(kTerminal);
        f.dialogs->files << picture;
        f.click("BitBtn47");
        terminal->push(JsonReply(kOk));
        f.click("BitBtn80");
        QVERIFY(f.waitLog(1));
        const RecordedRequest req = terminal->last();
        QCOMPARE(QString::fromStdString(req.target), QString("/face/update"));
        QCOMPARE(FormField(req.body, "imgBase64").toLatin1(), Wrapped(FileBytes(picture).toBase64()));
        QVERIFY(FormField(req.body, "imgBase64").contains("\r\n"));
        QCOMPARE(FormField(req.body, "isEasyWay"), QString("-1"));
        QCOMPARE(f.logLines(), QStringList{"ok"});
        QVERIFY(!QFile::exists("faceBase64.txt"));
    }
};

QTEST_MAIN(PersonsTest)
#include "test_persons.moc"
