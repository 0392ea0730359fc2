// vantorctl batch: the targets file, and one command over 50 simulated terminals of which two refuse and one
// cannot be reached; the report, the table and the exit code; Ctrl+C lets the running target finish.
#include <signal.h>

#include <QtTest>

#include <memory>

#include "Ctl.h"
#include "FakeServer.h"
#include "cli/Targets.h"
#include "simulator/Simulator.h"

using namespace testsupport;
using vantor::cli::ParseTargets;

namespace {
constexpr int kTerminals = 50;
const std::string kFirst = "127.0.62.1";  // the simulated terminals: 127.0.62.1 to .50
// Outside .1 to .50, so no simulated terminal has it, yet still a loopback address: the attempt to
// connect stays on this machine.
const QString kUnreachable = "127.0.62.60";

// A missing or unparsable file gives an empty object, so a report that was not written shows up as
// failed comparisons in the caller.
QJsonObject ReadJson(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}
}  // namespace

// The parser tests call ParseTargets and ParseAddress in this process. The batch tests run the
// real program against servers on loopback addresses and judge it by its exit code, its output,
// its report and the requests the servers counted.
class BatchTest : public QObject {
    Q_OBJECT

private slots:
    // Each row is one whole file. A problem is given by its beginning only, since targetsFile()
    // matches it with startsWith.
    void targetsFile_data() {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QStringList>("targets");  // address|pass|name
        QTest::addColumn<QStringList>("problems");
        QTest::addColumn<int>("duplicates");
        QTest::newRow("header, comments, blanks")
            << "# site A\nip,pass,name\n\n10.0.0.1,p1,Gate 1\r\n  # off\n10.0.0.2,p2\n"
            << QStringList{"10.0.0.1|p1|Gate 1", "10.0.0.2|p2|"} << QStringList{} << 0;
        QTest::newRow("no header") << "10.0.0.1,p1\n" << QStringList{"10.0.0.1|p1|"} << QStringList{} << 0;
        // Inside quotes a comma does not split and a doubled quote stands for one: "a,""b""" is
        // the password a,"b".
        QTest::newRow("quoted fields") << "h.example,\"a,\"\"b\"\"\",\"Hall, east\"\n"
                                       << QStringList{"h.example|a,\"b\"|Hall, east"} << QStringList{} << 0;
        QTest::newRow("empty password") << "10.0.0.1,\n" << QStringList{"10.0.0.1||"} << QStringList{} << 0;
        QTest::newRow("malformed lines numbered")
            << "ip,pass\n10.0.0.1\n10.0.0.2,p,n,extra\n10.0.0.300,p\nhttp://x/"
               ",p\n10.0.0.3,\"open\n10.0.0.4,p\n010.0.0.5,p\n10.0.5,p\n"
            << QStringList{"10.0.0.4|p|"}
            << QStringList{"line 2: expected",
                           "line 3: expected",
                           "line 4: '10.0.0.300'",
                           "line 5: 'http://x/'",
                           "line 6: a quote is not closed",
                           "line 8: '010.0.0.5'",
                           "line 9: '10.0.5'"}
            << 0;
        // Further down, ip,pass is reported as a header line and not taken for a host named ip.
        QTest::newRow("header only on the first line")
            << "10.0.0.1,p\nip,pass\n"
            << QStringList{"10.0.0.1|p|"} << QStringList{"line 2: a header line"} << 0;
        QTest::newRow("duplicates run once")
            << "10.0.0.1,p\n10.0.0.2,p\n10.0.0.1,other\n"
            << QStringList{"10.0.0.1|p|", "10.0.0.2|p|"} << QStringList{} << 1;
        QTest::newRow("ports") << "10.0.0.1:18090,p\n[::1]:18091,p\n10.0.0.2:8090,p\n"
                               << QStringList{"10.0.0.1:18090|p|", "[::1]:18091|p|", "10.0.0.2|p|"}
                               << QStringList{} << 0;
        QTest::newRow("one terminal, once with its port")
            << "10.0.0.1,p\n10.0.0.1:8090,q\n10.0.0.1:18090,r\n"
            << QStringList{"10.0.0.1|p|", "10.0.0.1:18090|r|"} << QStringList{} << 1;
        // Both values lie just outside the valid range of 1 to 65535.
        QTest::newRow("no such port")
            << "10.0.0.1:0,p\n10.0.0.2:65536,p\n"
            << QStringList{} << QStringList{"line 1: '10.0.0.1:0'", "line 2: '10.0.0.2:65536'"} << 0;
    }
    void targetsFile() {
        QFETCH(QString, csv);
        QFETCH(QStringList, targets);
        QFETCH(QStringList, problems);
        QFETCH(int, duplicates);
        // The view passed to ParseTargets points into this array, so it needs a name that outlives
        // the call.
        const QByteArray bytes = csv.toUtf8();
        const auto list = ParseTargets(std::string_view(bytes.constData(), size_t(bytes.size())));
        QStringList got;
        for (const auto& t : list.targets)
            got << QString::fromStdString(vantor::cli::TargetAddress(t) + "|" + t.pass + "|" + t.name);
        QCOMPARE(got, targets);
        // QCOMPARE leaves the function on a mismatch, so the loop below cannot index past the end
        // of list.problems.
        QCOMPARE(int(list.problems.size()), problems.size());
        for (int i = 0; i < problems.size(); ++i)
            QVERIFY2(QString::fromStdString(list.problems[i]).startsWith(problems[i]),
                     list.problems[i].c_str());
        QCOMPARE(int(list.duplicates.size()), duplicates);
    }

