// The activity view in the real window: a row for every command press and callback, the panel and its
// button, the selected row's request and reply with secrets masked, the filter, export, the journal, the
// bound on rows and messages that are too large or malformed to show whole.
#include <QtTest>

#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "GuiTestBase.h"
#include "app/ActivityView.h"
#include "core/ActivityText.h"

using namespace testsupport;

namespace {

const std::string kTerminal = Loopback(100);
const std::string kNobody = Loopback(101);  // nothing listens there
constexpr unsigned short kListenerPort = 19960;

TActivityModel* Model(const TWindowFixture& f) {
    return f.window->ActivityPanel()->Model();
}

bool AnyInFlight(const TWindowFixture& f) {
    for (int row = 0; row < Model(f)->rowCount(); ++row)
        if (Model(f)->Event(row).event.inFlight) return true;
    return false;
}

// Waits until the view holds at least `count` rows and none of them is still in flight.
bool WaitRows(const TWindowFixture& f, int count) {
    return QTest::qWaitFor(
        [&] {
            f.window->ActivityPanel()->Flush();
            return Model(f)->rowCount() >= count && !AnyInFlight(f);
        },
        10000);
}

QString Cell(const TWindowFixture& f, int row, int column) {
    auto* table = f.find<QTableView>("tblActivity");
    return table->model()->index(row, column).data().toString();
}

int ShownRows(const TWindowFixture& f) {
    return f.find<QTableView>("tblActivity")->model()->rowCount();
}

void Select(const TWindowFixture& f, int row) {
    auto* table = f.find<QTableView>("tblActivity");
    table->setCurrentIndex(table->model()->index(row, 0));
}

QString RequestShown(const TWindowFixture& f) {
    return f.find<QPlainTextEdit>("mmoActivityRequest")->toPlainText();
}

QString ReplyShown(const TWindowFixture& f) {
    return f.find<QPlainTextEdit>("mmoActivityReply")->toPlainText();
}

vantor::TActivity Event(const QString& source, const QByteArray& request, const QByteArray& reply = {}) {
    vantor::TActivity a;
    a.startedMs = QDateTime::currentMSecsSinceEpoch();
    a.source = source;
    a.target = QStringLiteral("127.0.0.100:8090");
    a.durationMs = 3;
    a.outcome = QStringLiteral("成功");
    a.request = request;
    a.reply = reply;
    return a;
}

// A password change as the client reports it: both passwords in the form, a token in the reply.
vantor::TActivity PasswordChange() {
    return Event(
        QStringLiteral("设置密码"),
        "POST /setPassWord HTTP/1.1\r\nHost: 127.0.0.100:8090\r\n\r\npass=12345678&oldPass=11111111"
        "&newPass=22222222",
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"success\":true,\"token\":\"T0K3N\"}");
}

QList<nlohmann::json> JsonLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<nlohmann::json> lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty()) lines << nlohmann::json::parse(line.toStdString());
    return lines;
}

}  // namespace

class ActivityViewTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeServer> terminal;

