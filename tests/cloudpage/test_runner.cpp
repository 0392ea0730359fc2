// Clicks off the GUI thread: the caller never waits, results come back as queued calls on the owner's
// thread, waiting clicks do not share a connection, and a runner that goes away mid-request stops at once.
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <memory>

#include "FakeServer.h"
#include "PageFixture.h"

using namespace pagetest;
using testsupport::FakeServer;
using testsupport::JsonReply;
using testsupport::Loopback;
using testsupport::ScriptedReply;

namespace {
ScriptedReply Delayed(const std::string& body, int ms) {
    ScriptedReply r = JsonReply(body);
    r.delayMs = ms;
    return r;
}
}  // namespace

class CloudPageRunnerTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeServer> cloud;

private slots:
    void init() { cloud = std::make_unique<FakeServer>(Loopback(74), 0); }
    void cleanup() { cloud.reset(); }

    void resultArrivesQueuedOnOwnerThread() {
        TCloudPageRunner runner;
        runner.Settings.cloudRoot = cloud->url();
        cloud->push(Delayed(R"({"result":1,"data":"TOKEN","msg":"ok","code":"0"})", 300));

        std::vector<TClickResult> results;
        QThread* deliveredOn = nullptr;
        runner.Run(TCloudButton::BitBtn1, TPageInputs{"v1", "APP", "K", "S", "", ""},
                   [&](const TClickResult& r) {
                       deliveredOn = QThread::currentThread();
                       results.push_back(r);
                   });
        // Run returned while the server still sits on its reply.
        QVERIFY(cloud->waitForRequests(1));
        QVERIFY(results.empty());
        QCOMPARE(runner.Running(), 1);

        QTRY_COMPARE_WITH_TIMEOUT(results.size(), size_t(1), 5000);
        QCOMPARE(deliveredOn, QThread::currentThread());
        QCOMPARE(results[0].token, std::optional<std::string>("TOKEN"));
        QCOMPARE(results[0].memoLines,
                 (std::vector<std::string>{"result:成功", "data:*****", "msg:ok", "code:0"}));
        QTRY_COMPARE(runner.Running(), 0);
    }

    // A slow click does not hold up a later one, and each has a connection of its own.
    void clicksRunSideBySide() {
        TCloudPageRunner runner;
        runner.Settings.cloudRoot = cloud->url();
        cloud->setHandler([](const testsupport::RecordedRequest& req) {
            const bool slow = req.target.find("/person/") != std::string::npos;
            return Delayed(slow ? R"({"result":1,"msg":"slow"})" : R"({"result":1,"msg":"fast"})",
                           slow ? 1500 : 0);
        });
        QStringList order;
        const auto collect = [&](const TClickResult& r) {
            for (const auto& line : r.memoLines)
                if (line.rfind("msg:", 0) == 0) order << QString::fromStdString(line);
        };
        const TPageInputs in{"v1", "APP", "", "", "T", ""};
        runner.Run(TCloudButton::BitBtn7, in, collect);  // GET person/P1: slow
        QVERIFY(cloud->waitForRequests(1));
        runner.Run(TCloudButton::BitBtn4, in, collect);  // POST device/binding: fast
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 5000);
        QCOMPARE(order, QStringList({"msg:fast", "msg:slow"}));
        const auto reqs = cloud->requests();
        QVERIFY(reqs[0].connection != reqs[1].connection);
    }

    // The window closes while a click waits on a server that never answers: no hang, no late result.
    void destroyedWhileWaiting() {
        int delivered = 0;
        auto runner = std::make_unique<TCloudPageRunner>();
        runner->Settings.cloudRoot = cloud->url();
        cloud->push(Delayed(R"({"result":1})", 60000));
        runner->Run(TCloudButton::BitBtn12, TPageInputs{"v1", "APP", "", "", "", ""},
                    [&](const TClickResult&) { ++delivered; });
        QVERIFY(cloud->waitForRequests(1));
        QElapsedTimer clock;
        clock.start();
        runner.reset();
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(delivered, 0);
    }
};

QTEST_GUILESS_MAIN(CloudPageRunnerTest)
#include "test_runner.moc"