    // What may reach a URL or the resolver: IP literals and well-formed names, with or without a port; a
    // suggestion where it helps.
    void addresses_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("problem");  // empty: usable
        QTest::addColumn<QString>("parts");    // host|port of a usable one
        QTest::newRow("IPv4") << "10.0.0.1"
                              << ""
                              << "10.0.0.1|";
        QTest::newRow("IPv6") << "::1"
                              << ""
                              << "::1|";
        QTest::newRow("name") << "localhost"
                              << ""
                              << "localhost|";
        QTest::newRow("dotted name") << "gate-3.site.lan"
                                     << ""
                                     << "gate-3.site.lan|";
        QTest::newRow("IPv4 and port") << "10.0.0.1:18090"
                                       << ""
                                       << "10.0.0.1|18090";
        // The brackets keep the colons of the address apart from the one before the port; the
        // parsed host no longer has them.
        QTest::newRow("IPv6 and port") << "[::1]:18090"
                                       << ""
                                       << "::1|18090";
        // Brackets are allowed without a port too, and the part after the bar is then empty.
        QTest::newRow("IPv6 in brackets") << "[fe80::2]"
                                          << ""
                                          << "fe80::2|";
        QTest::newRow("name and port") << "localhost:65535"
                                       << ""
                                       << "localhost|65535";
        // Made of digits and dots only, it must not pass as a host name once it has failed as an
        // IPv4 address.
        QTest::newRow("no such IPv4") << "300.1.1.1"
                                      << "'300.1.1.1' is not an IP address or host name"
                                      << "";
        QTest::newRow("five parts") << "1.2.3.4.5"
                                    << "'1.2.3.4.5' is not"
                                    << "";
        // Some resolvers read a leading zero as octal, which would make 010 the number 8. The
        // address is therefore refused, and the decimal reading is only suggested.
        QTest::newRow("leading zeros") << "192.168.001.010"
                                       << "did you mean '192.168.1.10'?"
                                       << "";
        QTest::newRow("leading zeros and port") << "192.168.001.010:18090"
                                                << "did you mean '192.168.1.10:18090'?"
                                                << "";
        QTest::newRow("commas") << "10,0,0,1"
                                << "did you mean '10.0.0.1'?"
                                << "";
        // The suggestion keeps host and port and drops the scheme and the path, which have no
        // place in a target.
        QTest::newRow("a URL") << "http://10.0.0.1:8090/x"
                               << "did you mean '10.0.0.1:8090'?"
                               << "";
        // Here the suggestion must keep the brackets, or the port could not be told from the
        // address.
        QTest::newRow("a URL of IPv6") << "http://[::1]:8090/?a=1"
                                       << "did you mean '[::1]:8090'?"
                                       << "";
        // Brackets belong to IPv6 only, so the suggestion takes them off and keeps the port.
        QTest::newRow("IPv4 in brackets") << "[10.0.0.1]:80"
                                          << "did you mean '10.0.0.1:80'?"
                                          << "";
        // A colon promises a port. With none after it the address is refused rather than given the
        // default.
        QTest::newRow("port left empty") << "10.0.0.1:"
                                         << "did you mean '10.0.0.1'?"
                                         << "";
        QTest::newRow("port 0") << "10.0.0.1:0"
                                << "the port must be a number from 1 to 65535"
                                << "";
        QTest::newRow("port beyond 16 bits") << "10.0.0.1:65536"
                                             << "the port must be a number from 1 to 65535"
                                             << "";
        QTest::newRow("port not a number") << "10.0.0.1:http"
                                           << "the port must be"
                                           << "";
        // Without the closing bracket it is unclear whether 8090 is a port or the last group of
        // the address.
        QTest::newRow("bracket left open") << "[::1:8090"
                                           << "is not"
                                           << "";
        QTest::newRow("underscore") << "gate_1"
                                    << "'gate_1' is not"
                                    << "";
        QTest::newRow("hyphen first") << "-gate"
                                      << "'-gate' is not"
                                      << "";
        QTest::newRow("empty label") << "a..b"
                                     << "'a..b' is not"
                                     << "";
        QTest::newRow("blank") << "10.0.0.1 x"
                               << "'10.0.0.1 x' is not"
                               << "";
        // An IPv6 zone such as %eth0 is not accepted, even though the address before it is well
        // formed.
        QTest::newRow("zone") << "fe80::1%eth0"
                              << "is not"
                              << "";
    }
    // Runs each address through ParseAddress and checks the verdict, the message and, for a usable
    // one, the host and port it was split into.
    void addresses() {
        QFETCH(QString, address);
        QFETCH(QString, problem);
        QFETCH(QString, parts);
        std::string told;
        vantor::cli::TAddress got;
        const bool usable = vantor::cli::ParseAddress(address.toStdString(), got, told);
        QCOMPARE(usable, problem.isEmpty());
        // An empty problem is contained in any text, so for usable addresses this line proves
        // nothing; the check that told is empty, further down, does that.
        QVERIFY2(QString::fromStdString(told).contains(problem), told.c_str());
        if (!usable) return;
        QVERIFY(told.empty());
        QCOMPARE(QString::fromStdString(got.host) + "|" + (got.port ? QString::number(*got.port) : QString()),
                 parts);
        // CheckAddress has to agree with ParseAddress on what is usable.
        QVERIFY(vantor::cli::CheckAddress(address.toStdString(), told));
    }

    // One batch with every kind of result at once: success, refusal, no connection, a malformed
    // line and a duplicate. The same file is then run again with --strict.
    void fiftySimulatedTerminals() {
        vantor::sim::TSimOptions options;
        options.address = kFirst;
        options.count = kTerminals;
        options.heartbeatEverySeconds = 0;
        vantor::sim::TSimulator sim(options);
        std::string error;
        QVERIFY2(sim.Start(error), error.c_str());

        QTemporaryDir dir;
        QFile csv(dir.filePath("site.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("ip,pass,name\n# the whole floor\n");
        for (int i = 0; i < kTerminals; ++i) {
            const std::string ip = sim.Terminal(i).Address();
            const bool wrong = i == 7 || i == 31;  // these two refuse: wrong password
            csv.write(QString("%1,%2,door %3\n")
                          .arg(QString::fromStdString(ip), wrong ? "00000000" : "12345678")
                          .arg(i)
                          .toUtf8());
        }
        csv.write(QString("%1,12345678,nobody\n").arg(kUnreachable).toUtf8());
        // Has no comma and so no password field, which makes it malformed. Without --strict it is
        // reported and the other targets still run.
        csv.write("not a line\n");
        csv.write(
            QString("%1,12345678,again\n").arg(QString::fromStdString(sim.Terminal(3).Address())).toUtf8());
        // Closing writes out what QFile still buffers; the program reads the file from another
        // process and could otherwise see only a part of it.
        csv.close();

        const QString report = dir.filePath("report.json");
        const CtlRun run = Ctl({"batch", "--targets", csv.fileName(), "--jobs", "8", "--report", report,
                                "personCreate", "--id", "777", "--name", "门卫"});
        QCOMPARE(run.exitCode, 2);  // not every target succeeded, one could not be reached
        QVERIFY2(run.err.contains("site.csv: line 54: expected host[:port],pass[,name]"),
                 qPrintable(run.err));
        QVERIFY(run.err.contains("line 55: " + QString::fromStdString(sim.Terminal(3).Address()) +
                                 " already listed on line 6"));

        // Every reachable terminal with the right password now has the person, exactly once.
        for (int i = 0; i < kTerminals; ++i)
            QCOMPARE(sim.Terminal(i).PersonCount(), size_t(i == 7 || i == 31 ? 0 : 1));

        const QJsonObject r = ReadJson(report);
        QCOMPARE(r["command"].toString(), QString("personCreate"));
        // The default of true makes the check fail when the key is missing, where toBool() alone
        // would give false and pass.
        QCOMPARE(r["interrupted"].toBool(true), false);
        const QJsonObject summary = r["summary"].toObject();
        // The 51 targets are the 50 terminals and the unreachable address: 48 ok, 2 refused and 1
        // failed. The malformed line and the duplicate are counted apart and are not targets.
        QCOMPARE(summary["targets"].toInt(), kTerminals + 1);
        QCOMPARE(summary["ok"].toInt(), kTerminals - 2);
        QCOMPARE(summary["refused"].toInt(), 2);
        QCOMPARE(summary["failed"].toInt(), 1);
        QCOMPARE(summary["malformed"].toInt(), 1);
        QCOMPARE(summary["duplicates"].toInt(), 1);
        const QJsonArray entries = r["targets"].toArray();
        QCOMPARE(entries.size(), kTerminals + 1);
        // Entries stand in the order of the file, although eight jobs run at once and finish in
        // any order. That is why terminal 7 is entry 7 and the unreachable address the last.
        QCOMPARE(entries[7].toObject()["outcome"].toString(), QString("refused"));
        QCOMPARE(entries[7].toObject()["name"].toString(), QString("door 7"));
        QCOMPARE(entries[kTerminals].toObject()["target"].toString(), kUnreachable);
        QCOMPARE(entries[kTerminals].toObject()["outcome"].toString(), QString("failed"));
        QVERIFY(!entries[kTerminals].toObject()["error"].toString().isEmpty());
        QCOMPARE(entries[0].toObject()["outcome"].toString(), QString("ok"));

        // The table: a header and one row per target.
        const QStringList rows = run.outLines();
        // 51 targets and the header make 52 rows; messages about the file go to stderr and do not
        // count here.
        QCOMPARE(rows.size(), kTerminals + 2);
        QVERIFY(rows[0].startsWith("TARGET"));
        QVERIFY(rows[1].contains("(door 0)") && rows[1].contains(" ok"));

        // --strict refuses the whole file and runs nothing.
        const auto before = sim.Stats().requests;
        // The same file still has its malformed line, which is enough here. An unchanged request
        // count shows that no terminal was contacted, not even those on good lines.
        const CtlRun strict = Ctl({"batch", "--targets", csv.fileName(), "--strict", "openDoor"});
        QCOMPARE(strict.exitCode, 64);
        QCOMPARE(sim.Stats().requests, before);
        sim.Stop();
    }

    // With --json the output is one object per target and no table, and the exit code is 0 when
    // every target succeeded.
    void jsonLinesAndAllSucceeded() {
        FakeServer a(Loopback(84), 8090), b(Loopback(85), 8090);
        QTemporaryDir dir;
        QFile csv(dir.filePath("t.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write(QString("%1,p\n%2,p\n").arg(a.address().c_str(), b.address().c_str()).toUtf8());
        csv.close();
        const CtlRun run = Ctl({"--json", "batch", "--targets", csv.fileName(), "--jobs", "2", "setConfig",
                                "--identifyScores", "85"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.outLines().size(), 2);
        for (const QString& line : run.outLines())
            QVERIFY(QJsonDocument::fromJson(line.toUtf8()).object()["ok"].toBool());
        // Each server must have been asked once. The body is percent-encoded:
        // %22identifyScores%22%3A85 is "identifyScores":85, so the score is sent as a number
        // without quotes.
        for (FakeServer* s : {&a, &b}) {
            QCOMPARE(s->requestCount(), size_t(1));
            QVERIFY(QString::fromStdString(s->last().body).contains("%22identifyScores%22%3A85"));
        }
    }

    // Ctrl+C: no target starts any more, the running one finishes, the report is still written; the exit
    // code says the batch was stopped, whether the target that ran succeeded or failed.
    void interrupted_data() {
        QTest::addColumn<int>("status");  // the HTTP status of the first target's slow reply
        QTest::addColumn<QString>("outcome");
        QTest::newRow("running one succeeds") << 200 << "ok";
        QTest::newRow("running one fails") << 500 << "failed";
    }
    // Three slow servers and a single job: the first target is running and two are waiting when
    // the signal arrives.
    void interrupted() {
        QFETCH(int, status);
        QFETCH(QString, outcome);
        std::vector<std::unique_ptr<FakeServer>> servers;
        QTemporaryDir dir;
        QFile csv(dir.filePath("t.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        for (int n = 86; n <= 88; ++n) {
            servers.push_back(std::make_unique<FakeServer>(Loopback(n), 8090));
            ScriptedReply slow = JsonReply(R"({"success":true})");
            slow.status = status;
            // Long enough for the signal to arrive while the first request is still waiting for
            // its reply.
            slow.delayMs = 800;
            servers.back()->setDefault(slow);
            csv.write(QString("%1,p\n").arg(servers.back()->address().c_str()).toUtf8());
        }
        csv.close();
        const QString report = dir.filePath("report.json");
        // Ctl() returns only after the program has ended, so the process is started here directly
        // to have its id for the signal.
        QProcess ctl;
        ctl.start(QStringLiteral(VANTORCTL),
                  {"batch", "--targets", csv.fileName(), "--jobs", "1", "--report", report, "openDoor"});
        // The request must have arrived before the signal is sent. Any earlier, the program might
        // stop with no target running, and there would be nothing to finish.
        QVERIFY(servers[0]->waitForRequests(1, 10000));
        ::kill(ctl.processId(), SIGINT);
        QVERIFY(ctl.waitForFinished(10000));
        // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl+C.
        QCOMPARE(ctl.exitCode(), 130);
        QCOMPARE(servers[1]->requestCount() + servers[2]->requestCount(), size_t(0));
        const QJsonObject r = ReadJson(report);
        QCOMPARE(r["interrupted"].toBool(), true);
        // The outcome column doubles as the key in the summary, "ok" or "failed", and exactly one
        // target must be counted there.
        QCOMPARE(r["summary"].toObject()[outcome].toInt(), 1);  // the running one finished
        QCOMPARE(r["summary"].toObject()["notRun"].toInt(), 2);
    }
};

QTEST_MAIN(BatchTest)
#include "test_batch.moc"
