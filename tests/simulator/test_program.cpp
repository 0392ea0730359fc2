// The terminal-simulator program as a shell runs it: the lines it prints, from start to a stop by SIGTERM,
// and the faults it is given on its command line.
#include <QtTest>

#include <memory>
#include <string>

#include "SimFixture.h"
#include "client/Vantor.h"

using simtest::SimRequest;
using vantor::Json;

namespace {

const QString kTerminal = QStringLiteral("127.0.0.185");
const QString kSecond = QStringLiteral("127.0.0.186");  // with --count 2

// The program, started with `args` on top of one quiet-timed terminal at kTerminal.
struct TRun {
    QProcess process;
    explicit TRun(const QStringList& args) {
        // Without a runtime folder Qt warns on its start: a line of Qt's own, on stderr.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("XDG_RUNTIME_DIR");
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TERMINAL_SIMULATOR),
                      QStringList{"--address", kTerminal, "--heartbeat-every", "0"} + args);
    }
    ~TRun() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // Waits until standard output holds a line containing `text`; everything read so far stays in `out`.
    bool waitForLine(const QString& text, int timeoutMs = 20000) {
        return QTest::qWaitFor(
                   [&] {
                       out += QString::fromUtf8(process.readAllStandardOutput());
                       return out.contains(text) || process.state() == QProcess::NotRunning;
                   },
                   timeoutMs) &&
               out.contains(text);
    }
    QString out;
};

}  // namespace

class ProgramTest : public QObject {
    Q_OBJECT
private slots:
    // Every line, the start, a request served, the stop and Qt's own warning, begins with the local time to
    // the millisecond.
    void everyLineIsTimed() {
        TRun run({});
        QVERIFY2(run.waitForLine("Ctrl+C stops"), qPrintable(run.out));
        TVantor v;
        v.Offline_initialize(kTerminal.toStdString(), "12345678");
        std::string key;
        QVERIFY2(v.Offline_getDeviceKey(key), v.rltMsg.c_str());
        QVERIFY2(run.waitForLine("/getDeviceKey"), qPrintable(run.out));
        run.process.terminate();  // SIGTERM
        QVERIFY(run.process.waitForFinished(10000));
        QCOMPARE(run.process.exitCode(), 0);
        run.out += QString::fromUtf8(run.process.readAllStandardOutput());
        const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        const QRegularExpression stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S)");
        for (const QString& line : lines) QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
        const QStringList errors =
            QString::fromUtf8(run.process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        QVERIFY(!errors.isEmpty());
        for (const QString& line : errors) QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
        QVERIFY2(lines.last().contains("stopped; 1 requests"), qPrintable(lines.last()));
        // Read back, the stamps are the wall clock of this run and never go back.
        const QDateTime first = QDateTime::fromString(lines.first().left(23), "yyyy-MM-dd hh:mm:ss.zzz");
        QVERIFY(qAbs(first.secsTo(QDateTime::currentDateTime())) < 60);
        for (int i = 1; i < lines.size(); ++i) QVERIFY(lines[i - 1].left(23) <= lines[i].left(23));
    }

    // --latency and --fault apply in order, terminal=ADDRESS to that terminal alone.
    void faultsFromTheCommandLine() {
        TRun run({"--count", "2", "--latency", "30", "--fault", "terminal=" + kSecond + ",refuse=1:维护中"});
        QVERIFY2(run.waitForLine("Ctrl+C stops"), qPrintable(run.out));
        const Json first = SimRequest(kTerminal.toStdString(), "GET", "/sim/faults").json["data"];
        const Json second = SimRequest(kSecond.toStdString(), "GET", "/sim/faults").json["data"];
        QCOMPARE(first["latency"], Json(30));
        QCOMPARE(first["refuse"], Json(0.0));
        QCOMPARE(second["latency"], Json(30));
        QCOMPARE(second["refuse"], Json(1.0));
        TVantor v;
        v.Offline_initialize(kSecond.toStdString(), "12345678");
        std::string guid, reData;
        QVERIFY(!v.Offline_personCreate("76001", "Busy", "", guid, reData));
        QCOMPARE(QString::fromStdString(v.rltMsg), QString("维护中"));
    }

    // Faults that make no sense stop the program before it serves, with the reason.
    void badFaultOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason");
        QTest::newRow("share above 1")
            << QStringList{"--fault", "http500=2"} << "http500 应为0到1之间的份额: 2";
        QTest::newRow("no value") << QStringList{"--fault", "cut"} << "故障应写作 名称=值: cut";
        QTest::newRow("not an address")
            << QStringList{"--fault", "terminal=gate1,cut=1"} << "terminal 应为终端的IP地址: gate1";
        QTest::newRow("no such terminal")
            << QStringList{"--fault", "terminal=127.0.0.99,cut=1"}
            << "faults for 127.0.0.99: no terminal of this run has that address";
        QTest::newRow("shares over the whole together")
            << QStringList{"--fault", "http500=0.6", "--fault", "notjson=0.6"}
            << "http500、cut、notjson、refuse 的份额之和不能超过1";
        QTest::newRow("latency beyond bound") << QStringList{"--latency", "600001"} << "--latency";
    }
    void badFaultOptions() {
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        TRun run(args);
        QVERIFY(run.process.waitForFinished(20000));
        QVERIFY(run.process.exitCode() != 0);
        const QString err = QString::fromUtf8(run.process.readAllStandardError());
        QVERIFY2(err.contains(reason), qPrintable(err));
        const QString out = QString::fromUtf8(run.process.readAllStandardOutput());
        QVERIFY2(!out.contains("Ctrl+C stops"), qPrintable(out));
    }
};

QTEST_MAIN(ProgramTest)
#include "test_program.moc"
