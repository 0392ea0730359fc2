// What an observer of the cloud page sees: one event per click, named by the button's caption, with the
// exchange's bytes and the page's own verdict.
#include <QThread>
#include <QtTest>

#include <memory>
#include <mutex>
#include <vector>

#include "FakeServer.h"
#include "PageFixture.h"
#include "client/HttpClient.h"

using namespace pagetest;
using testsupport::FakeServer;
using testsupport::JsonReply;
using testsupport::Loopback;
using testsupport::ScriptedReply;
using vantor::TActivity;

// The data tables store cells as QVariant, so addColumn<TCloudButton> and QFETCH need this
// registration. It has to stand at global scope and before the first use of the type in a column.
Q_DECLARE_METATYPE(vantor::cloudpage::TCloudButton)

class CloudPageActivityTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeServer> cloud;
    // Guards events and threads, because the runner test fills them from a click's own thread
    // while the test thread reads them.
    std::mutex mutex;
    std::vector<TActivity> events;
    std::vector<QThread*> threads;
    // Both vectors grow under one lock, so events[i] and threads[i] describe the same call of the
    // hook.
    vantor::TActivityHook collect = [this](const TActivity& e) {
        std::lock_guard lock(mutex);
        events.push_back(e);
        threads.push_back(QThread::currentThread());
    };

private slots:
    // Runs before each data row too, so every row starts with no recorded events and a server
    // whose request count is zero. Tests take the address from url() and port() instead of
    // assuming one.
    void init() {
        cloud = std::make_unique<FakeServer>(Loopback(94), 0);
        events.clear();
        threads.clear();
    }
    void cleanup() { cloud.reset(); }

    // Only a 200 reply with result 1 counts as 成功. A refusal and an unreadable body both give 失败,
    // while an error status shows its status line instead of a verdict.
    void outcomes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("accepted") << 200 << QByteArray(R"({"result":1,"data":{},"msg":"ok"})") << "成功";
        QTest::newRow("refused") << 200 << QByteArray(R"({"result":0,"msg":"token invalid"})") << "失败";
        QTest::newRow("not json") << 200 << QByteArray("<html/>") << "失败";
        QTest::newRow("error status") << 502 << QByteArray("bad gateway") << "HTTP/1.1 502 Bad Gateway";
    }
    void outcomes() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        ScriptedReply reply = JsonReply(body.toStdString());
        reply.status = status;
        cloud->push(reply);
        TCloudPageSettings settings;
        settings.cloudRoot = cloud->url();
        vantor::THttpClient client;
        // Called directly on the test thread, so the event is already there when Click returns and
        // can be read without the lock.
        Click(TCloudButton::BitBtn12, TPageInputs{"v1", "APP", "", "", "T", ""}, settings, client, collect);

        QCOMPARE(events.size(), size_t(1));
        const TActivity& e = events[0];
        QCOMPARE(e.source, QString("设备查询"));
        QCOMPARE(e.outcome, outcome);
        // The target is host and port only, with no scheme or path.
        QCOMPARE(e.target, QString::fromStdString(Loopback(94) + ":" + std::to_string(cloud->port())));
        const std::string target = cloud->last().target;
        QVERIFY2(e.request.startsWith("GET " + QByteArray::fromStdString(target) + " HTTP/1.1\r\n"),
                 e.request.constData());
        // A GET has no body, so the recorded request stops at the blank line after its headers.
        QVERIFY(e.request.endsWith("\r\n\r\n"));
        QVERIFY(e.reply.startsWith("HTTP/1.1 " + QByteArray::number(status)));
        // The body is recorded byte for byte after the headers, including for the 502 row whose
        // outcome ignores it.
        QVERIFY(e.reply.endsWith("\r\n\r\n" + body));
    }

    // The runner observes each click on the click's own thread, before the result comes back.
    void runnerObservesClicks() {
        TCloudPageRunner runner;
        runner.Settings.cloudRoot = cloud->url();
        runner.OnActivity = collect;
        cloud->push(JsonReply(R"({"result":1,"data":"TOKEN","msg":"ok"})"));
        std::vector<TClickResult> results;
        runner.Run(TCloudButton::BitBtn1, TPageInputs{"v1", "APP", "K", "S", "", ""},
                   [&](const TClickResult& r) { results.push_back(r); });
        // Waiting this way keeps the event loop turning, for up to five seconds, so the runner's
        // callback can be delivered meanwhile.
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), size_t(1), 5000);
        std::lock_guard lock(mutex);
        // Checked at once and without another wait, so the hook must have finished before the
        // result was delivered.
        QCOMPARE(events.size(), size_t(1));
        QCOMPARE(events[0].source, QString("鉴权"));
        QCOMPARE(events[0].outcome, QString("成功"));
        QVERIFY(events[0].request.startsWith("POST /v1/APP/auth HTTP/1.1\r\n"));
        QVERIFY(events[0].request.endsWith(QByteArray::fromStdString(cloud->last().body)));
        // The pointer is only compared, not followed, since the click's thread may have ended by
        // now.
        QVERIFY(threads[0] != QThread::currentThread());
    }

    // A click that sends nothing still shows, with the text of its error box.
    void clicksWithoutExchange_data() {
        QTest::addColumn<TCloudButton>("button");
        QTest::addColumn<QString>("caption");
        QTest::newRow("照片注册 without its picture") << TCloudButton::BitBtn8 << "照片注册";
        QTest::newRow("调整照片大小 without photo.bmp") << TCloudButton::BitBtn19 << "调整照片大小";
    }
    void clicksWithoutExchange() {
        QFETCH(TCloudButton, button);
        QFETCH(QString, caption);
        TCloudPageSettings settings;
        settings.cloudRoot = cloud->url();
        vantor::THttpClient client;
        const TClickResult r =
            Click(button, TPageInputs{"v1", "APP", "", "", "T", ""}, settings, client, collect);
        QVERIFY(!r.error.empty());
        QCOMPARE(cloud->requestCount(), size_t(0));
        QCOMPARE(events.size(), size_t(1));
        QCOMPARE(events[0].source, caption);
        // The event repeats the error text of the very result the caller received, so box and log
        // cannot drift apart.
        QCOMPARE(events[0].outcome, QString::fromStdString(r.error));
        QVERIFY(events[0].durationMs >= 0);
        QVERIFY(events[0].target.isEmpty() && events[0].request.isEmpty() && events[0].reply.isEmpty());
    }
};

QTEST_GUILESS_MAIN(CloudPageActivityTest)
#include "test_activity.moc"
