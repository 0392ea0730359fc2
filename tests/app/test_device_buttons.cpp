// The device-administration buttons of the LAN page against the fake terminal: what reaches the
// terminal and what the log shows, on a success reply and on a refusal.
#include <QtTest>

#include <memory>

#include "FakeServer.h"
#include "GuiTestBase.h"

using namespace testsupport;

namespace {
// The same port 8090 is used with Loopback(32), (33) and (34) by the other device tests, so this
// number has to stay distinct for the programs to run side by side.
const std::string kTerminal = Loopback(31);
const char* kOk = R"({"success":true,"msg":"ok","data":"D1"})";
// The expected log text is kOk with its members in alphabetical order, data, msg, success, rather
// than in the order sent, so a comparison against kOk itself would fail.
const char* kOkText = R"({"data":"D1","msg":"ok","success":true})";
const char* kNo = R"({"success":false,"msg":"bad","data":"D2"})";
const char* kNoText = R"({"data":"D2","msg":"bad","success":false})";
}  // namespace

// One fake terminal serves the whole class, while each test builds its own window, points it at
// the terminal, clicks buttons by object name and then reads the recorded requests and the log.
class DeviceButtonsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeServer> terminal;

private slots:
    // connectTo() is given just the address, so the port here has to be the one the window uses by
    // itself.
    void initTestCase() { terminal = std::make_unique<FakeServer>(kTerminal, 8090); }
    void cleanupTestCase() { terminal.reset(); }
    // Qt Test runs this before each data row as well as each test, which is what lets buttons()
    // demand a request count of exactly 1 per row.
    void init() { terminal->clear(); }

    void buttons_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("fields");  // after pass; "~" starts a pattern
        QTest::addColumn<QString>("printed");

        const QString pass = "pass=12345678";
        // Each call adds two rows, for example "BitBtn41 ok" and "BitBtn41 refused". Target and
        // fields are the same in both, because the reply comes too late to change what was sent.
        // The field list is taken by value, so prepending leaves the caller's list alone.
        auto rows = [&](const char* button, const char* target, QStringList fields, const char* okPrint,
                        const char* noPrint) {
            fields.prepend(pass);
            QTest::addRow("%s ok", button) << button << kOk << target << fields << okPrint;
            QTest::addRow("%s refused", button) << button << kNo << target << fields << noPrint;
        };
        // Printed: rltMsg in both outcomes.
        rows("BitBtn41", "/setNetInfo",
             {"isDHCPMod=1", "ip=" + QString::fromStdString(kTerminal), "gateway=192.168.1.1",
              "subnetMask=255.255.255.0", "DNS=8.8.8.8"},
             kOkText, kNoText);
        // An empty list still means one expected field, since rows() puts the password in front.
        rows("BitBtn63", "/restartDevice", {}, kOkText, kNoText);
        rows("btnClearLogo", "/changeLogo", {"imgBase64=-1"}, kOkText, kNoText);
        rows("BitBtn78", "/device/openDoorControl", {}, kOkText, kNoText);
        rows("BitBtn74", "/device/setScreenMode", {"screenMode=1"}, kOkText, kNoText);
        // Print rule: reData on success (data or the whole reply, as the command hands it), rltMsg on
        // failure.
        rows("BitBtn68", "/setTime", {"~timestamp=\\d{13}"}, kOkText, kNoText);
        rows("BitBtn67", "/device/reset", {"delete=false"}, kOkText, kNoText);
        // On success the log holds the bare data part, "D1"; on a refusal it holds the whole
        // reply, so the "D2" in kNo must not be printed alone.
        rows("BitBtn38", "/setPassWord", {"oldPass=12345678", "newPass=12345678"}, "D1", kNoText);
        rows("BitBtn40", "/setScreenOrt", {"orientation=1"}, kOkText, kNoText);
        rows("BitBtn39", "/setIdentifyCallBack", {"callbackUrl=http://192.168.1.188:9901/attendance"}, "D1",
             kNoText);
        rows("BitBtn64", "/setDeviceHeartBeat", {"url=http://192.168.1.188:9901/heartbeat"}, "D1", kNoText);
        rows("BitBtn65", "/setImgRegCallBack", {"url=http://192.168.1.188:9901/imgreg"}, "D1", kNoText);
        // The password travels in the query string here, and the question mark in the target is
        // what sends buttons() into its GET branch. The prepended pass field is not compared for
        // this row.
        rows("BitBtn37", "/getDeviceKey?pass=12345678", {}, "D1", kNoText);
    }
    void buttons() {
        QFETCH(QString, button);
        QFETCH(QString, reply);
        QFETCH(QString, target);
        QFETCH(QStringList, fields);
        QFETCH(QString, printed);

        TWindowFixture f;
        f.connectTo(kTerminal);
        // The reply is queued before the click so that it is ready when the request arrives.
        terminal->push(JsonReply(reply.toStdString()));
        f.click(button);
        // The log line follows the reply, so once it is there the request has been recorded and
        // can be inspected without a further wait.
        QVERIFY(f.waitLog(1));

        QCOMPARE(f.logLines(), QStringList{printed});
        QCOMPARE(terminal->requestCount(), size_t(1));
        const RecordedRequest req = terminal->last();
        QCOMPARE(QString::fromStdString(req.target), target);
        if (target.contains('?')) {
            QCOMPARE(QString::fromStdString(req.method), QString("GET"));
            QVERIFY(req.body.empty());
            return;
        }
        QCOMPARE(QString::fromStdString(req.method), QString("POST"));
        const auto sent = FormFields(req.body);
        // Comparing the sizes first keeps sent[i] within range below, because a failed QCOMPARE
        // leaves the function.
        QCOMPARE(int(sent.size()), int(fields.size()));
        for (int i = 0; i < fields.size(); ++i) {
            const QString got = sent[i].first + "=" + sent[i].second;
            // A pattern drops its "~" and is anchored at both ends: "~timestamp=\d{13}" becomes
            // "^timestamp=\d{13}$", so 12 or 14 digits fail. Other fields must match exactly and
            // in the listed order.
            if (fields[i].startsWith('~'))
                QVERIFY2(QRegularExpression("^" + fields[i].mid(1) + "$").match(got).hasMatch(),
                         qPrintable(got));
            else
                QCOMPARE(got, fields[i]);
        }
    }

    // The serial number lands in edtSN only when the terminal hands it out.
    void serialNumberFillsBoxOnlyOnSuccess() {
        TWindowFixture f;
        f.connectTo(kTerminal);
        auto* sn = f.find<QLineEdit>("edtSN");
        sn->setText("keep");
        // This refusal carries a data member, "D2", so the test also shows that the box does not
        // take data from a failed reply.
        terminal->push(JsonReply(kNo));
        f.click("BitBtn37");
        QVERIFY(f.waitLog(1));
        QCOMPARE(sn->text(), QString("keep"));

        terminal->push(JsonReply(R"({"success":true,"data":"8CEEC0B5A636B7A3"})"));
        f.click("BitBtn37");
        // waitLog() counts all lines of the window, and the refusal above already wrote the first.
        QVERIFY(f.waitLog(2));
        QCOMPARE(sn->text(), QString("8CEEC0B5A636B7A3"));
        QCOMPARE(f.logLines().last(), QString("8CEEC0B5A636B7A3"));
    }

    // A network failure is printed like a refusal; nothing is raised on the page.
    void unreachableTerminalPrintsTheError() {
        TWindowFixture f;
        f.connectTo(Loopback(39));  // nobody listens there
        f.click("BitBtn63");
        QVERIFY(f.waitLog(1));
        // The wording of the error is left open; the test asks just for some text.
        QVERIFY(!f.logLines().first().isEmpty());
        QVERIFY(f.dialogs->errors.isEmpty());
    }

    // A successful password change re-binds the client: the next command carries the new password.
    void passwordChangeRebindsClient() {
        TWindowFixture f;
        f.connectTo(kTerminal);
        f.type("edtOldPass", "12345678");
        f.type("edtNewPass", "87654321");
        // Replies are queued for the two password changes alone, none for the BitBtn63 commands
        // that follow them.
        terminal->push(JsonReply(kNo));  // refused: the client keeps the old password
        f.click("BitBtn38");
        f.click("BitBtn63");
        terminal->push(JsonReply(kOk));
        f.click("BitBtn38");
        f.click("BitBtn63");
        QVERIFY(terminal->waitForRequests(4));
        QVERIFY(f.waitLog(4));
        const auto reqs = terminal->requests();
        QCOMPARE(FormField(reqs[0].body, "pass"), QString("12345678"));
        QCOMPARE(FormField(reqs[0].body, "newPass"), QString("87654321"));
        // Request 1 follows the refusal and request 2 is the second change itself, so both still
        // carry the old password. Request 3 is the first one after the accepted change.
        QCOMPARE(FormField(reqs[1].body, "pass"), QString("12345678"));
        QCOMPARE(FormField(reqs[2].body, "pass"), QString("12345678"));
        QCOMPARE(FormField(reqs[3].body, "pass"), QString("87654321"));
    }

    // The big-screen text box and its button lie outside the visible area; keyboard focus reaches them.
    void bigScreenTextThroughKeyboardFocus() {
        TWindowFixture f;
        f.connectTo(kTerminal);
        auto* memo = f.find<QPlainTextEdit>("Memo2");
        memo->setFocus();
        // Ctrl+End puts the cursor behind the text already in the box, so the typed line is
        // appended to "Corvel" and does not split it.
        QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(memo, Qt::Key_Return);
        QTest::keyClicks(memo, "line2");
        auto* button = f.find<QPushButton>("BitBtn42");
        button->setFocus();
        // Space activates a focused push button, so no mouse position is needed for a button
        // outside the visible area.
        QTest::keyClick(button, Qt::Key_Space);
        QVERIFY(terminal->waitForRequests(1));
        QCOMPARE(QString::fromStdString(terminal->last().target), QString("/setBigScreenInfo"));
        // The line break typed with Return must reach the terminal as CR LF.
        QCOMPARE(FormField(terminal->last().body, "info"), QString("Corvel\r\nline2"));
    }
};

QTEST_MAIN(DeviceButtonsTest)
#include "test_device_buttons.moc"
