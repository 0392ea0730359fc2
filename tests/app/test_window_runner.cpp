// How commands run: the connection button's states, one worker per client working first in first out,
// the busy line, destroying the connection while commands wait or run, and the log.
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "FakeServer.h"
#include "GuiTestBase.h"
#include "app/ActivityView.h"
#include "client/Vantor.h"

using namespace testsupport;

namespace {
const std::string kFirst = Loopback(30);
const std::string kSecond = Loopback(35);

QString Target(const RecordedRequest& r) {
    return QString::fromStdString(r.target);
}
}  // namespace

class WindowRunnerTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeServer> first, second;

private slots:
    void initTestCase() {
        first = std::make_unique<FakeServer>(kFirst, 8090);
        second = std::make_unique<FakeServer>(kSecond, 8090);
    }
    void cleanupTestCase() {
        first.reset();
        second.reset();
    }
    void init() {
        first->clear();
        second->clear();
    }

    // Without a client every command button prints the hint and sends nothing.
    void noClientPrintsHint_data() {
        QTest::addColumn<QString>("button");
        for (const char* b :
             {"BitBtn41", "BitBtn63", "BitBtn68", "BitBtn67", "BitBtn38", "BitBtn35", "btnClearLogo",
              "BitBtn37", "BitBtn78", "BitBtn40", "BitBtn39", "BitBtn64", "BitBtn65", "BitBtn74"})
            QTest::newRow(b) << b;
    }
    void noClientPrintsHint() {
        QFETCH(QString, button);
        TWindowFixture f;
        f.type("edtIP", QString::fromStdString(kFirst));
        f.click(button);
        QCOMPARE(f.logLines(), QStringList{"请先创建连接"});
        f.connectTo(kFirst);
        QCOMPARE(SentUpToMarker(f, *first), QStringList{kMarkerTarget});
    }

    // Create, destroy, create again: the new client takes the texts typed since, and creating sends nothing.
    void connectionLifecycle() {
        TWindowFixture f;
        auto* button = f.find<QPushButton>("BitBtn48");
        f.connectTo(kFirst);
        QCOMPARE(button->text(), QString("销毁连接"));
        QVERIFY(f.window->Vantor);
        QVERIFY(f.logText().isEmpty());

        // Editing the address does not move an existing client. Its first command is the first request
        // the terminal sees: creating sent nothing.
        f.type("edtIP", QString::fromStdString(kSecond));
        f.click("BitBtn63");
        QVERIFY(first->waitForRequests(1));
        QVERIFY(f.waitIdle());
        QCOMPARE(first->requestCount(), size_t(1));
        QCOMPARE(Target(first->last()), QString("/restartDevice"));
        QCOMPARE(FormField(first->last().body, "pass"), QString("12345678"));

        f.click("BitBtn48");
        QCOMPARE(button->text(), QString("创建连接"));
        QVERIFY(!f.window->Vantor);
        QVERIFY(f.waitLog(1));
        f.click("BitBtn63");
        QCOMPARE(f.logLines().last(), QString("请先创建连接"));

        f.type("edtNewPass", "87654321");
        f.click("BitBtn48");
        QCOMPARE(button->text(), QString("销毁连接"));
        f.click("BitBtn63");
        QVERIFY(second->waitForRequests(1));
        QCOMPARE(FormField(second->last().body, "pass"), QString("87654321"));
        QCOMPARE(first->requestCount(), size_t(1));
    }

    // Commands queue behind the one in flight and run in the order they were pressed; the GUI thread
    // stays free and the status line names the command in flight and how many wait.
    void commandsRunInOrderWhileTheWindowStaysFree() {
        TWindowFixture f;
        f.connectTo(kFirst);
        ScriptedReply slow = JsonReply(R"({"success":true,"data":"slow"})");
        slow.delayMs = 700;
        first->push(slow);

        QElapsedTimer clicks;
        clicks.start();
        f.click("BitBtn63");  // 重启设备, held by the terminal
        f.click("BitBtn78");  // 远程开门
        f.click("BitBtn40");  // 设置屏幕方向
        QVERIFY2(clicks.elapsed() < 300, "a click waited for the network");

        auto* status = f.find<QLabel>("lblCommand");
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("正在执行：重启设备（另有 2 条等待）"), 2000);
        // While the first waits, the window keeps handling its events.
        QElapsedTimer loop;
        loop.start();
        QTest::qWait(100);
        QVERIFY(loop.elapsed() < 400);
        QCOMPARE(first->requestCount(), size_t(1));

        QVERIFY(f.waitLog(3));
        QVERIFY(f.waitIdle());
        const auto reqs = first->requests();
        QCOMPARE(int(reqs.size()), 3);
        QCOMPARE(Target(reqs[0]), QString("/restartDevice"));
        QCOMPARE(Target(reqs[1]), QString("/device/openDoorControl"));
        QCOMPARE(Target(reqs[2]), QString("/setScreenOrt"));
        QCOMPARE(f.logLines()[0], QString(R"({"data":"slow","success":true})"));
        QTRY_COMPARE(status->text(), QString("就绪"));
    }

    // Destroying the connection drops what waits, aborts what runs, prints one line, and nothing of the
    // old client reaches the window afterwards.
    void destroyWhileCommandsWaitAndRun() {
        TWindowFixture f;
        f.connectTo(kFirst);
        ScriptedReply held = JsonReply(R"({"success":true})");
        held.delayMs = 5000;
        first->push(held);
        f.click("BitBtn63");
        f.click("BitBtn78");
        f.click("BitBtn74");
        QVERIFY(first->waitForRequests(1));
        QTRY_VERIFY(f.window->Vantor->Running() == "重启设备");

        QElapsedTimer destroy;
        destroy.start();
        f.click("BitBtn48");
        QVERIFY2(destroy.elapsed() < 300, "destroying waited for the worker");
        QCOMPARE(f.logLines(),
                 QStringList{"连接已销毁：中止了正在执行的“重启设备”，丢弃了 2 条等待执行的命令"});
        QCOMPARE(f.find<QLabel>("lblCommand")->text(), QString("未连接"));
        // Each dropped command has its row in the activity view, never sent.
        f.window->ActivityPanel()->Flush();
        const TActivityModel* rows = f.window->ActivityPanel()->Model();
        QStringList dropped;
        for (int r = 0; r < rows->rowCount(); ++r)
            if (rows->Event(r).event.outcome == "未发送：连接已销毁") {
                QCOMPARE(rows->Event(r).event.durationMs, qint64(-1));
                dropped << rows->Event(r).event.source;
            }
        QCOMPARE(dropped, (QStringList{f.find<QPushButton>("BitBtn78")->text().simplified(),
                                       f.find<QPushButton>("BitBtn74")->text().simplified()}));

        // A fresh connection works at once, and its command is the only one after the aborted exchange.
        f.click("BitBtn48");
        QCOMPARE(SentUpToMarker(f, *first), (QStringList{"/restartDevice", kMarkerTarget}));
        QCOMPARE(f.logLines().size(), 2);
        QCOMPARE(f.logLines().first(),
                 QString("连接已销毁：中止了正在执行的“重启设备”，丢弃了 2 条等待执行的命令"));
        // Closing the window joins the old client's worker: whatever it might still have sent has gone by
        // now.
        f.window.reset();
        QCOMPARE(first->requestCount(), size_t(2));
    }

    void destroyWhileOnlyWaiting() {
        TWindowFixture f;
        f.connectTo(kFirst);
        THeldWorker held(f);  // the button's command can only wait
        f.click("BitBtn63");
        QTRY_COMPARE(f.window->Vantor->Running(), QString("held"));
        f.click("BitBtn48");
        QCOMPARE(f.logLines(), QStringList{"连接已销毁：中止了正在执行的“held”，丢弃了 1 条等待执行的命令"});
        held.release();
        f.click("BitBtn48");
        QCOMPARE(SentUpToMarker(f, *first), QStringList{kMarkerTarget});
        QCOMPARE(f.logLines().size(), 2);
        // Closing the window joins the old client's worker: whatever it might still have sent has gone by
        // now.
        f.window.reset();
        QCOMPARE(first->requestCount(), size_t(1));
    }

    // Captions laid out with blanks and line breaks name their command with single blanks, in the busy
    // line and in the message of "销毁连接".
    void commandNamesFoldBlanks() {
        TWindowFixture f;
        auto* status = f.find<QLabel>("lblCommand");
        f.connectTo(kFirst);
        ScriptedReply held = JsonReply(R"({"success":true})");
        held.delayMs = 20000;
        first->push(held);
        f.click("BitBtn66");  // "      删除记录    （当前时间戳前）"
        QVERIFY(first->waitForRequests(1));
        QTRY_COMPARE(status->text(), QString("正在执行：删除记录 （当前时间戳前）"));
        f.click("BitBtn48");
        QCOMPARE(f.logLines(), QStringList{"连接已销毁：中止了正在执行的“删除记录 （当前时间戳前）”"});

        f.click("BitBtn48");
        THeldWorker hold(f, " two\r\n  lines \n");
        QTRY_COMPARE(status->text(), QString("正在执行：two lines"));
        f.click("BitBtn48");
        QCOMPARE(f.logLines().last(), QString("连接已销毁：中止了正在执行的“two lines”"));
    }

    // Closing the window while a command waits on a silent terminal neither hangs nor crashes.
    void closeWhileACommandWaits() {
        auto f = std::make_unique<TWindowFixture>();
        f->connectTo(kFirst);
        ScriptedReply held = JsonReply(R"({"success":true})");
        held.delayMs = 20000;
        first->push(held);
        f->click("BitBtn63");
        f->click("BitBtn78");
        QVERIFY(first->waitForRequests(1));
        QElapsedTimer close;
        close.start();
        f.reset();
        QVERIFY2(close.elapsed() < 3000, qPrintable(QString("closing took %1 ms").arg(close.elapsed())));
        QCOMPARE(first->requestCount(), size_t(1));
    }

    // A pass queues its steps one at a time: a button pressed during a step runs before the next step.
    void passStepsLetButtonsIn() {
        TWindowFixture f;
        f.connectTo(kFirst);
        std::atomic<bool> release{false};
        QStringList order;
        f.window->Submit("step 1", [&](TVantor&) -> TCommandRunner::TGuiStep {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return [&] {
                order << "step 1";
                f.window->SubmitStep("step 2", [&](TVantor&) -> TCommandRunner::TGuiStep {
                    return [&] { order << "step 2"; };
                });
            };
        });
        QTRY_COMPARE(f.window->Vantor->Running(), QString("step 1"));
        f.click("BitBtn63");  // pressed in the middle of the pass
        release = true;
        QVERIFY(f.waitLog(1));
        QVERIFY(f.waitIdle());
        QTRY_COMPARE(order.size(), 2);
        QCOMPARE(order, (QStringList{"step 1", "step 2"}));
        // the button's exchange went out before step 2 was even queued
        QCOMPARE(first->requestCount(), size_t(1));
        QCOMPARE(f.window->Vantor->Waiting(), 0);

        // a step of a pass whose client has gone stays silent
        f.click("BitBtn48");
        const int lines = f.logLines().size();
        QVERIFY(!f.window->SubmitStep("late", [](TVantor&) { return TCommandRunner::TGuiStep{}; }));
        QCOMPARE(f.logLines().size(), lines);
    }

    // A burst of entries arrives whole and in order by the end of the event-loop turn, empty entries
    // included, and the log shows its newest line, even after the user scrolled up.
    void logFollowsNewestLine() {
        TWindowFixture f;
        auto* log = f.find<QPlainTextEdit>("mmoOffline");
        auto* bar = log->verticalScrollBar();
        QStringList expected;
        for (int i = 0; i < 300; ++i) {
            const QString entry = i % 100 == 7 ? QString() : QString("line %1").arg(i);
            f.window->Print(entry);
            expected << entry;
        }
        QCOMPARE(log->blockCount(), 1);  // the first entry shows at once, the rest with the turn's end
        QTRY_COMPARE(log->blockCount(), 300);
        QCOMPARE(log->toPlainText().split('\n'), expected);
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(bar->maximum() > 0);

        bar->setValue(0);
        f.window->Print(QString("first\r\nsecond"));
        QCOMPARE(bar->value(), bar->maximum());
        const QStringList lines = f.logLines();
        QCOMPARE(lines.size(), 302);
        QCOMPARE(lines.mid(300), (QStringList{"first", "second"}));
    }
};

QTEST_MAIN(WindowRunnerTest)
#include "test_window_runner.moc"
