// The terminal-simulator program as a shell runs it: the lines it prints, from start to a stop by SIGTERM.
#include <QtTest>

#include <memory>
#include <string>

#include "client/Vantor.h"

namespace {

const QString kTerminal = QStringLiteral("127.0.0.170");

// The program, started with `args` on top of one quiet-timed terminal at kTerminal.
struct TRun {
    QProcess process;
    explicit TRun(const QStringList& args) {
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
    // Every line, the start, a request served and the stop, begins with the local time to the millisecond.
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
        QVERIFY2(lines.last().contains("stopped; 1 requests"), qPrintable(lines.last()));
        // Read back, the stamps are the wall clock of this run and never go back.
        const QDateTime first = QDateTime::fromString(lines.first().left(23), "yyyy-MM-dd hh:mm:ss.zzz");
        QVERIFY(qAbs(first.secsTo(QDateTime::currentDateTime())) < 60);
        for (int i = 1; i < lines.size(); ++i) QVERIFY(lines[i - 1].left(23) <= lines[i].left(23));
    }
};

QTEST_MAIN(ProgramTest)
#include "test_program.moc"
