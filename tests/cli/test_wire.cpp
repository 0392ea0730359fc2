// What vantorctl sends equals what the window sends for the same values: the same button pressed in the real
// window and the same command run through the real program, both against one fake terminal.
#include <QtTest>

#include <functional>
#include <memory>

#include "Ctl.h"
#include "FakeServer.h"
#include "GuiTestBase.h"
#include "app/identify/IdentifyModel.h"
#include "core/TimeConv.h"

using namespace testsupport;

namespace {

// The one address both senders use: the window through connectTo(), the program through `--ip`.
// One FakeServer on port 8090 there records both requests, so they can be compared like with like.
const std::string kTerminal = Loopback(80);
const QString kIp = QString::fromStdString(kTerminal);

// One comparison: `press` works the window, `args` is the command line that has to put the same
// request on the wire. The tag becomes the name of the test row.
struct Row {
    const char* tag;
    std::function<void(TWindowFixture&, const QString& dir)> press;  // after "创建连接"
    // A value starting with '@' is a path inside the test's folder, filled in by sameBytes():
    // "@/face.jpg" becomes dir.path() + "/face.jpg". No row can therefore pass a literal leading
    // '@'.
    QStringList args;                                                // after --ip and --pass
};

void Click(TWindowFixture& f, const char* button) {
    f.click(button);
}

// Built afresh on each call. sameBytes_data() hands out only indexes and sameBytes() looks the row
// up again, so the list has to come out in the same order every time.
std::vector<Row> Rows() {
    // Makes the action for rows that press a single button and type nothing, so the window's
    // initial field values are what gets compared. The captured pointer outlives the call because
    // the arguments are string literals.
    auto press = [](const char* button) {
        return [button](TWindowFixture& f, const QString&) { Click(f, button); };
    };
    return {
        {"setConfig defaults", press("BitBtn35"), {"setConfig"}},
        {"setConfig score",
         [](TWindowFixture& f, const QString&) {
             // Only one field is changed. The command names only that one too, so it has to fill
             // in all the others exactly as the untouched window does.
             f.type("edtidentifyScores", "85");
             Click(f, "BitBtn35");
         },
         {"setConfig", "--identifyScores", "85"}},
        {"setConfig lists and texts",
         [](TWindowFixture& f, const QString&) {
             // The window is driven by its labels, the command by the values behind them:
             // "100：自定义" pairs with 100, "活体识别" with 3, "输出人员ID(WG34)" with "#34WG{id}#". A label
             // mapped to another value shows up as a different body.
             f.choose("cbbTTSType", "100：自定义");
             f.choose("cbbwg", "输出人员ID(WG34)");
             f.choose("cbbRecRank", "活体识别");
             f.choose("cbbttsModStrangerType", "2：陌生人警报");
             f.choose("cbbStrangerTimes", "7");
             f.find<QComboBox>("ComboBox1")->setCurrentIndex(0);  // unseen: false
             // A space, '&', '=' and '+' all have a meaning in a form body, and the Chinese text
             // needs a byte encoding. Both senders must escape them identically for the bodies to
             // match.
             f.type("edtcompanyName", "二楼 A&B=+");
             Click(f, "BitBtn35");
         },
         {"setConfig", "--ttsModType", "100", "--wg", "#34WG{id}#", "--recRank", "3", "--ttsModStrangerType",
          "2", "--recStrangerTimesThreshold", "7", "--isReboot", "false", "--companyName", "二楼 A&B=+"}},
        {"setNetInfo defaults", press("BitBtn41"), {"setNetInfo", "--defaults"}},
        {"setNetInfo manual",
         [](TWindowFixture& f, const QString&) {
             f.choose("cbbdhcp", "手动配置模式");
             // The emptied field pairs with an explicit empty `--DNS` next to `--defaults`: an
             // empty text given on purpose has to reach the body just as the emptied field does,
             // not be taken for a missing option.
             f.type("edtDNS", "");
             Click(f, "BitBtn41");
         },
         {"setNetInfo", "--isDHCPMod", "2", "--DNS", "", "--defaults"}},
        {"setPassword",
         [](TWindowFixture& f, const QString&) {
             f.type("edtNewPass", "87654321");
             Click(f, "BitBtn38");
         },
         {"setPassword", "--newPass", "87654321"}},
        {"restartDevice", press("BitBtn63"), {"restartDevice"}},
        {"reset", press("BitBtn67"), {"reset"}},
        {"getDeviceKey", press("BitBtn37"), {"getDeviceKey"}},
        {"openDoor", press("BitBtn78"), {"openDoor"}},
        {"setScreenOrt",
         [](TWindowFixture& f, const QString&) {
             f.choose("cbbScreenOrt", "竖屏");
             Click(f, "BitBtn40");
         },
         {"setScreenOrt", "--orientation", "2"}},
        {"setScreenMode",
         [](TWindowFixture& f, const QString&) {
             f.choose("cbbScreenMode", "自定义模式");
             Click(f, "BitBtn74");
         },
         {"setScreenMode", "--screenMode", "2"}},
        {"changeLogo jpeg",
         [](TWindowFixture& f, const QString& dir) {
             // The path is queued before the clicks because the first button asks for a file and
             // takes it from there; the second button sends. The same order holds for the other
             // picture rows.
             f.dialogs->files << dir + "/face.jpg";
             Click(f, "BitBtn45");
             Click(f, "BitBtn36");
         },
         {"changeLogo", "--picture", "@/face.jpg"}},
        {"clear logo", press("btnClearLogo"), {"changeLogo", "--imgBase64", "-1"}},
        {"setActScreenImg bmp",
         [](TWindowFixture& f, const QString& dir) {
             f.dialogs->files << dir + "/back.bmp";
             Click(f, "BitBtn75");
             Click(f, "BitBtn76");
         },
         {"setActScreenImg", "--picture", "@/back.bmp"}},
        {"setBigScreenInfo defaults", press("BitBtn42"), {"setBigScreenInfo"}},
        {"setBigScreenInfo two lines",
         [](TWindowFixture& f, const QString&) {
             // The line break is a real newline character on both sides, in the memo and inside
             // the single command-line argument, so its encoding is compared as well.
             f.find<QPlainTextEdit>("Memo2")->setPlainText("Corvel\n欢迎");
             Click(f, "BitBtn42");
         },
         {"setBigScreenInfo", "--info", "Corvel\n欢迎"}},
        {"setIdentifyCallBack defaults", press("BitBtn39"), {"setIdentifyCallBack", "--defaults"}},
        {"setIdentifyCallBack typed",
         [](TWindowFixture& f, const QString&) {
             f.type("edtUrl", "http://127.0.0.1:9901/attendance?a=1&b=2");
             Click(f, "BitBtn39");
         },
         {"setIdentifyCallBack", "--callbackUrl", "http://127.0.0.1:9901/attendance?a=1&b=2"}},
        {"setDeviceHeartBeat", press("BitBtn64"), {"setDeviceHeartBeat", "--defaults"}},
        {"setImgRegCallBack", press("BitBtn65"), {"setImgRegCallBack", "--defaults"}},
        {"setIdentifyModel defaults",
         [](TWindowFixture& f, const QString&) {
             // The first click only opens another window, which is then looked up among the
             // top-level widgets because its button is not on the main one. If no such dialog is
             // open the loop does nothing, no request is sent, and sameBytes() fails on the empty
             // method.
             Click(f, "BitBtn81");
             for (QWidget* w : QApplication::topLevelWidgets())
                 if (auto* dialog = qobject_cast<TfrmIdentifyModel*>(w))
                     QTest::mouseClick(dialog->findChild<QAbstractButton*>("btnSetting"), Qt::LeftButton);
         },
         {"setIdentifyModel"}},
        {"personCreate defaults", press("BitBtn29"), {"personCreate"}},
        {"personCreate typed",
         [](TWindowFixture& f, const QString&) {
             f.type("edtPersonID", "20002");
             f.type("edtname", "张三");
             f.type("edtIdCadNum", "C-1 &=+%");
             Click(f, "BitBtn29");
         },
         {"personCreate", "--id", "20002", "--name", "张三", "--idcardNum", "C-1 &=+%"}},
        {"personUpdate", press("BitBtn79"), {"personUpdate"}},
        {"deletePerson", press("BitBtn30"), {"deletePerson", "--defaults"}},
        {"findPerson", press("BitBtn31"), {"findPerson"}},
        {"ClearFace", press("BitBtn69"), {"ClearFace", "--defaults"}},
        {"takeimgFace", press("BitBtn34"), {"takeimgFace"}},
        {"deleteFace", press("BitBtn33"), {"deleteFace", "--defaults"}},
        {"faceCreate jpeg",
         [](TWindowFixture& f, const QString& dir) {
             f.dialogs->files << dir + "/face.jpg";
             Click(f, "BitBtn47");
             Click(f, "BitBtn32");
         },
         {"faceCreate", "--picture", "@/face.jpg"}},
        {"faceUpdate bmp",
         [](TWindowFixture& f, const QString& dir) {
             f.dialogs->files << dir + "/back.bmp";
             Click(f, "BitBtn47");
             Click(f, "BitBtn80");
         },
         {"faceUpdate", "--picture", "@/back.bmp"}},
        {"createPasstime defaults", press("BitBtn70"), {"createPasstime"}},
        {"deletePasstime", press("BitBtn71"), {"deletePasstime", "--defaults"}},
        {"createPermissions", press("BitBtn72"), {"createPermissions"}},
        {"deletePermissions", press("BitBtn73"), {"deletePermissions", "--defaults"}},
        {"findRecords defaults", press("BitBtn43"), {"findRecords"}},
        {"findRecords range and page",
         [](TWindowFixture& f, const QString&) {
             // Ticking the box brings in the time range, but the times themselves are not typed:
             // they are the window's initial values. The command has to spell the same two moments
             // out.
             f.find<QCheckBox>("chkRecDate")->setChecked(true);
             f.type("edtPage", "2");
             f.type("edtPageLen", "50");
             Click(f, "BitBtn43");
         },
         {"findRecords", "--index", "2", "--length", "50", "--startTime", "2017-09-19 14:20:56", "--endTime",
          "2017-09-19 14:21:35"}},
        {"findICRecords", press("BitBtn77"), {"findICRecords"}},
        {"deleteRecords", press("BitBtn44"), {"deleteRecords", "--defaults"}},
        {"findFace", press("BitBtn62"), {"findFace"}},
    };
}

}  // namespace