private slots:
    void initTestCase() { terminal = std::make_unique<FakeServer>(kTerminal, 8090); }
    void cleanupTestCase() { terminal.reset(); }
    void init() { terminal->clear(); }

    // The panel is hidden at start; the status-bar button shows and hides it and counts the rows.
    void panelAndButton() {
        TWindowFixture f;
        auto* dock = f.find<QDockWidget>("dckActivity");
        auto* button = f.find<QToolButton>("btnActivity");
        QVERIFY(!dock->isVisible());
        QCOMPARE(button->text(), QString("通信记录 (0)"));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(dock->isVisible());
        QCOMPARE(f.find<QWidget>("PageControl1")->size(), QSize(988, 722));  // the page keeps its room
        f.click("BitBtn78");
        QVERIFY(WaitRows(f, 1));
        QCOMPARE(button->text(), QString("通信记录 (1)"));
        dock->close();  // its own close box
        QVERIFY(!button->isChecked());
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(dock->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!dock->isVisible());
    }

    void commandRows_data() {
        QTest::addColumn<std::string>("address");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("outcome");  // empty: the transport's error text, as the log shows it
        QTest::newRow("success") << kTerminal << R"({"success":true,"result":1})"
                                 << "成功";
        QTest::newRow("refusal") << kTerminal << R"({"success":false,"msg":"密码错误"})"
                                 << "失败";
        QTest::newRow("transport error") << kNobody << QString() << QString();
    }
    void commandRows() {
        QFETCH(std::string, address);
        QFETCH(QString, reply);
        QFETCH(QString, outcome);
        if (!reply.isEmpty()) terminal->push(JsonReply(reply.toStdString()));
        TWindowFixture f;
        f.connectTo(address);
        f.click("BitBtn78");
        QVERIFY(f.waitLog(1));
        QVERIFY(WaitRows(f, 1));
        QCOMPARE(Model(f)->rowCount(), 1);
        QCOMPARE(Cell(f, 0, TActivityModel::Source), QString("远程开门"));
        QCOMPARE(Cell(f, 0, TActivityModel::Target), QString::fromStdString(address) + ":8090");
        QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$")
                    .match(Cell(f, 0, TActivityModel::Time))
                    .hasMatch());
        QVERIFY(QRegularExpression("^\\d+ ms$").match(Cell(f, 0, TActivityModel::Duration)).hasMatch());
        // The exact exchange as the client's hook saw it.
        const vantor::TActivity& event = Model(f)->Event(0).event;
        if (!reply.isEmpty()) {
            QVERIFY(event.request.contains(" HTTP/1.1\r\nHost: " + QByteArray::fromStdString(address) +
                                           ":8090\r\n"));
            QVERIFY(event.request.contains("\r\n\r\npass="));
            QVERIFY(event.reply.startsWith("HTTP/1.1 200"));
            QVERIFY(event.reply.endsWith(reply.toUtf8()));
        } else {
            QVERIFY(event.reply.isEmpty());
        }
        if (outcome.isEmpty()) {
            QVERIFY(Cell(f, 0, TActivityModel::Outcome).contains(QString::fromStdString(address)));
            QCOMPARE(Cell(f, 0, TActivityModel::Outcome), f.logLines().last());
        } else {
            QCOMPARE(Cell(f, 0, TActivityModel::Outcome), outcome);
        }
    }

    // "重发" sends the selected exchange again as it went, into a row of its own; a command that changes the
    // terminal asks first. "复制为 curl" gives a command that, run with the password in $VANTOR_PASS, sends
    // the same request and gets the same reply.
    void replayAndCopyAsCurl() {
        terminal->setDefault(JsonReply(R"({"success":true,"data":"ok"})"));
        TWindowFixture f;
        f.click("btnActivity");  // the panel in sight
        f.connectTo(kTerminal);
        f.click("BitBtn78");
        QVERIFY(WaitRows(f, 1));
        const testsupport::RecordedRequest first = terminal->last();
        Select(f, 0);
        f.click("btnActivityReplay");
        QVERIFY(WaitRows(f, 2));
        QCOMPARE(Cell(f, 1, TActivityModel::Source), QString("重发：远程开门"));
        QCOMPARE(Cell(f, 1, TActivityModel::Outcome), QString("成功"));
        QCOMPARE(Model(f)->Event(1).event.request, Model(f)->Event(0).event.request);
        QCOMPARE(terminal->requestCount(), size_t(2));
        QCOMPARE(terminal->last().body, first.body);
        QCOMPARE(terminal->last().target, first.target);
        QVERIFY(f.dialogs->questions.isEmpty());

        f.click("BitBtn63");  // restarts: asked before it goes again
        QVERIFY(WaitRows(f, 3));
        Select(f, 2);
        f.click("btnActivityReplay");
        QCOMPARE(f.dialogs->questions.size(), 1);
        QCOMPARE(terminal->requestCount(), size_t(3));  // "No"
        f.dialogs->answers << true;
        f.click("btnActivityReplay");
        QVERIFY(WaitRows(f, 4));
        QCOMPARE(terminal->requestCount(), size_t(4));

        Select(f, 0);
        f.click("btnActivityCurl");
        const QString command = QGuiApplication::clipboard()->text();
        const QString pass = FormFields(first.body).front().second;
        QVERIFY2(command.startsWith("curl ") && !command.contains(pass), qPrintable(command));
        QProcess shell;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VANTOR_PASS", pass);
        shell.setProcessEnvironment(env);
        shell.start("/bin/bash", {"-c", command});
        QVERIFY(shell.waitForFinished(30000));
        QCOMPARE(shell.readAllStandardOutput(), QByteArray(R"({"success":true,"data":"ok"})"));
        QCOMPARE(terminal->last().body, first.body);
        QCOMPARE(terminal->last().target, first.target);
        QCOMPARE(terminal->last().method, first.method);

        // The terminal gone: the replay is one more failed row, nothing else.
        terminal->stop();
        Select(f, 0);
        f.click("btnActivityReplay");
        QVERIFY(WaitRows(f, 5));
        QCOMPARE(Cell(f, 4, TActivityModel::Source), QString("重发：远程开门"));
        QVERIFY(Cell(f, 4, TActivityModel::Outcome) != QString("成功"));
        terminal = std::make_unique<FakeServer>(kTerminal, 8090);
    }

    // "设置时间" sent again as it went would set the terminal's clock back: "重发" and "复制为 curl" ask, and
    // the default sends the time now; "按原样" sends it as it was; "取消" sends nothing.
    void replayOfTheClockAsks() {
        terminal->setDefault(JsonReply(R"({"success":true})"));
        TWindowFixture f;
        f.click("btnActivity");
        f.connectTo(kTerminal);
        f.click("BitBtn68");
        QVERIFY(WaitRows(f, 1));
        const QString first = FormField(terminal->last().body, "timestamp");
        QVERIFY(first.toLongLong() > 0);
        QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > first.toLongLong() + 2);
        Select(f, 0);
        f.click("btnActivityReplay");  // 取消
        QCOMPARE(f.dialogs->choiceQuestions.size(), 1);
        QVERIFY2(f.dialogs->choiceQuestions[0].contains("时钟调回去"),
                 qPrintable(f.dialogs->choiceQuestions[0]));
        QCOMPARE(terminal->requestCount(), size_t(1));

        f.dialogs->choices << 0 << 1;
        f.click("btnActivityReplay");
        QVERIFY(WaitRows(f, 2));
        const std::string now = terminal->last().body;
        QVERIFY2(FormField(now, "timestamp").toLongLong() > first.toLongLong() + 2, now.c_str());
        QCOMPARE(FormNames(now), FormNames(terminal->requests().front().body));
        Select(f, 0);
        f.click("btnActivityReplay");
        QVERIFY(WaitRows(f, 3));
        QCOMPARE(terminal->last().body, terminal->requests().front().body);
        QVERIFY(f.dialogs->questions.isEmpty());

        f.dialogs->choices << 0;
        Select(f, 0);
        f.click("btnActivityCurl");
        const QString command = QGuiApplication::clipboard()->text();
        QVERIFY2(command.startsWith("curl ") && command.contains("timestamp=") && !command.contains(first),
                 qPrintable(command));
    }

    // A command shows as soon as it starts, in flight, and its row completes in place, detail and all; the
    // journal keeps only the completed exchange.
    void inFlightRow() {
        struct Gate {
            std::mutex m;
            std::condition_variable cv;
            bool open = false;
            std::atomic<bool> arrived{false};  // the terminal has read the request
            void Open() {
                std::lock_guard lock(m);
                open = true;
                cv.notify_all();
            }
        };
        auto gate = std::make_shared<Gate>();
        terminal->setHandler([gate](const testsupport::RecordedRequest&) {
            gate->arrived = true;
            std::unique_lock lock(gate->m);
            gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->open; });
            return JsonReply(R"({"success":true})");
        });
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.jsonl");
        TWindowFixture f;
        const auto cleanup = qScopeGuard([&] {  // before the window goes, so its command can end
            gate->Open();
            terminal->setHandler({});
        });
        QVERIFY(f.window->OpenJournal(path));
        f.connectTo(kTerminal);
        f.click("BitBtn78");
        QVERIFY(QTest::qWaitFor(
            [&] {
                f.window->ActivityPanel()->Flush();
                return Model(f)->rowCount() == 1;
            },
            10000));
        QTRY_VERIFY_WITH_TIMEOUT(gate->arrived, 10000);
        Select(f, 0);
        QCOMPARE(Cell(f, 0, TActivityModel::Source), QString("远程开门"));
        QCOMPARE(Cell(f, 0, TActivityModel::Outcome), QString("进行中"));
        QCOMPARE(Cell(f, 0, TActivityModel::Target), QString::fromStdString(kTerminal) + ":8090");
        QCOMPARE(Cell(f, 0, TActivityModel::Duration), QString());
        QVERIFY(ReplyShown(f).isEmpty());
        QVERIFY(JsonLines(path).isEmpty());

        gate->Open();
        QVERIFY(WaitRows(f, 1));
        QCOMPARE(Model(f)->rowCount(), 1);
        QCOMPARE(Cell(f, 0, TActivityModel::Outcome), QString("成功"));
        QVERIFY(!Cell(f, 0, TActivityModel::Duration).isEmpty());
        QVERIFY(ReplyShown(f).endsWith(R"({"success":true})"));
        QCOMPARE(JsonLines(path).size(), 1);
    }

    // Two selected rows side by side: requests above, replies below, the lines that differ marked.
    void compareTwoRows() {
        TWindowFixture f;
        vantor::TActivity first = PasswordChange();
        vantor::TActivity second = PasswordChange();
        second.request.replace("newPass=22222222", "newPass=33333333");
        second.reply.replace("true", "false");
        f.window->ActivityHook()(first);
        f.window->ActivityHook()(second);
        QVERIFY(WaitRows(f, 2));
        auto* compare = f.find<QPushButton>("btnActivityCompare");
        auto* table = f.find<QTableView>("tblActivity");
        Select(f, 0);
        QVERIFY(!compare->isEnabled());
        table->selectionModel()->select(table->model()->index(1, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QVERIFY(compare->isEnabled());
        f.find<QCheckBox>("chkActivityPretty")->setChecked(true);
        compare->click();
        auto* dialog = f.window->findChild<QDialog*>("dlgActivityCompare");
        QVERIFY(dialog);
        const auto pane = [&dialog](const char* name) { return dialog->findChild<QPlainTextEdit*>(name); };
        const QString requestA = pane("mmoCompareRequestA")->toPlainText();
        const QString requestB = pane("mmoCompareRequestB")->toPlainText();
        QVERIFY(!requestA.contains("22222222") && !requestB.contains("33333333"));  // masked
        QVERIFY(requestA.startsWith("POST /setPassWord"));
        // The masked requests are the same now; the replies differ in their one member line.
        QCOMPARE(requestA, requestB);
        QCOMPARE(pane("mmoCompareRequestA")->extraSelections().size(), 0);
        QVERIFY(pane("mmoCompareReplyB")->toPlainText().contains("\"success\": false"));
        QCOMPARE(pane("mmoCompareReplyA")->extraSelections().size(), 1);
        QCOMPARE(pane("mmoCompareReplyB")->extraSelections().size(), 1);
        dialog->close();

        f.find<QCheckBox>("chkActivitySecrets")->setChecked(true);
        compare->click();
        dialog = f.window->findChildren<QDialog*>("dlgActivityCompare").last();
        QCOMPARE(pane("mmoCompareRequestA")->extraSelections().size(), 1);  // the last line: the form
        QVERIFY(pane("mmoCompareRequestB")->toPlainText().endsWith("newPass=33333333"));
    }

    // A press without a client: a row that says so, with nothing sent.
    void pressWithoutClient() {
        TWindowFixture f;
        f.click("BitBtn63");
        f.click("BitBtn78");
        QVERIFY(WaitRows(f, 2));
        QCOMPARE(Cell(f, 0, TActivityModel::Source), QString("重启设备"));
        QCOMPARE(Cell(f, 1, TActivityModel::Source), QString("远程开门"));
        for (int row : {0, 1}) {
            QCOMPARE(Cell(f, row, TActivityModel::Outcome), QString("请先创建连接"));
            QCOMPARE(Cell(f, row, TActivityModel::Duration), QString());
            QVERIFY(Model(f)->Event(row).event.request.isEmpty());
        }
        QCOMPARE(terminal->requestCount(), size_t(0));
    }

    void callbackRow() {
        TWindowFixture f;
        f.window->IdHTTPServer1Settings.DefaultPort = kListenerPort;
        f.click("BitBtn46");
        QCOMPARE(PostForm("http://127.0.0.1:" + std::to_string(kListenerPort) + "/heartbeat",
                          "deviceKey=DK1&time=1505802056324&ip=127.0.0.9&personCount=12&faceCount=30"),
                 200L);
        QVERIFY(WaitRows(f, 1));
        QCOMPARE(Cell(f, 0, TActivityModel::Source), QString("回调"));
        QVERIFY(Cell(f, 0, TActivityModel::Target).startsWith("127.0.0.1:"));
        Select(f, 0);
        QVERIFY(RequestShown(f).contains("/heartbeat"));
        QVERIFY(RequestShown(f).contains("deviceKey=DK1"));
        f.click("BitBtn46");
    }

    // The selected row shows its request and reply with passwords and tokens masked until "显示密码" is
    // ticked; "格式化JSON" indents the reply's body.
    void detailMasksSecrets() {
        TWindowFixture f;
        f.window->ActivityHook()(PasswordChange());
        QVERIFY(WaitRows(f, 1));
        Select(f, 0);
        QVERIFY(RequestShown(f).startsWith("POST /setPassWord HTTP/1.1\nHost: 127.0.0.100:8090\n\n"));
        QVERIFY(RequestShown(f).endsWith("pass=******&oldPass=******&newPass=******"));
        QVERIFY(ReplyShown(f).endsWith("{\"success\":true,\"token\":\"******\"}"));
        for (const char* secret : {"12345678", "11111111", "22222222", "T0K3N"})
            QVERIFY(!(RequestShown(f) + ReplyShown(f)).contains(QLatin1String(secret)));

        f.click("chkActivitySecrets");
        QVERIFY(RequestShown(f).endsWith("pass=12345678&oldPass=11111111&newPass=22222222"));
        QVERIFY(ReplyShown(f).contains("T0K3N"));
        f.click("chkActivityPretty");
        QVERIFY(ReplyShown(f).endsWith("\n\n{\n  \"success\": true,\n  \"token\": \"T0K3N\"\n}"));
        f.click("chkActivitySecrets");
        QVERIFY(ReplyShown(f).endsWith("\n\n{\n  \"success\": true,\n  \"token\": \"******\"\n}"));
    }

    void filter() {
        TWindowFixture f;
        f.window->ActivityHook()(PasswordChange());
        f.window->ActivityHook()(Event("回调", "/attendance\r\n\r\ndeviceKey=DK7\r\npersonId=1"));
        auto refused = Event("远程开门", {});
        refused.outcome = "Failed to connect to 127.0.0.101 port 8090";
        f.window->ActivityHook()(refused);
        QVERIFY(WaitRows(f, 3));
        const QString box = "edtActivityFilter";
        auto shown = [&](const QString& text) {
            f.type(box, text);
            QStringList sources;
            for (int row = 0; row < ShownRows(f); ++row) sources << Cell(f, row, TActivityModel::Source);
            return sources;
        };
        QCOMPARE(shown("devicekey=dk7"), QStringList{"回调"});  // the request, any letter case
        QCOMPARE(shown("port 8090"), QStringList{"远程开门"});  // the outcome column
        QCOMPARE(shown("设置"), QStringList{"设置密码"});       // the source column
        QCOMPARE(shown("success"), QStringList{"设置密码"});    // the reply
        QCOMPARE(shown("127.0.0.100"), (QStringList{"设置密码", "回调", "远程开门"}));
        QCOMPARE(shown("12345678"), QStringList{});  // a masked password is not there
        f.click("chkActivitySecrets");
        QCOMPARE(shown("12345678"), QStringList{"设置密码"});
        QCOMPARE(shown(""), (QStringList{"设置密码", "回调", "远程开门"}));
    }

    // "导出…" writes the rows the filter shows, one JSON line each, secrets masked even while shown.
    void exportShownRows() {
        QTemporaryDir dir;
        TWindowFixture f;
        f.window->ActivityHook()(PasswordChange());
        f.window->ActivityHook()(Event("回调", "/attendance\r\n\r\ndeviceKey=DK7"));
        f.window->ActivityHook()(Event("回调", "/heartbeat\r\n\r\ndeviceKey=DK8"));
        QVERIFY(WaitRows(f, 3));
        f.click("chkActivitySecrets");
        f.type("edtActivityFilter", "设置");
        f.click("btnActivityExport");  // cancelled: nothing written
        QCOMPARE(f.dialogs->saveFilters.size(), 1);
        const QString path = dir.filePath("shown.jsonl");
        f.dialogs->saves << path;
        f.click("btnActivityExport");
        auto lines = JsonLines(path);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0]["source"].get<std::string>(), std::string("设置密码"));
        QCOMPARE(lines[0]["target"].get<std::string>(), std::string("127.0.0.100:8090"));
        QCOMPARE(lines[0]["durationMs"].get<int>(), 3);
        QVERIFY(QByteArray::fromStdString(lines[0]["request"].get<std::string>())
                    .endsWith("pass=******&oldPass=******&newPass=******"));
        QVERIFY(!QByteArray::fromStdString(lines[0].dump()).contains("T0K3N"));
        // Nothing was cut: no size that would tell the passwords' length.
        QVERIFY(!lines[0].contains("requestBytes"));
        QVERIFY(!lines[0].contains("replyBytes"));

        f.type("edtActivityFilter", "");
        f.dialogs->saves << path;
        f.click("btnActivityExport");  // replaces the file
        lines = JsonLines(path);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[2]["request"].get<std::string>(), std::string("/heartbeat\r\n\r\ndeviceKey=DK8"));
        QVERIFY(f.dialogs->errors.isEmpty());
    }

    // --journal: every event as it happens, masked; the journal keeps what the panel drops.
    void journal() {
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.jsonl");
        TWindowFixture f;
        QVERIFY(f.window->OpenJournal(path));
        f.click("BitBtn78");  // no client yet
        f.window->ActivityHook()(PasswordChange());
        // Written by the time the event is posted, whether or not the view has taken it.
        auto lines = JsonLines(path);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0]["source"].get<std::string>(), std::string("远程开门"));
        QCOMPARE(lines[0]["outcome"].get<std::string>(), std::string("请先创建连接"));
        QVERIFY(lines[0]["durationMs"].is_null());
        const QByteArray text = QByteArray::fromStdString(lines[1].dump());
        for (const char* secret : {"12345678", "11111111", "22222222", "T0K3N"})
            QVERIFY(!text.contains(secret));
        QVERIFY(f.dialogs->errors.isEmpty());
    }

    // "打开记录…" reads a journal the console wrote back into the view, as read-only rows; a file that breaks
    // off (a line that is no event, a last line cut in the middle) gives the rows before it and one message.
    void journalReadBack_data() {
        QTest::addColumn<QByteArray>("tail");  // what follows the two lines the console wrote
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("message");
        QTest::newRow("as written") << QByteArray() << 2 << false;
        QTest::newRow("a line that is no event") << QByteArray("not json\n{\"time\":1}\n") << 2 << true;
        QTest::newRow("cut in the middle")
            << QByteArray("{\"time\":\"2026-12-15T19:29:27.123+08:00\",\"sou") << 2 << true;
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe\n", 4) << 2 << true;
    }
    void journalReadBack() {
        QFETCH(QByteArray, tail);
        QFETCH(int, rows);
        QFETCH(bool, message);
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.jsonl");
        {
            TWindowFixture writer;
            QVERIFY(writer.window->OpenJournal(path));
            writer.click("BitBtn78");  // no client yet
            writer.window->ActivityHook()(PasswordChange());
            QVERIFY(WaitRows(writer, 2));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(tail);
        file.close();

        TWindowFixture f;
        f.dialogs->files << path;
        f.click("btnActivity");
        f.click("btnActivityOpen");
        QVERIFY(QTest::qWaitFor([&] { return !f.window->ActivityPanel()->Loading(); }, 10000));
        QCOMPARE(Model(f)->rowCount(), rows);
        QCOMPARE(f.dialogs->errors.size(), message ? 1 : 0);
        if (message) QVERIFY2(f.dialogs->errors[0].contains("第 3 行"), qPrintable(f.dialogs->errors[0]));
        QCOMPARE(Cell(f, 0, TActivityModel::Source), QString("远程开门"));
        QCOMPARE(Cell(f, 0, TActivityModel::Outcome), QString("请先创建连接"));
        QCOMPARE(Cell(f, 0, TActivityModel::Duration), QString());
        QCOMPARE(Cell(f, 1, TActivityModel::Source), QString("设置密码"));
        QVERIFY(Model(f)->Event(1).fromJournal);
        Select(f, 1);
        QVERIFY(RequestShown(f).contains("pass=******"));  // masked as it was written
        f.click("btnActivityReplay");                      // only to look at
        QCOMPARE(f.dialogs->messages.size(), 1);
        QCOMPARE(Model(f)->rowCount(), rows);
    }

    // A journal that cannot be opened or written: one error box, and the console goes on.
    void journalFails() {
        TWindowFixture f;
        QVERIFY(!f.window->OpenJournal("/nonexistent-folder/journal.jsonl"));
        QCOMPARE(f.dialogs->errors.size(), 1);
        QVERIFY(f.dialogs->errors[0].contains("/nonexistent-folder/journal.jsonl"));
        f.click("BitBtn78");
        QVERIFY(WaitRows(f, 1));
        if (!QFile::exists("/dev/full")) QSKIP("no /dev/full here");
        QVERIFY(f.window->OpenJournal("/dev/full"));
        for (int i = 0; i < 5; ++i) f.click("BitBtn78");
        QVERIFY(WaitRows(f, 6));
        QCOMPARE(f.dialogs->errors.size(), 2);
        QVERIFY(f.dialogs->errors[1].contains("/dev/full"));
        f.click("BitBtn78");
        QVERIFY(WaitRows(f, 7));
        QCOMPARE(f.dialogs->errors.size(), 2);
        QCOMPARE(f.logLines().size(), 7);  // the log went on as ever
    }

    // The newest 20,000 rows stay, and the panel says how many went.
    void keepsTheNewestRows() {
        TWindowFixture f;
        auto* label = f.find<QLabel>("lblActivityDropped");
        f.click("btnActivity");
        QVERIFY(!label->isVisible());
        const auto hook = f.window->ActivityHook();
        for (int i = 0; i < TActivityModel::kMaxRows + 5; ++i) hook(Event(QString("#%1").arg(i), {}));
        QVERIFY(WaitRows(f, TActivityModel::kMaxRows));
        QCOMPARE(Model(f)->rowCount(), TActivityModel::kMaxRows);
        QCOMPARE(Cell(f, 0, TActivityModel::Source), QString("#5"));
        QCOMPARE(Cell(f, TActivityModel::kMaxRows - 1, TActivityModel::Source),
                 QString("#%1").arg(TActivityModel::kMaxRows + 4));
        QVERIFY(label->isVisible());
        QVERIFY(label->text().contains(" 5 "));
        QCOMPARE(f.find<QToolButton>("btnActivity")->text(), QString("通信记录 (20000)"));
        hook(Event("more", {}));
        QVERIFY(QTest::qWaitFor([&] { return Cell(f, 0, TActivityModel::Source) == "#6"; }, 5000));
        QVERIFY(label->text().contains(" 6 "));
    }

    // Bodies too large, too deep or not text: the detail shows a bounded, readable start and the size.
    void badInputIsCut_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shownEnd");
        const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
        const QByteArray head = "HTTP/1.1 200 OK\r\n\r\n";
        QTest::newRow("100,000-deep JSON") << deep << QString("…(%1 bytes)").arg(head.size() + deep.size());
        QTest::newRow("large body") << QByteArray(3 * 1024 * 1024, 'x')
                                    << QString("…(%1 bytes)").arg(head.size() + 3 * 1024 * 1024);
        QTest::newRow("invalid UTF-8")
            << QByteArray("{\"msg\":\"\xff\xfe\"}") << QString("{\"msg\":\"\\xFF\\xFE\"}");
        QTest::newRow("deep but small") << QByteArray(100, '[') + QByteArray(100, ']')
                                        << QString(QByteArray(100, '[') + QByteArray(100, ']'));
    }
    void badInputIsCut() {
        QFETCH(QByteArray, body);
        QFETCH(QString, shownEnd);
        TWindowFixture f;
        f.click("btnActivity");
        f.click("chkActivityPretty");
        f.window->ActivityHook()(
            Event("查询记录", "GET /findRecords HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n" + body));
        QVERIFY(WaitRows(f, 1));
        Select(f, 0);
        QVERIFY2(ReplyShown(f).endsWith(shownEnd), qPrintable(ReplyShown(f).right(80)));
        QVERIFY(ReplyShown(f).size() <= 4 * vantor::kActivityKeptBytes + 40);
        QVERIFY(Model(f)->Event(0).event.reply.size() <= vantor::kActivityKeptBytes);
    }
};

QTEST_MAIN(ActivityViewTest)
#include "test_activity_view.moc"
