// The site window in the real console: a terminal that reports itself through the listener appears as
// unregistered and is adopted with one click, a double-click makes it the page's terminal, and a catalog
// command runs on a selection of terminals at once, each row with its outcome and each exchange in the
// activity view. No keyring is reachable here: passwords are asked for.
#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QTemporaryDir>

#include "GuiTestBase.h"
#include "SiteTable.h"
#include "app/ActivityView.h"
#include "app/site/SitePanel.h"
#include "app/site/SiteService.h"
#include "simulator/Simulator.h"

using namespace testsupport;

namespace {

const std::string kListener = Loopback(195);
constexpr unsigned short kListenerPort = 19970;
const std::string kDoorA = Loopback(197);
const std::string kDoorB = Loopback(198);

}  // namespace

class SiteWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    void UseSite(TWindowFixture& f) const { f.window->SetSitePath(dir.filePath("site.sqlite")); }

private slots:
    void initTestCase() {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");  // no keyring: passwords are asked
        QVERIFY(dir.isValid());
    }

    void unknownTerminalAdoptedAndMadeCurrent() {
        FakeServer terminal(Loopback(196), 8090);
        terminal.setDefault(JsonReply(R"({"success":true})"));
        TWindowFixture f;
        UseSite(f);
        f.window->IdHTTPServer1Settings.DefaultPort = kListenerPort;
        f.window->IdHTTPServer1Settings.Bindings = kListener;
        f.click("BitBtn46");
        QCOMPARE(PostForm("http://" + kListener + ":" + std::to_string(kListenerPort) + "/heartbeat",
                          "deviceKey=DK196&time=1505802056324&ip=127.0.0.196&personCount=12&faceCount=30",
                          Loopback(196)),
                 200L);
        QVERIFY(f.window->Site().FlushWriter(5000));
        TSitePanel* site = OpenSite(f);
        QVERIFY(site && site->isVisible());
        QVERIFY(WaitTable(site, [](const TSiteTerminalModel& m) { return RowNamed(m, "DK196") >= 0; }));
        const TSiteTerminalModel& model = *site->Model();
        int row = RowNamed(model, "DK196");
        QCOMPARE(Cell(model, row, TSiteTerminalModel::State), QString("未登记"));
        QCOMPARE(Cell(model, row, TSiteTerminalModel::Address), QString("127.0.0.196"));
        QCOMPARE(Cell(model, row, TSiteTerminalModel::Persons), QString("12"));
        QCOMPARE(Cell(model, row, TSiteTerminalModel::Faces), QString("30"));
        QCOMPARE(Cell(model, row, TSiteTerminalModel::LastSeen), QString("刚刚"));

        SelectRows(f, {ShownRow(f, row)});
        f.find<QLineEdit>("edtSiteName")->setText("东门");
        f.click("btnSiteAdopt");
        QVERIFY(WaitTable(site, [](const TSiteTerminalModel& m) { return RowNamed(m, "东门") >= 0; }));
        row = RowNamed(model, "东门");
        QCOMPARE(Cell(model, row, TSiteTerminalModel::State), QString("在线"));
        QCOMPARE(model.rowCount(), 1);  // the same terminal, not a second one

        // A double-click makes it the page's terminal, with the password asked for.
        f.dialogs->passwords << "pw196";
        auto* table = f.find<QTableView>("tblSite");
        emit table->doubleClicked(table->model()->index(ShownRow(f, row), 0));
        QTRY_COMPARE(f.find<QPushButton>("BitBtn48")->text(), QString("销毁连接"));
        QCOMPARE(f.find<QLineEdit>("edtIP")->text(), QString("127.0.0.196"));
        QCOMPARE(f.find<QLineEdit>("edtNewPass")->text(), QString("pw196"));
        QCOMPARE(f.dialogs->passwordQuestions.size(), 1);
        f.click("BitBtn78");
        QTRY_COMPARE_WITH_TIMEOUT(terminal.requestCount(), size_t(1), 10000);
        QVERIFY(terminal.last().body.find("pass=pw196") != std::string::npos);
        f.click("BitBtn46");
    }

    // A heartbeat with a registered terminal's key from another host marks the row with both addresses;
    // only "移到新地址", asked and confirmed, moves it.
    void forgedHeartbeatMarksTheRow() {
        TWindowFixture f;
        UseSite(f);
        f.window->IdHTTPServer1Settings.DefaultPort = kListenerPort;
        f.window->IdHTTPServer1Settings.Bindings = kListener;
        f.click("BitBtn46");
        TSitePanel* site = OpenSite(f);
        f.find<QLineEdit>("edtSiteName")->setText("北门");
        f.find<QLineEdit>("edtSiteAddress")->setText("127.0.0.191");
        f.click("btnSiteAdd");
        QVERIFY(WaitTable(site, [](const TSiteTerminalModel& m) { return RowNamed(m, "北门") >= 0; }));
        const std::string url = "http://" + kListener + ":" + std::to_string(kListenerPort) + "/heartbeat";
        const std::string beat = "deviceKey=DK191&time=1505802056324&personCount=1&faceCount=1&ip=";
        QCOMPARE(PostForm(url, beat + "127.0.0.191", Loopback(191)), 200L);
        QVERIFY(f.window->Site().FlushWriter(5000));
        QCOMPARE(PostForm(url, beat + "127.0.0.192", Loopback(192)), 200L);
        QVERIFY(f.window->Site().FlushWriter(5000));
        site->Refresh();
        const TSiteTerminalModel& model = *site->Model();
        QVERIFY(WaitTable(site, [](const TSiteTerminalModel& m) {
            const int at = RowNamed(m, "北门");
            return at >= 0 && Cell(m, at, TSiteTerminalModel::State) == "地址变化?";
        }));
        const int row = RowNamed(model, "北门");
        QCOMPARE(Cell(model, row, TSiteTerminalModel::Address),
                 QString("127.0.0.191（回调来自 127.0.0.192）"));

        SelectRows(f, {ShownRow(f, row)});
        f.click("btnSiteMove");  // asked, and No
        QCOMPARE(f.dialogs->questions.size(), 1);
        QVERIFY2(f.dialogs->questions.last().contains("从 127.0.0.191 改为 127.0.0.192"),
                 qPrintable(f.dialogs->questions.last()));
        f.dialogs->answers << true;
        f.click("btnSiteMove");
        QVERIFY(WaitTable(site, [](const TSiteTerminalModel& m) {
            const int at = RowNamed(m, "北门");
            return at >= 0 && Cell(m, at, TSiteTerminalModel::Address) == "127.0.0.192";
        }));
        QCOMPARE(Cell(model, RowNamed(model, "北门"), TSiteTerminalModel::State), QString("在线"));
        f.click("BitBtn46");
    }

    // Terminals added by hand; a bad address is refused with a message and nothing added. A command then
    // runs on both selected terminals at once: each gets its request with its own password, each row shows
    // its outcome, the activity view has the exchanges.
    void commandOnSelection() {
        FakeServer doorA(kDoorA, 8090);
        FakeServer doorB(kDoorB, 8090);
        doorA.setDefault(JsonReply(R"({"success":true})"));
        doorB.setDefault(JsonReply(R"({"success":false,"msg":"密码错误"})"));
        TWindowFixture f;
        UseSite(f);
        TSitePanel* site = OpenSite(f);
        const auto add = [&](const QString& name, const QString& address) {
            f.find<QLineEdit>("edtSiteName")->setText(name);
            f.find<QLineEdit>("edtSiteAddress")->setText(address);
            f.click("btnSiteAdd");
        };
        add("门A", QString::fromStdString(kDoorA));
        add("门B", QString::fromStdString(kDoorB));
        add("门C", "door.example");
        QTRY_COMPARE(f.dialogs->errors.size(), 1);
        QVERIFY2(f.dialogs->errors.first().contains("site.sqlite"), qPrintable(f.dialogs->errors.first()));
        QVERIFY(WaitTable(site, [](const TSiteTerminalModel& m) {
            return RowNamed(m, "门A") >= 0 && RowNamed(m, "门B") >= 0;
        }));
        const TSiteTerminalModel& model = *site->Model();
        QCOMPARE(RowNamed(model, "门C"), -1);

        auto* commands = f.find<QComboBox>("cboSiteCommand");
        commands->setCurrentIndex(commands->findText("远程开门"));
        QVERIFY(commands->currentIndex() >= 0);
        QCOMPARE(commands->findText("重启设备") >= 0, true);
        SelectRows(f, {ShownRow(f, RowNamed(model, "门A")), ShownRow(f, RowNamed(model, "门B"))});
        f.dialogs->passwords << "pa"
                             << "pb";
        f.click("btnSiteRun");
        // The passwords come through the event loop (the keyring's answer first): wait without blocking it.
        QTRY_COMPARE_WITH_TIMEOUT(doorA.requestCount() + doorB.requestCount(), size_t(2), 10000);
        QVERIFY(WaitTable(site, [](const TSiteTerminalModel& m) {
            return Cell(m, RowNamed(m, "门A"), TSiteTerminalModel::LastCommand) == "远程开门：成功" &&
                   Cell(m, RowNamed(m, "门B"), TSiteTerminalModel::LastCommand) == "远程开门：密码错误";
        }));
        const std::string bodies = doorA.last().body + "|" + doorB.last().body;
        QVERIFY2((bodies.find("pass=pa") == 0 && bodies.find("|pass=pb") != std::string::npos) ||
                     (bodies.find("pass=pb") == 0 && bodies.find("|pass=pa") != std::string::npos),
                 bodies.c_str());
        QCOMPARE(doorA.last().target, std::string("/device/openDoorControl"));
        QTRY_VERIFY(site->Running() == 0);
        // No keyring: one plain line, what the bus said in the activity view; each box offered the same
        // password for both.
        QTRY_COMPARE(f.find<QLabel>("lblSiteStatus")->text(), QString("没有密钥环：密码只在本次运行中保留"));
        QCOMPARE(f.dialogs->offeredForAll, 2);

        // A command that returns data shows it in the row; the password typed before is not asked again.
        doorA.setDefault(JsonReply(R"({"success":true,"data":"SN-197\nA"})"));
        commands->setCurrentIndex(commands->findText("读序列号"));
        QVERIFY(commands->currentIndex() >= 0);
        SelectRows(f, {ShownRow(f, RowNamed(model, "门A"))});
        f.click("btnSiteRun");
        QVERIFY(WaitTable(site, [](const TSiteTerminalModel& m) {
            return Cell(m, RowNamed(m, "门A"), TSiteTerminalModel::LastCommand) == "读序列号：成功 SN-197 A";
        }));
        QTRY_VERIFY(site->Running() == 0);
        QCOMPARE(f.dialogs->passwordQuestions.size(), 2);

        TActivityPanel* activity = f.window->ActivityPanel();
        QVERIFY(QTest::qWaitFor(
            [&] {
                activity->Flush();
                int done = 0, keyring = 0;
                for (int row = 0; row < activity->Model()->rowCount(); ++row) {
                    const auto& event = activity->Model()->Event(row).event;
                    if (!event.inFlight && event.source == "远程开门") ++done;
                    if (event.source == "密钥环" && !event.outcome.isEmpty()) ++keyring;
                }
                return done == 2 && keyring == 1;
            },
            10000));

        // Another run of the window: "同一密码用于所有选中终端" ticked once answers for both.
        TWindowFixture again;
        UseSite(again);
        TSitePanel* second = OpenSite(again);
        QVERIFY(WaitTable(second, [](const TSiteTerminalModel& m) {
            return RowNamed(m, "门A") >= 0 && RowNamed(m, "门B") >= 0;
        }));
        auto* run = again.find<QComboBox>("cboSiteCommand");
        run->setCurrentIndex(run->findText("远程开门"));
        SelectRows(again, {ShownRow(again, RowNamed(*second->Model(), "门A")),
                           ShownRow(again, RowNamed(*second->Model(), "门B"))});
        again.dialogs->passwords << "same";
        again.dialogs->forAll << true;
        const size_t before = doorA.requestCount() + doorB.requestCount();
        again.click("btnSiteRun");
        QTRY_COMPARE_WITH_TIMEOUT(doorA.requestCount() + doorB.requestCount(), before + 2, 10000);
        QTRY_VERIFY(second->Running() == 0);
        QCOMPARE(again.dialogs->passwordQuestions.size(), 1);
        QCOMPARE(doorA.last().body.substr(0, 9), std::string("pass=same"));
        QCOMPARE(doorB.last().body.substr(0, 9), std::string("pass=same"));
    }

    // A simulated site of 20 terminals heartbeating every second, each with a heartbeat interval of 1 s in
    // the site: all online while they beat, all offline three beats after they stop, online again when
    // they come back.
    void simulatedSiteOfflineAndOnline() {
        const QString path = dir.filePath("twenty.sqlite");
        {
            vantor::TSiteStore store(path);
            QVERIFY(store.Open());
            for (int i = 0; i < 20; ++i) {
                vantor::TSiteTerminal t;
                t.name = QStringLiteral("T%1").arg(i, 2, 10, QLatin1Char('0'));
                t.address = QStringLiteral("127.0.0.%1").arg(230 + i);
                t.registered = true;
                const vantor::TSiteResult added = store.AddTerminal(t);
                QVERIFY2(added, qPrintable(added.text));
                QVERIFY(store.SetHeartbeatInterval(t.name, 1));
            }
        }
        const unsigned short port = kListenerPort + 1;
        TWindowFixture f;
        f.window->SetSitePath(path);
        f.window->IdHTTPServer1Settings.DefaultPort = port;
        f.window->IdHTTPServer1Settings.Bindings = kListener;
        f.click("BitBtn46");
        const auto startSite = [&] {
            vantor::sim::TSimOptions o;
            o.address = "127.0.0.230";
            o.count = 20;
            o.heartbeatEverySeconds = 1;
            auto sim = std::make_unique<vantor::sim::TSimulator>(o);
            std::string error;
            if (!sim->Start(error)) qWarning("%s", error.c_str());
            const std::string url = "http://" + kListener + ":" + std::to_string(port) + "/heartbeat";
            for (std::size_t i = 0; i < sim->Count(); ++i) {
                vantor::sim::TEffects ignored;
                sim->Terminal(i).Handle({"POST", "setDeviceHeartBeat", {{"pass", o.password}, {"url", url}}},
                                        ignored);
            }
            return sim;
        };
        const auto all = [](const QString& state) {
            return [state](const TSiteTerminalModel& m) {
                if (m.rowCount() != 20) return false;
                for (int row = 0; row < m.rowCount(); ++row)
                    if (Cell(m, row, TSiteTerminalModel::State) != state) return false;
                return true;
            };
        };
        TSitePanel* site = OpenSite(f);
        auto sim = startSite();
        QVERIFY(sim->Running());
        QVERIFY(WaitTable(site, all("在线")));
        QVERIFY(!Cell(*site->Model(), 0, TSiteTerminalModel::Persons).isEmpty());
        SelectRows(f, {2, 5});  // a selection outlives the updates the heartbeats bring
        sim.reset();            // the site goes quiet
        QVERIFY(WaitTable(site, all("离线")));
        QCOMPARE(f.find<QTableView>("tblSite")->selectionModel()->selectedRows().size(), 2);
        sim = startSite();
        QVERIFY(WaitTable(site, all("在线")));
        f.click("BitBtn46");
    }
};

QTEST_MAIN(SiteWindowTest)
#include "test_site.moc"