// Each sameBytes() row runs in two halves against one server: the window sends, Sent() takes the
// request and empties the record, then the program sends and Sent() takes the second one. The
// clock commands are tested apart, since two sends at different moments cannot have equal bodies.
class WireTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeServer> terminal;
    QTemporaryDir dir;

    // Takes the first recorded request and clears the record, so the next call sees the next
    // sender's request. If nothing arrives in time the result is an empty record, which callers
    // recognise by its empty method.
    RecordedRequest Sent() {
        if (!terminal->waitForRequests(1)) return {};
        const RecordedRequest req = terminal->requests().front();
        terminal->clear();
        return req;
    }

private slots:
    void initTestCase() {
        terminal = std::make_unique<FakeServer>(kTerminal, 8090);
        // A reply every command takes, the listings included: an empty page, or no faces.
        terminal->setHandler([](const RecordedRequest& req) {
            // The face listing gets an array in `data`, everything else an object with a page and
            // records. The match is on the exact target, so a query string after the path would
            // select the other reply.
            if (req.target == "/face/find")
                return JsonReply(R"({"success":true,"result":1,"msg":"ok","data":[]})");
            return JsonReply(
                R"({"success":true,"result":1,"msg":"ok","data":{"pageInfo":{"index":0,"length":20,"total":0,"size":0},"records":[]}})");
        });
        // Both senders read these same files, so a difference in the picture they send comes from
        // their own handling and not from the input.
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        QVERIFY(image.save(dir.filePath("face.jpg"), "JPEG"));
        QVERIFY(image.save(dir.filePath("back.bmp"), "BMP"));
    }
    void cleanupTestCase() { terminal.reset(); }
    // A failed check leaves its test function early and may leave requests unread; without this
    // they would be taken for the next row's.
    void init() { terminal->clear(); }

    void sameBytes_data() {
        QTest::addColumn<int>("row");
        const auto rows = Rows();
        for (size_t i = 0; i < rows.size(); ++i) QTest::newRow(rows[i].tag) << int(i);
    }
    void sameBytes() {
        QFETCH(int, row);
        const Row r = Rows()[row];
        RecordedRequest fromWindow;
        {
            // The inner scope ends the window's life before the program starts. After waitIdle()
            // and the fixture's destruction, what the terminal records next can come only from the
            // program.
            TWindowFixture f;
            f.connectTo(kTerminal);
            r.press(f, dir.path());
            // Checked before waiting for a request, so that a press refused with an error message
            // fails with that text rather than as a missing request.
            QVERIFY2(f.dialogs->errors.isEmpty(), qPrintable(f.dialogs->errors.join('\n')));
            fromWindow = Sent();
            f.waitIdle();
        }
        // Needed because two empty records would compare equal below, and the row would pass with
        // nothing sent.
        QVERIFY(!fromWindow.method.empty());

        // The password travels in the request, so this has to be the one the window fixture
        // connects with.
        QStringList args{"--ip", kIp, "--pass", "12345678"};
        for (QString a : r.args) args << (a.startsWith('@') ? dir.path() + a.mid(1) : a);
        const CtlRun run = Ctl(args);
        QCOMPARE(run.exitCode, 0);
        const RecordedRequest fromCtl = Sent();
        // Method, target, Content-Type and body must agree. The remaining headers are not
        // compared, so the two senders may differ there.
        QCOMPARE(QString::fromStdString(fromCtl.method), QString::fromStdString(fromWindow.method));
        QCOMPARE(QString::fromStdString(fromCtl.target), QString::fromStdString(fromWindow.target));
        QCOMPARE(fromCtl.header("Content-Type"), fromWindow.header("Content-Type"));
        QCOMPARE(QString::fromStdString(fromCtl.body), QString::fromStdString(fromWindow.body));
        QCOMPARE(terminal->requestCount(), size_t(0));  // one request each, nothing more
    }

    // The clock commands carry the moment they are sent.
    void clockCommands_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("field");
        QTest::newRow("SetTime") << "SetTime"
                                 << "timestamp";
        QTest::newRow("deleteRecordsByUnixTime") << "deleteRecordsByUnixTime"
                                                 << "unixTime";
    }
    void clockCommands() {
        QFETCH(QString, command);
        QFETCH(QString, field);
        // The moment of sending cannot be predicted, so it is bracketed: the value sent must lie
        // between two readings taken around the whole run, both ends included. Both readings use
        // the same conversion, in milliseconds.
        const std::int64_t before = DateTimeToUnixMs(vantor::NowLocal());
        // Deleting records up to "now" is asked for on purpose; setting the clock needs no such word.
        const CtlRun run = Ctl({"--ip", kIp, "--pass", "12345678", command, "--defaults"});
        const std::int64_t after = DateTimeToUnixMs(vantor::NowLocal());
        QCOMPARE(run.exitCode, 0);
        const RecordedRequest req = Sent();
        // The exact list also fixes the order and rules out extra fields: the password first, then
        // the time, nothing else.
        QCOMPARE(FormNames(req.body), (QStringList{"pass", field}));
        const std::int64_t sent = FormField(req.body, field).toLongLong();
        QVERIFY2(sent >= before && sent <= after, qPrintable(FormField(req.body, field)));
    }
};

// The rows open real widgets, so this test needs the full application object and not the GUI-less
// main.
QTEST_MAIN(WireTest)
#include "test_wire.moc"
