// Hostile texts from terminals, callbacks and files on their way through vantorctl. To the installer's
// terminal: a device key, a refusal and a callback's values holding a title change, a bell, a screen clear
// and a right-to-left override show them as escapes, and JSON lines still hold the exact value. To a
// spreadsheet: cells that it would run as formulas carry a ' (the events CSV, the roster report, the site
// and roster exports), and what the program reads back of its own files is what it wrote.
#include <signal.h>

#include <QtTest>

#include "Ctl.h"
#include "core/Csv.h"
#include "roster/Roster.h"
#include "simulator/Simulator.h"
#include "site/SiteStore.h"

using namespace testsupport;
using namespace vantor;

namespace {

// ESC ] 0 ; ... BEL sets the window's title, ESC [ 2 J clears the screen, U+202E reverses what follows.
const QString kHostile = QStringLiteral("K\x1b]0;pwned\x07\x1b[2J\u202eX");
const QString kHostileShown = QStringLiteral("K\\x1b]0;pwned\\x07\\x1b[2J\\u202eX");
const QString kFormula = QStringLiteral("=HYPERLINK(\"http://127.0.0.1/\",\"点我\")");
const QString kFormulaCell = QStringLiteral("\"'=HYPERLINK(\"\"http://127.0.0.1/\"\",\"\"点我\"\")\"");
const std::string kFirstTerminal = "127.0.74.40";

QProcessEnvironment Env() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");  // no keyring
    env.remove("VANTOR_PASS");
    static const QTemporaryDir data;  // the default site store, when none is named
    env.insert("XDG_DATA_HOME", data.path());
    return env;
}

// Nothing that steers a terminal: no control character but the line ends (LF, or CR LF in CSV) and the
// tabs between columns that `tabs` allows, no bidi override or isolate.
bool Harmless(QString text, bool tabs = false) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\n' && !(tabs && u == u'\t')) || (u >= 0x7F && u <= 0x9F) ||
            (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            return false;
    }
    return true;
}

QList<QJsonObject> JsonLines(const QString& out) {
    QList<QJsonObject> lines;
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        if (!doc.isObject())
            qWarning("not a JSON line (%s): %s", qPrintable(error.errorString()), qPrintable(line));
        lines << doc.object();
    }
    return lines;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QList<QStringList> Records(const TCsvTable& table) {
    QList<QStringList> out;
    for (const TCsvRecord& r : table.records) out << r.fields;
    return out;
}

}  // namespace

class HostileTextTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString File(const QString& name) const { return dir_.filePath(name); }

