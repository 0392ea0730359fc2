// A simulated terminal's faults in the real window: "创建人员" against a terminal that answers 500, cuts its
// reply, answers with no JSON or refuses; the log and the activity view show what they show for a real one.
#include <QtTest>

#include "FakeServer.h"
#include "GuiTestBase.h"
#include "app/ActivityView.h"
#include "simulator/Simulator.h"

using namespace testsupport;

namespace {
const std::string kTerminal = "127.0.0.179";
}

class SimulatedFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void faultsAsTheConsoleShowsThem_data() {
        QTest::addColumn<QString>("faults");   // the form posted to /sim/faults
        QTest::addColumn<QString>("logged");   // the start of the log line
        QTest::addColumn<QString>("outcome");  // the start of the activity view's outcome
        QTest::newRow("HTTP 500") << "http500=1"
                                  << "HTTP/1.1 500 Internal Server Error"
                                  << "HTTP/1.1 500 Internal Server Error";
        QTest::newRow("cut") << "cut=1"
                             << "transfer closed with "
                             << "transfer closed with ";
        QTest::newRow("not JSON") << "notjson=1"
                                  << "返回内容不是有效的JSON: "
                                  << "返回内容不是有效的JSON: ";
        QTest::newRow("refused") << "refuse=1:设备维护中"
                                 << "设备维护中"
                                 << "失败";
    }
    void faultsAsTheConsoleShowsThem() {
        QFETCH(QString, faults);
        QFETCH(QString, logged);
        QFETCH(QString, outcome);
        vantor::sim::TSimOptions options;
        options.address = kTerminal;
        options.heartbeatEverySeconds = 0;
        vantor::sim::TSimulator sim(options);
        std::string error;
        QVERIFY2(sim.Start(error), error.c_str());
        QCOMPARE(PostForm("http://" + kTerminal + ":8090/sim/faults", faults.toStdString()), 200L);

        TWindowFixture f;
        f.connectTo(kTerminal);
        f.click("BitBtn29");  // "创建人员" with the page's person
        QVERIFY(f.waitLog(1));
        QVERIFY2(f.logLines().last().startsWith(logged), qPrintable(f.logText()));
        auto* model = f.window->ActivityPanel()->Model();
        QVERIFY(QTest::qWaitFor(
            [&] {
                f.window->ActivityPanel()->Flush();
                return model->rowCount() == 1;
            },
            10000));
        const QString shown = model->index(0, TActivityModel::Outcome).data().toString();
        QVERIFY2(shown.startsWith(outcome), qPrintable(shown));
        QVERIFY(f.waitIdle());
    }
};

QTEST_MAIN(SimulatedFaultsTest)
#include "test_simulated_faults.moc"
