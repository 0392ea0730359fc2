// "设置参数": how the parameter boxes become the terminal's config object, and the whole-number boxes.
#include <QtTest>

#include <memory>

#include "FakeServer.h"
#include "GuiTestBase.h"

using namespace testsupport;

namespace {
const std::string kTerminal = Loopback(32);

// The config form field holds JSON text, and parsing it makes the comparisons independent of
// member order and spacing. Text that is not valid JSON gives an empty object, so the caller's
// comparison fails. It reads the last request, so wait for that request first.
QJsonObject SentConfig(const FakeServer& terminal) {
    const RecordedRequest req = terminal.last();
    return QJsonDocument::fromJson(FormField(req.body, "config").toUtf8()).object();
}
}  // namespace

// The tests set boxes, press BitBtn35 and examine the config object that reaches the terminal, or
// the error box when a number cannot be converted. The server is shared by the class and cleared
// before each test and data row, while each test has its own window.
class DeviceConfigTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeServer> terminal;

private slots:
    void initTestCase() { terminal = std::make_unique<FakeServer>(kTerminal, 8090); }
    void cleanupTestCase() { terminal.reset(); }
    void init() { terminal->clear(); }

    // The page untouched: every member as the boxes show it, the unseen ones included.
    void defaultsSent() {
        TWindowFixture f;
        f.connectTo(kTerminal);
        f.click("BitBtn35");
        QVERIFY(terminal->waitForRequests(1));
        const RecordedRequest req = terminal->last();
        QCOMPARE(QString::fromStdString(req.target), QString("/setConfig"));
        // This pins the form itself: two fields, the password before the config.
        QCOMPARE(FormNames(req.body), (QStringList{"pass", "config"}));
        // The JSON types count as much as the values: identifyScores is the number 80 but
        // recStrangerTimesThreshold is the string "3", and a number and a string do not compare
        // equal.
        const QJsonObject expected{{"companyName", "人脸识别"},
                                   {"identifyDistance", 0},
                                   {"ttsMod", 1},
                                   {"serialPortMod", 1},
                                   {"showNameMod", "{name}"},
                                   {"identifyScores", 80},
                                   {"saveIdentifyTime", 0},
                                   {"isReboot", true},
                                   {"ttsModType", 2},
                                   {"ttsModContent", "{name}"},
                                   {"displayModType", 1},
                                   {"displayModContent", "{name}"},
                                   {"comModType", 1},
                                   {"comModContent", "#WG{idcardNum}#"},
                                   {"slogan", ""},
                                   {"intro", ""},
                                   {"recStrangerType", 1},
                                   {"recStrangerTimesThreshold", "3"},
                                   {"ttsModStrangerType", "1"},
                                   {"ttsModStrangerContent", "注意陌生人"},
                                   {"multiplayerDetection", 1},
                                   {"recRank", 1},
                                   {"wg", "#WG{idcardNum}#"},
                                   {"delayTimeForCloseDoor", 500}};
        // Whole objects are compared, so a member that is missing or added fails the test too.
        QCOMPARE(SentConfig(*terminal), expected);
    }

    void conversions_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("choice");  // an item of a list, or the text typed into a box
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("sent");
        // The value is taken as QJsonValue, so the literal in each row fixes the type expected on
        // the wire: 100 is a number, "100" a string and false a boolean.
        auto row = [](const char* tag, const char* control, const char* choice, const char* member,
                      QJsonValue v) { QTest::newRow(tag) << control << choice << member << v; };
        // The number sent is the one in front of the item's text, 100 here, which need not be its
        // place in the list.
        row("tts custom is 100", "cbbTTSType", "100：自定义", "ttsModType", 100);
        row("tts speak name is 2", "cbbTTSType", "2：播报名字", "ttsModType", 2);
        row("tts none is 1", "cbbTTSType", "1：不需要语音播报", "ttsModType", 1);
        row("display custom is 100", "cbbDisplayType", "100：自定义", "displayModType", 100);
        row("serial custom is 100", "cbbComType", "100：自定义", "comModType", 100);
        row("serial card number is 4", "cbbComType", "4：输出身份证/IC卡号", "comModType", 4);
        // The same "100" prefix as in the speech row, but this member goes out as a string.
        row("stranger voice custom is text 100", "cbbttsModStrangerType", "100：自定义", "ttsModStrangerType",
            "100");
        row("stranger alarm is text 2", "cbbttsModStrangerType", "2：陌生人警报", "ttsModStrangerType", "2");
        // This item shows no number, so the 3 cannot be read from its text.
        row("liveness is 3", "cbbRecRank", "活体识别", "recRank", 3);
        row("wg card 26", "cbbwg", "输出卡号(WG26)", "wg", "#WG{idcardNum}#");
        row("wg id 26", "cbbwg", "输出人员ID(WG26)", "wg", "#WG{id}#");
        row("wg card 34", "cbbwg", "输出卡号(WG34)", "wg", "#34WG{idcardNum}#");
        row("wg id 34", "cbbwg", "输出人员ID(WG34)", "wg", "#34WG{id}#");
        row("distance is the index", "cbbidentifyDistance", "3：1.5 米以内", "identifyDistance", 3);
        row("distance 4 m", "cbbidentifyDistance", "6：4 米以内", "identifyDistance", 6);
        row("stranger checks as text", "cbbStrangerTimes", "10", "recStrangerTimesThreshold", "10");
        row("strangers recognised", "cbbStrangerType", "识别", "recStrangerType", 2);
        row("largest face", "cbbmultiplayerDetection", "识别最大人脸", "multiplayerDetection", 2);
        row("no automatic restart", "ComboBox1", "false", "isReboot", false);
        row("speech off", "cbbttsMod", "关闭", "ttsMod", 2);
        row("wiegand serial port", "cbbserialPortMod", "输出韦根信号", "serialPortMod", 3);
        row("scores", "edtidentifyScores", "95", "identifyScores", 95);
        // A minus sign is accepted as part of a whole number, and no lower limit is applied to it.
        row("negative interval", "edtsaveIdentifyTime", "-3", "saveIdentifyTime", -3);
        row("door delay", "edtDelayTime", "1500", "delayTimeForCloseDoor", 1500);
        // Blanks, "&", "=" and "+" all have a meaning in a form body, so this value arrives intact
        // only if the field is encoded correctly. The leading and trailing blanks must not be
        // trimmed.
        row("name as typed", "edtcompanyName", " 前台 & 1=1+ ", "companyName", " 前台 & 1=1+ ");
        // The quotes have to be escaped inside the JSON text and come back as plain quotes after
        // parsing.
        row("slogan", "edtsloganContent", "欢迎\"光临\"", "slogan", "欢迎\"光临\"");
        row("unseen name template", "edtshowNameMod", "{name}!", "showNameMod", "{name}!");
    }
    void conversions() {
        QFETCH(QString, control);
        QFETCH(QString, choice);
        QFETCH(QString, member);
        QFETCH(QJsonValue, sent);
        TWindowFixture f;
        f.connectTo(kTerminal);
        // The control's own type decides how it is set: an item is chosen in a combo box, and text
        // is typed into anything else. This lets one table serve both kinds.
        if (qobject_cast<QComboBox*>(f.find<QWidget>(control)))
            f.choose(control, choice);
        else
            f.type(control, choice);
        f.click("BitBtn35");
        QVERIFY(terminal->waitForRequests(1));
        // Just the member named by the row is compared. If it is absent, value() returns
        // Undefined, which equals none of the expected values.
        QCOMPARE(SentConfig(*terminal).value(member), sent);
    }

    // On success the log shows the data part re-written as compact JSON; on a refusal the reply.
    void printed() {
        TWindowFixture f;
        f.connectTo(kTerminal);
        // The data part is a string that itself contains JSON, with "b" before "a" and blanks
        // after the colons. It should be printed as {"a":"x","b":1}, sorted and without blanks.
        terminal->push(JsonReply("{\"success\":true,\"data\":\"{\\\"b\\\": 1, \\\"a\\\": \\\"x\\\"}\"}"));
        f.click("BitBtn35");
        QVERIFY(f.waitLog(1));
        QCOMPARE(f.logLines().last(), QString(R"({"a":"x","b":1})"));
        QCOMPARE(QString::fromStdString(f.window->reData), QString(R"({"a":"x","b":1})"));
        terminal->push(JsonReply(R"({"success":false,"msg":"no"})"));
        f.click("BitBtn35");
        QVERIFY(f.waitLog(2));
        QCOMPARE(f.logLines().last(), QString(R"({"msg":"no","success":false})"));
        // The refusal must also empty reData, or the data of the earlier success would still be
        // there.
        QVERIFY(f.window->reData.empty());
    }

    // A box that does not hold a whole number: the standard error box, and nothing goes out.
    void badWholeNumbers_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        // Three boxes with four texts each give twelve rows, so each conversion is tried with
        // every kind of bad text.
        for (const char* box : {"edtidentifyScores", "edtsaveIdentifyTime", "edtDelayTime"}) {
            QTest::addRow("%s letters", box) << box << "8o";
            QTest::addRow("%s empty", box) << box << "";
            QTest::addRow("%s fraction", box) << box << "2.5";
            // 99999999999 consists of digits alone but lies beyond 2147483647, the largest 32-bit
            // signed value.
            QTest::addRow("%s too large", box) << box << "99999999999";
        }
    }
    void badWholeNumbers() {
        QFETCH(QString, box);
        QFETCH(QString, text);
        TWindowFixture f;
        f.connectTo(kTerminal);
        f.type(box, text);
        f.click("BitBtn35");
        // No wait is needed, as the error is expected before click() returns.
        QCOMPARE(f.dialogs->errors.size(), 1);
        // The message must quote the rejected text; for the empty row that means a bare pair of
        // quotes.
        QVERIFY2(f.dialogs->errors.first().contains("'" + text + "'"), qPrintable(f.dialogs->errors.first()));
        QVERIFY(f.logText().isEmpty());
        // The marker's target being the sole entry shows that the button sent nothing before it,
        // which a plain count taken straight after the click could miss.
        QCOMPARE(SentUpToMarker(f, *terminal), QStringList{kMarkerTarget});
        // The log was empty just before the marker step, so this one line belongs to the marker.
        QCOMPARE(f.logLines().size(), 1);
    }

    // The boxes are converted in order and the first bad one stops the button: one error box only.
    void firstBadNumberStops() {
        TWindowFixture f;
        f.connectTo(kTerminal);
        // Both boxes are bad, and the later check for 'x1' shows that the interval is converted
        // before the door delay.
        f.type("edtsaveIdentifyTime", "x1");
        f.type("edtDelayTime", "y2");
        f.click("BitBtn35");
        QCOMPARE(f.dialogs->errors.size(), 1);
        QVERIFY(f.dialogs->errors.first().contains("'x1'"));
    }
};

QTEST_MAIN(DeviceConfigTest)
#include "test_device_config.moc"