private slots:
    // A terminal whose device key, location and callbacks hold escape sequences: site list and events.
    void siteAndEvents() {
        const QString site = File("site.sqlite");
        {
            TSiteStore store(site);
            QVERIFY(store.Open());
            TSiteTerminal gate;
            gate.name = "大门";
            gate.address = "127.0.74.1";
            gate.location = QStringLiteral("\u202e东楼");
            gate.deviceKey = kHostile;
            QVERIFY(store.AddTerminal(gate));
            const TSiteEvent e = SiteEventFrom(std::chrono::system_clock::now() - std::chrono::minutes(1),
                                               "127.0.74.1:5000", "/attendance",
                                               {{"deviceKey", kHostile.toStdString()},
                                                {"personId", kFormula.toStdString()},
                                                {"name", "\x1b[2J张三\r"},
                                                {"time", "1"}});
            QVERIFY(store.AddEvents({e}));
        }

        CtlRun r = Ctl({"--site", site, "site", "list"}, Env());
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(Harmless(r.out), qPrintable(r.out));
        QVERIFY2(r.out.contains(kHostileShown), qPrintable(r.out));
        QVERIFY2(r.out.contains("\\u202e东楼"), qPrintable(r.out));

        // JSON lines: JSON escapes, and the value read back is the device's own.
        r = Ctl({"--site", site, "site", "list", "--json"}, Env());
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(Harmless(r.out), qPrintable(r.out));
        QCOMPARE(JsonLines(r.out).value(0)["deviceKey"].toString(), kHostile);

        r = Ctl({"--site", site, "events"}, Env());
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(Harmless(r.out), qPrintable(r.out));
        const QJsonObject event = JsonLines(r.out).value(0);
        QCOMPARE(event["deviceKey"].toString(), kHostile);
        QCOMPARE(event["personId"].toString(), kFormula);
        QCOMPARE(event["parameters"].toObject()["name"].toString(), QStringLiteral("\x1b[2J张三\r"));

        // CSV on standard output: escapes shown, the formula neutralised, and our reader reads the cell back.
        r = Ctl({"--site", site, "events", "--csv"}, Env());
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(Harmless(r.out), qPrintable(r.out));
        QVERIFY2(r.out.contains(u',' + kHostileShown + u','), qPrintable(r.out));
        QVERIFY2(r.out.contains(u',' + kFormulaCell + u','), qPrintable(r.out));
        const TCsvTable table = ParseCsv(r.out);
        QVERIFY(table);
        QCOMPARE(table.records.size(), 2);
        QCOMPARE(table.records[1].fields.value(4), kFormula);
    }

    // Names a spreadsheet would run, exported and imported again: the same names.
    void siteExportReadsBack() {
        const QString site = File("export.sqlite"), copy = File("import.sqlite"), csv = File("site.csv");
        const QStringList names{kFormula, "-1", "+8613800138000", "@门", "'=已有引号", "'引号'"};
        {
            TSiteStore store(site);
            QVERIFY(store.Open());
            for (int i = 0; i < names.size(); ++i) {
                TSiteTerminal t;
                t.name = names[i];
                t.address = QStringLiteral("127.0.74.%1").arg(10 + i);
                t.location = "-3F";
                t.tag = "@lobby";
                QVERIFY(store.AddTerminal(t));
            }
        }
        QCOMPARE(Ctl({"--site", site, "site", "export", csv}, Env()).exitCode, 0);
        const QString written = QString::fromUtf8(ReadAll(csv));
        for (const QString& cell : {kFormulaCell + ",127.0.74.10,'-3F,'@lobby", QStringLiteral("\r\n'-1,"),
                                    QStringLiteral("\r\n'+8613800138000,"), QStringLiteral("\r\n'@门,"),
                                    QStringLiteral("\r\n''=已有引号,"), QStringLiteral("\r\n'引号',")})
            QVERIFY2(written.contains(cell), qPrintable(cell + " not in " + written));

        CtlRun r = Ctl({"--site", copy, "site", "import", csv}, Env());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QString("6\n"));
        r = Ctl({"--site", copy, "site", "list", "--json"}, Env());
        QStringList read;
        for (const QJsonObject& o : JsonLines(r.out)) {
            read << o["name"].toString();
            QCOMPARE(o["location"].toString(), QString("-3F"));
            QCOMPARE(o["tag"].toString(), QString("@lobby"));
        }
        read.sort();
        QStringList expected = names;
        expected.sort();
        QCOMPARE(read, expected);
    }

    // Terminals that refuse with messages a spreadsheet would run, or that steer a terminal: each command's
    // output, a batch's table and JSON lines, roster sync's rows and its report.
    void terminalRefusals() {
        const QList<QByteArray> messages{kFormula.toUtf8(), "+86 设备忙", "-1+1",           "@SUM(1+1)",
                                         "\t=1+1",          "\r=1+1",     kHostile.toUtf8()};
        sim::TSimOptions o;
        o.address = kFirstTerminal;
        o.count = static_cast<std::size_t>(messages.size());
        for (qsizetype i = 0; i < messages.size(); ++i)
            o.faults.push_back(
                {"127.0.74." + std::to_string(40 + i), {{"refuse", "1:" + messages[i].toStdString()}}});
        sim::TSimulator sim(o);
        std::string error;
        QVERIFY2(sim.Start(error), error.c_str());
        const QString hostile = QStringLiteral("127.0.74.%1").arg(40 + messages.size() - 1);

        CtlRun r = Ctl({"--ip", hostile, "--pass", "12345678", "getDeviceKey"}, Env());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(Harmless(r.err), qPrintable(r.err));
        QVERIFY2(r.err.contains("refused: " + kHostileShown), qPrintable(r.err));
        r = Ctl({"--ip", hostile, "--pass", "12345678", "--json", "getDeviceKey"}, Env());
        QVERIFY2(Harmless(r.out), qPrintable(r.out));
        QCOMPARE(JsonLines(r.out).value(0)["reply"].toObject()["msg"].toString(), kHostile);

        // The targets file names the first terminal with an escape sequence of its own.
        const QString targets = File("targets.csv");
        QByteArray lines;
        for (qsizetype i = 0; i < messages.size(); ++i)
            lines += QByteArray("127.0.74.") + QByteArray::number(40 + i) + ",12345678" +
                     (i == 0 ? ",门\x1b[2J\n" : "\n");
        WriteAll(targets, lines);
        r = Ctl({"batch", "--targets", targets, "getDeviceKey"}, Env());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(Harmless(r.out + r.err), qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains("(门\\x1b[2J)"), qPrintable(r.out));
        QVERIFY2(r.out.contains("refused: " + kHostileShown), qPrintable(r.out));
        r = Ctl({"--json", "batch", "--targets", targets, "getDeviceKey"}, Env());
        QVERIFY2(Harmless(r.out), qPrintable(r.out));
        const QList<QJsonObject> calls = JsonLines(r.out);
        QCOMPARE(calls.size(), messages.size());
        QStringList refusals;
        for (const QJsonObject& call : calls) refusals << call["reply"].toObject()["msg"].toString();
        QVERIFY2(refusals.contains(kHostile), qPrintable(refusals.join(u'|')));

        // Roster sync: the rows shown, the report kept for a spreadsheet. Every read is refused, so the
        // person is not synced, and the row says so after the terminal's own words.
        const QString roster = File("refused.csv"), report = File("report.csv");
        WriteAll(roster, "personId,name\nP1,甲\n");
        r = Ctl({"roster", "sync", roster, "--targets", targets, "--report", report}, Env());
        QVERIFY2(Harmless(r.out, true) && Harmless(r.err), qPrintable(r.out + r.err));
        const QString notSynced = QStringLiteral("；此人员未同步");
        QCOMPARE(r.outLines().filter(QStringLiteral("\t读取终端人员\tP1\t")).size(), messages.size());
        for (const QString& row : r.outLines()) QVERIFY2(row.count(u'\t') == 5, qPrintable(row));
        QVERIFY2(
            r.out.contains(hostile + ":8090\t读取终端人员\tP1\t\t失败\t" + kHostileShown + notSynced + u'\n'),
            qPrintable(r.out));
        QVERIFY2(r.out.contains("\t失败\t\\t=1+1" + notSynced + "\n"), qPrintable(r.out));
        QVERIFY2(r.out.contains("\t失败\t\\r=1+1" + notSynced + "\n"), qPrintable(r.out));
        const QByteArray written = ReadAll(report);
        for (const QString& cell : {u',' + kFormulaCell.chopped(1) + notSynced + QStringLiteral("\"\r\n"),
                                    ",'+86 设备忙" + notSynced + "\r\n", ",'-1+1" + notSynced + "\r\n",
                                    ",'@SUM(1+1)" + notSynced + "\r\n", ",\"'\t=1+1" + notSynced + "\"\r\n",
                                    ",\"'\r=1+1" + notSynced + "\"\r\n"})
            QVERIFY2(QString::fromUtf8(written).contains(cell), qPrintable(cell + " not in " + written));
        const TCsvTable table = ReadCsv(written);
        QVERIFY(table);
        QStringList errors;
        for (const QStringList& row : Records(table).mid(1)) errors << row.value(5);
        for (const QByteArray& m : messages)
            QVERIFY2(errors.contains(QString::fromUtf8(m) + notSynced), m.constData());

        // A roster whose own values steer a terminal: the problems name them made visible.
        const QString bad = File("bad.csv");
        WriteAll(bad, "personId,name\nP\x1b[2J\xe2\x80\xae,甲\n");
        r = Ctl({"roster", "check", bad}, Env());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(Harmless(r.out + r.err), qPrintable(r.out + r.err));
        QVERIFY2(r.err.contains("P\\x1b[2J\\u202e"), qPrintable(r.err));
        sim.Stop();
    }

    // listen prints each callback as a JSON line: a callback's escape sequence reaches the terminal as JSON
    // escapes, and the line still reads as the value posted.
    void listenLines() {
        QProcess ctl;
        ctl.setProcessEnvironment(Env());
        ctl.start(QStringLiteral(VANTORCTL), {"listen", "--bind", "127.0.74.70", "--port", "0"});
        QVERIFY(ctl.waitForStarted());
        QString started;
        QTRY_VERIFY_WITH_TIMEOUT((started += QString::fromUtf8(ctl.readAllStandardError())).contains("port "),
                                 10000);
        const QString port = QRegularExpression("port (\\d+)").match(started).captured(1);
        QProcess curl;
        curl.start(
            "curl",
            {"-s", "--max-time", "10", "--data",
             "personId=%3DHYPERLINK(1)&time=1505802056324&deviceKey=K%1B%5D0%3Bpwned%07%1B%5B2J%E2%80%AEX",
             "http://127.0.74.70:" + port + "/attendance"});
        QVERIFY(curl.waitForFinished(15000));
        QCOMPARE(curl.exitCode(), 0);
        QString out;
        QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromUtf8(ctl.readAllStandardOutput())).endsWith(u'\n'),
                                 10000);
        ::kill(ctl.processId(), SIGTERM);
        QVERIFY(ctl.waitForFinished(10000));
        QVERIFY2(Harmless(out), qPrintable(out));
        QVERIFY2(out.contains("K\\u001b]0;pwned\\u0007\\u001b[2J\\u202eX"), qPrintable(out));
        const QJsonObject parameters = JsonLines(out).value(0)["parameters"].toObject();
        QCOMPARE(parameters["deviceKey"].toString(), kHostile);
        QCOMPARE(parameters["personId"].toString(), QString("=HYPERLINK(1)"));
    }

    // A roster whose names and numbers a spreadsheet would run, sent to a terminal and exported again: the
    // export carries the marks, and reading it gives the roster's own values.
    void rosterExportReadsBack() {
        sim::TSimOptions o;
        o.address = "127.0.74.60";
        sim::TSimulator sim(o);
        std::string error;
        QVERIFY2(sim.Start(error), error.c_str());
        const QString roster = File("formulas.csv"), folder = File("exported");
        WriteAll(roster, QByteArray("personId,name,idcardNum\n") + "P1," + kFormulaCell.toUtf8() +
                             ",+8613800138000\n-2,@人,-1\nP3,'引号',\n");
        CtlRun r = Ctl({"roster", "sync", roster, "--ip", "127.0.74.60", "--pass", "12345678"}, Env());
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        r = Ctl({"roster", "export", folder, "--ip", "127.0.74.60", "--pass", "12345678"}, Env());
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));

        const QString written = QString::fromUtf8(ReadAll(folder + "/roster.csv"));
        for (const QString& row : {"P1," + kFormulaCell + ",'+8613800138000,",
                                   QStringLiteral("'-2,'@人,'-1,"), QStringLiteral("P3,'引号',,")})
            QVERIFY2(written.contains(row), qPrintable(row + " not in " + written));
        const TRoster read = ReadRoster(folder + "/roster.csv", folder);
        QVERIFY2(read.fileError.isEmpty(), qPrintable(read.fileError));
        QStringList persons;
        for (const TRosterPerson& p : read.persons)
            persons << p.personId + u'|' + p.name + u'|' + p.idcardNum;
        persons.sort();
        QCOMPARE(persons, (QStringList{"-2|@人|-1", "P1|" + kFormula + "|+8613800138000", "P3|'引号'|"}));
        sim.Stop();
    }
};

QTEST_GUILESS_MAIN(HostileTextTest)
#include "test_hostile_text.moc"
