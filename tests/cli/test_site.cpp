// vantorctl and the site store: site add, list, remove, import and export; events; listen --site storing
// every callback while another writer writes the same file; --targets @TAG with passwords from a real
// keyring (this test runs inside tests/support/with-keyring).
#include <signal.h>

#include <QtTest>
#include <thread>

#include "Ctl.h"
#include "core/Csv.h"
#include "simulator/Simulator.h"
#include "site/EventWriter.h"
#include "site/Keyring.h"
#include "site/SiteStore.h"

using namespace testsupport;
using namespace vantor;

namespace {

const QString kListen = "127.0.0.202";
const std::string kFirstTerminal = "127.0.0.205";  // three simulated terminals: .205 to .207

// A null pass, the default, leaves VANTOR_PASS out of the child's environment altogether; an empty
// but non-null string would still set it.
QProcessEnvironment Env(const QString& pass = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed first, so that a value in the environment of whoever runs the tests cannot stand in
    // for a missing keyring password and hide it.
    env.remove("VANTOR_PASS");
    if (!pass.isNull()) env.insert("VANTOR_PASS", pass);
    return env;
}

// One object per stdout line. A line that is not a JSON object becomes an empty object and is
// still counted, so a size check counts lines and the field checks after it catch bad content.
QList<QJsonObject> JsonLines(const CtlRun& run) {
    QList<QJsonObject> out;
    for (const QString& line : run.outLines()) out << QJsonDocument::fromJson(line.toUtf8()).object();
    return out;
}

// Builds an event as if a callback had been received at ms (milliseconds since the epoch). The
// peer and the `time` parameter are fixed, so events differ by receipt time, path, key and person
// alone.
TSiteEvent Callback(std::int64_t ms, const std::string& path, const std::string& key,
                    const std::string& person) {
    return SiteEventFrom(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)),
                         "127.0.0.203:5000", path, {{"deviceKey", key}, {"personId", person}, {"time", "1"}});
}

}  // namespace

// Tests of the vantorctl program run as a separate process, with TSiteStore, TEventWriter and
// TKeyring used directly to prepare data or to check what the program left behind. Each test works
// on store files of its own, so no test needs the rows of another. The keyring is shared by the
// whole run, which is why the tests that keep passwords use different terminal names: 门 A to 门 D
// in one, 门 E to 门 G in the other.
class SiteCliTest : public QObject {
    Q_OBJECT
private:
    // One folder for the whole class, deleted with it. File names must stay distinct between
    // tests, or one would open the store another left.
    QTemporaryDir dir_;
    QString File(const QString& name) const { return dir_.filePath(name); }

private slots:
    // A failure here makes Qt Test skip all the test functions, so a run without a session bus
    // ends with this one message instead of a string of keyring errors.
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("no session bus: run this test through tests/support/with-keyring");
    }

    void terminals() {
        const QString site = File("terminals.sqlite");
        // The address is given with :8090 but printed without it: that port is the default and is
        // dropped, while the 9000 of the next terminal is kept. --site is taken before the command
        // here and after it there.
        CtlRun r = Ctl(
            {"--site", site, "site", "add", "大门", "10.0.0.1:8090", "--tag", "lobby", "--location", "一楼"},
            Env());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QString("大门 10.0.0.1\n"));
        r = Ctl({"site", "add", "后门", "[FE80::2]:9000", "--site", site}, Env());
        QCOMPARE(r.exitCode, 0);

        // Refusals name the file and what was refused; values the store does not take are usage errors.
        r = Ctl({"--site", site, "site", "add", "x", "10.0.0.1"}, Env());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(
            r.err.startsWith("vantorctl: " + site + ": 无法登记终端“x”：地址 10.0.0.1 已是终端“大门”的地址"),
            qPrintable(r.err));
        r = Ctl({"--site", site, "site", "add", "x", "gate.local"}, Env());
        QCOMPARE(r.exitCode, 64);
        QVERIFY2(r.err.contains("不接受主机名"), qPrintable(r.err));
        // --ip names a terminal to talk to, which has no meaning beside a command on the store, so
        // the combination is a usage error.
        r = Ctl({"--site", site, "--ip", "10.0.0.1", "site", "list"}, Env());
        QCOMPARE(r.exitCode, 64);

        r = Ctl({"--site", site, "site", "list"}, Env());
        QCOMPARE(r.exitCode, 0);
        QStringList rows = r.outLines();
        QCOMPARE(rows.size(), 3);
        QVERIFY(rows[0].startsWith("NAME"));
        // 大门 was added first but stands in the last row, so the list does not follow the order of
        // adding; the export below has the same order. The state is 离线 in the table and "offline"
        // in the JSON.
        QVERIFY2(rows[2].startsWith("大门") && rows[2].contains("10.0.0.1") && rows[2].contains("离线") &&
                     rows[2].contains("lobby"),
                 qPrintable(rows[2]));
        r = Ctl({"--site", site, "site", "list", "--json", "--tag", "lobby"}, Env());
        QCOMPARE(r.exitCode, 0);
        const QList<QJsonObject> listed = JsonLines(r);
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed[0]["name"].toString(), QString("大门"));
        QCOMPARE(listed[0]["state"].toString(), QString("offline"));
        // Nothing has been heard from this terminal, and JSON says so with null rather than with
        // an empty string or a zero time.
        QVERIFY(listed[0]["lastSeen"].isNull());

        const QString csv = File("export.csv");
        QCOMPARE(Ctl({"--site", site, "site", "export", csv}, Env()).exitCode, 0);
        QFile exported(csv);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        // Compared byte by byte: the UTF-8 mark, CRLF line ends, the IPv6 address in lower case
        // with its brackets and port, and two empty fields for the terminal that has no location
        // or tag.
        QCOMPARE(exported.readAll(),
                 QByteArray("\xEF\xBB\xBF") +
                     "name,address,location,tag\r\n后门,[fe80::2]:9000,,\r\n大门,10.0.0.1,一楼,lobby\r\n");

        r = Ctl({"--site", site, "site", "remove", "大门"}, Env());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(Ctl({"--site", site, "site", "remove", "大门"}, Env()).exitCode, 1);

        // An import goes in whole or not at all.
        const QString other = File("imported.sqlite");
        // The exported file is read back as it is, mark included, and the number of terminals
        // taken in is printed.
        QCOMPARE(Ctl({"--site", other, "site", "import", csv}, Env()).out, QString("2\n"));
        QFile bad(File("bad.csv"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("name,address\r\n新,10.0.0.9\r\n后门,10.0.0.10\r\n");
        bad.close();
        r = Ctl({"--site", other, "site", "import", bad.fileName()}, Env());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("bad.csv: 第 3 行：已有名为“后门”的终端"), qPrintable(r.err));
        QCOMPARE(JsonLines(Ctl({"--site", other, "site", "list", "--json"}, Env())).size(), 2);
    }

    void events() {
        const QString site = File("events.sqlite");
        // Ages are counted back from the present, because --since 1d is measured from the moment
        // vantorctl runs; fixed dates would soon fall outside it.
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch(), hour = 3'600'000;
        {
            // The block destroys this store object before vantorctl opens the same file.
            TSiteStore store(site);
            QVERIFY(store.Open());
            TSiteTerminal gate;
            gate.name = "大门";
            gate.address = "10.0.0.1";
            gate.tag = "lobby";
            gate.deviceKey = "KEY-A";
            QVERIFY(store.AddTerminal(gate));
            // The loop gives recognitions 1 to 5 hours old, and i % 2 makes their persons p1, p0,
            // p1, p0, p1. The four events after it each differ in kind, age or device key, so that
            // a filter which is ignored changes a count below.
            QList<TSiteEvent> events;
            for (int i = 1; i <= 5; ++i)
                events << Callback(now - i * hour, "/attendance", "KEY-A", "p" + std::to_string(i % 2));
            events << Callback(now - 30 * 60'000, "/heartbeat", "KEY-A", "")
                   << Callback(now - 72 * hour, "/attendance", "KEY-A", "p1")
                   << Callback(now - hour, "/attendance", "KEY-B", "p1")
                   << Callback(now - 2 * hour, "/imgreg", "KEY-B", "p2");
            QVERIFY(store.AddEvents(events));
        }

        // The terminal's name stands for its device key KEY-A. Of its seven events, --kind drops
        // the heartbeat and --since the one 72 hours old, which leaves the five from the loop.
        CtlRun r =
            Ctl({"--site", site, "events", "--device", "大门", "--kind", "recognition", "--since", "1d"});
        QCOMPARE(r.exitCode, 0);
        QList<QJsonObject> lines = JsonLines(r);
        QCOMPARE(lines.size(), 5);
        // Starts at the largest value so that the first event passes; after that each time must be
        // strictly earlier than the one before, newest first.
        qint64 previous = std::numeric_limits<qint64>::max();
        for (const QJsonObject& o : lines) {
            QCOMPARE(o["path"].toString(), QString("/attendance"));
            QCOMPARE(o["deviceKey"].toString(), QString("KEY-A"));
            QCOMPARE(o["parameters"].toObject()["deviceKey"].toString(), QString("KEY-A"));
            const qint64 t =
                QDateTime::fromString(o["time"].toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
            QVERIFY(t < previous);
            previous = t;
        }

        // Pages: each run names the next one's --before.
        QSet<qint64> ids;
        // Six events match, so pages of two need at least three runs. The limit of ten runs ends
        // the loop even if the position named by a page did not move on.
        QStringList args{"--site", site, "events", "--device", "@lobby", "--since", "1d", "--limit", "2"};
        for (int page = 0; page < 10; ++page) {
            r = Ctl(args);
            QCOMPARE(r.exitCode, 0);
            for (const QJsonObject& o : JsonLines(r)) ids.insert(o["id"].toInteger());
            // The position is two numbers joined by a colon. Without a match captured(1) is empty,
            // which marks the last page.
            const QString next = QRegularExpression("--before (\\d+:\\d+)").match(r.err).captured(1);
            if (next.isEmpty()) break;
            args = QStringList{"--site", site,      "events", "--device", "@lobby", "--since",
                               "1d",     "--limit", "2",      "--before", next};
        }
        // The set shows that no event was skipped between pages. KEY-B's two events stay out,
        // since no terminal tagged lobby has that key.
        QCOMPARE(ids.size(), 6);  // five recognitions and the heartbeat of the last day

        r = Ctl({"--site", site, "events", "--person", "p1", "--csv", "--until", "now"});
        QCOMPARE(r.exitCode, 0);
        const TCsvTable table = ParseCsv(r.out);
        QVERIFY(table);
        QCOMPARE(table.records.size(),
                 1 + 5);  // the header; p1 at 1, 3 and 5 hours ago, the old one, KEY-B's
        QCOMPARE(table.records[0].fields,
                 (QStringList{"time", "peer", "path", "deviceKey", "personId", "address", "parameters"}));
        // Record 0 is the header. Field 4 is personId, as the column list just checked says.
        for (qsizetype i = 1; i < table.records.size(); ++i)
            QCOMPARE(table.records[i].fields[4], QString("p1"));

        // KEY-B belongs to no registered terminal, so --device also takes a bare device key. The
        // next query gives an address instead; all the events share it, and --kind is what narrows
        // them to one.
        QCOMPARE(JsonLines(Ctl({"--site", site, "events", "--device", "KEY-B"})).size(), 2);
        QCOMPARE(
            JsonLines(Ctl({"--site", site, "events", "--device", "127.0.0.203", "--kind", "imgreg"})).size(),
            1);

        // An unknown kind, a time that cannot be read, a position lacking its second number and a
        // tag no terminal carries: all are usage errors, not empty results.
        for (const QStringList& bad : {QStringList{"--kind", "door"}, QStringList{"--since", "yesterday"},
                                       QStringList{"--before", "12"}, QStringList{"--device", "@nobody"}}) {
            r = Ctl(QStringList{"--site", site, "events"} + bad);
            QVERIFY2(r.exitCode == 64, qPrintable(bad.join(' ') + ": " + r.err));
        }
    }

    // Two processes write the file at once: vantorctl listen --site and a writer here. Nothing is lost.
    void listenStoresBesideAnotherWriter() {
        const QString site = File("listen.sqlite");
        QProcess ctl;
        ctl.setProcessEnvironment(Env());
        // Port 0 lets the system choose a free port; the number is then read from what the program
        // prints on stderr.
        ctl.start(QStringLiteral(VANTORCTL), {"listen", "--bind", kListen, "--port", "0", "--site", site});
        QVERIFY(ctl.waitForStarted());
        QString err;
        // The condition runs again at each poll. Reading stderr empties it, so the text is
        // gathered in err; a fresh read each time could miss a message that arrived in two pieces.
        QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(ctl.readAllStandardError())).contains("port "),
                                 10000);
        QVERIFY2(err.contains("storing callbacks"), qPrintable(err));
        const QString port = QRegularExpression("port (\\d+)").match(err).captured(1);

        constexpr int kCallbacks = 300;
        // From the address the callbacks name, as a terminal there would post them.
        QStringList urls{"-s", "--max-time", "60", "--interface", "127.0.0.203"};
        // The number i goes into personCount, so the 300 URLs all differ. One curl process fetches
        // them all, and being a separate process it keeps calling while the loop below writes.
        for (int i = 0; i < kCallbacks; ++i)
            urls << QString(
                        "http://%1:%2/"
                        "heartbeat?deviceKey=SN-L&time=1505802056324&ip=127.0.0.203&personCount=%3&faceCount="
                        "1")
                        .arg(kListen, port)
                        .arg(i);
        QProcess curl;
        curl.start("curl", urls);
        QVERIFY(curl.waitForStarted());

        // Small batches make this writer go to the file often, which gives the two processes many
        // chances to meet there.
        TEventWriter::TOptions small;
        small.maxBatch = 10;
        TEventWriter writer(site, small);
        QVERIFY(writer.Start());
        // Post's result is added up, so this counts the events the writer accepted, to be compared
        // with what it wrote and with what the store holds.
        std::uint64_t posted = 0;
        // Written while curl's callbacks arrive, batch by batch.
        while (curl.state() != QProcess::NotRunning) {
            for (int i = 0; i < 10; ++i)
                posted += writer.Post(
                    Callback(QDateTime::currentMSecsSinceEpoch(), "/attendance", "SN-W", std::to_string(i)));
            QVERIFY(writer.Flush(std::chrono::seconds(60)));
            // There is no event loop running here, so QProcess learns that curl has ended only
            // through a call like this one. Without it state() would stay Running and the loop
            // would not end.
            curl.waitForFinished(0);
        }
        QCOMPARE(curl.exitCode(), 0);
        writer.Stop();
        QCOMPARE(writer.Stats().dropped, 0u);
        QCOMPARE(writer.Stats().written, posted);
        // At least one full batch must have been written, or the test would have had no second
        // writer.
        QVERIFY(posted >= 10);
        qInfo() << "events written here while vantorctl stored its callbacks:" << posted;

        ::kill(ctl.processId(), SIGTERM);
        // SIGTERM is a normal way to end listening: the program still reports its total and exits
        // 0.
        QVERIFY(ctl.waitForFinished(30000));
        QCOMPARE(ctl.exitCode(), 0);
        err += QString::fromUtf8(ctl.readAllStandardError());
        QVERIFY2(err.contains(QString("vantorctl: %1 callbacks stored\n").arg(kCallbacks)), qPrintable(err));
        QCOMPARE(ctl.readAllStandardOutput().count('\n'), kCallbacks);  // and still one line each

        TSiteStore store(site);
        QVERIFY(store.Open());
        TEventQuery fromListen;
        fromListen.deviceKeys = {"SN-L"};
        // Well above kCallbacks, so that all the events come back on one page and its size can be
        // compared directly.
        fromListen.limit = 100000;
        TEventPage page;
        QVERIFY(store.SearchEvents(fromListen, page));
        QCOMPARE(page.events.size(), kCallbacks);
        TEventQuery fromWriter;
        fromWriter.deviceKeys = {"SN-W"};
        fromWriter.limit = 100000;
        // The same page object is used again; the count fits only if the search replaces the
        // earlier events instead of adding to them.
        QVERIFY(store.SearchEvents(fromWriter, page));
        QCOMPARE(quint64(page.events.size()), posted);

        // The terminal that called in is listed, not yet registered.
        const QList<QJsonObject> listed = JsonLines(Ctl({"--site", site, "site", "list", "--json"}, Env()));
        QCOMPARE(listed.size(), 2);
        QStringList keys;
        for (const QJsonObject& t : listed) {
            QCOMPARE(t["state"].toString(), QString("unregistered"));
            QVERIFY(t["name"].isNull());
            QCOMPARE(t["address"].toString(), QString("127.0.0.203"));
            keys << t["deviceKey"].toString();
        }
        keys.sort();
        QCOMPARE(keys, (QStringList{"SN-L", "SN-W"}));

        // One of them removed by its device key; a key nobody has is refused.
        QCOMPARE(Ctl({"--site", site, "site", "remove", "SN-W"}, Env()).exitCode, 0);
        const QList<QJsonObject> left = JsonLines(Ctl({"--site", site, "site", "list", "--json"}, Env()));
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first()["deviceKey"].toString(), QString("SN-L"));
        QCOMPARE(Ctl({"--site", site, "site", "remove", "SN-NONE"}, Env()).exitCode, 1);
    }

    // A store it cannot open does not stop it from answering: it says which file and why, and goes on.
    void listenSaysWhyAStoreCannotBeOpened() {
        QFile text(File("not-a-store.sqlite"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        // The file needs content that is not a database. SQLite accepts an empty file as a new
        // one, and then there would be nothing to report.
        text.write(QByteArray(4096, 'x'));
        text.close();
        QProcess ctl;
        ctl.setProcessEnvironment(Env());
        ctl.start(QStringLiteral(VANTORCTL),
                  {"listen", "--bind", kListen, "--port", "0", "--site", text.fileName()});
        QVERIFY(ctl.waitForStarted());
        QString err;
        const QString why = text.fileName() + ": 无法打开站点数据库：file is not a database";
        QTRY_VERIFY2_WITH_TIMEOUT((err += QString::fromUtf8(ctl.readAllStandardError())).contains(why),
                                  qPrintable(err), 10000);
        QCOMPARE(ctl.state(), QProcess::Running);
        ::kill(ctl.processId(), SIGTERM);
        QVERIFY(ctl.waitForFinished(30000));
        QCOMPARE(ctl.exitCode(), 0);
    }

    // A terminal edited: renamed, its kept password goes along; a new password replaces it (typed, or
    // --pass); a name taken or unknown is refused and nothing moves.
    void editRenamesAndKeepsThePassword() {
        const QString site = File("edit.sqlite");
        // The password in VANTOR_PASS when a terminal is added is kept in the keyring under the
        // terminal's name.
        QCOMPARE(Ctl({"--site", site, "site", "add", "门 E", "127.0.0.231", "--tag", "old"}, Env("first"))
                     .exitCode,
                 0);
        QCOMPARE(Ctl({"--site", site, "site", "add", "门 G", "127.0.0.232"}, Env("other")).exitCode, 0);
        // Env() passes no password, so the one found under the new name afterwards can only have
        // come from the old keyring entry.
        CtlRun r = Ctl({"--site", site, "site", "edit", "门 E", "--name", "门 F", "--tag", "new"}, Env());
        QCOMPARE(r.exitCode, 0);
        TKeyring keyring;
        QCOMPARE(keyring.Read("门 F").password, QString("first"));
        QCOMPARE(keyring.Read("门 E").fault, TKeyringResult::TFault::NotFound);
        QStringList listed;
        for (const QJsonObject& t : JsonLines(Ctl({"--site", site, "site", "list", "--json"}, Env())))
            listed << t["name"].toString() + " " + t["address"].toString() + " " + t["tag"].toString();
        // The rename and the new tag left the address alone. 门 G has no tag, hence the space at
        // the end of its text.
        QCOMPARE(listed, (QStringList{"门 F 127.0.0.231 new", "门 G 127.0.0.232 "}));

        QProcess prompt;
        prompt.setProcessEnvironment(Env());
        prompt.start(QStringLiteral(VANTORCTL),
                     {"--site", site, "site", "edit", "门 F", "--password-prompt"});
        prompt.write("typed again\n");
        // Closing stdin once the line is written gives the prompt an end of input, so a further
        // read cannot wait forever.
        prompt.closeWriteChannel();
        QVERIFY(prompt.waitForFinished(60000));
        QCOMPARE(prompt.exitCode(), 0);
        QCOMPARE(keyring.Read("门 F").password, QString("typed again"));
        QCOMPARE(Ctl({"--site", site, "site", "edit", "门 F", "--pass", "given"}, Env()).exitCode, 0);
        QCOMPARE(keyring.Read("门 F").password, QString("given"));

        // 门 G is taken, so the store refuses the rename. Had the password been moved before that
        // refusal, 门 G's own would have been overwritten; both are read back to rule this out.
        r = Ctl({"--site", site, "site", "edit", "门 F", "--name", "门 G"}, Env());
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(keyring.Read("门 F").password, QString("given"));
        QCOMPARE(keyring.Read("门 G").password, QString("other"));
        QCOMPARE(Ctl({"--site", site, "site", "edit", "nobody", "--name", "x"}, Env()).exitCode, 1);
    }

    // The site's terminals as targets, each with its password from the keyring.
    void targetsFromTheSite() {
        vantor::sim::TSimOptions options;
        options.address = kFirstTerminal;
        options.count = 3;
        options.heartbeatEverySeconds = 0;
        vantor::sim::TSimulator sim(options);
        std::string error;
        QVERIFY2(sim.Start(error), error.c_str());
        const QString site = File("targets.sqlite");
        const QString a = QString::fromStdString(sim.Terminal(0).Address());
        const QString b = QString::fromStdString(sim.Terminal(1).Address());
        const QString c = QString::fromStdString(sim.Terminal(2).Address());
        QCOMPARE(
            Ctl({"--site", site, "site", "add", "门 A", a, "--tag", "lobby"}, Env(options.password.c_str()))
                .exitCode,
            0);
        // The wrong password is accepted although the terminal is running: adding does not try it
        // out, and the refusal comes with the first command.
        QCOMPARE(Ctl({"--site", site, "site", "add", "门 B", b, "--tag", "lobby"}, Env("wrong")).exitCode, 0);
        QCOMPARE(Ctl({"--site", site, "site", "add", "门 C", c}, Env()).exitCode, 0);  // no password kept

        // Typed at the prompt: kept in the keyring.
        QProcess prompt;
        prompt.setProcessEnvironment(Env());
        prompt.start(QStringLiteral(VANTORCTL),
                     {"--site", site, "site", "add", "门 D", "127.0.0.219", "--password-prompt"});
        prompt.write("typed secret\n");
        prompt.closeWriteChannel();
        QVERIFY(prompt.waitForFinished(60000));
        QCOMPARE(prompt.exitCode(), 0);
        TKeyring keyring;
        QCOMPARE(keyring.Read("门 D").password, QString("typed secret"));
        QCOMPARE(keyring.Read("门 B").password, QString("wrong"));
        QCOMPARE(keyring.Read("门 C").fault, TKeyringResult::TFault::NotFound);

        // Neither --pass nor VANTOR_PASS is given, so the right and the wrong password used here
        // both come from the keyring.
        CtlRun r = Ctl({"--site", site, "getDeviceKey", "--targets", "@lobby"}, Env());
        QCOMPARE(r.exitCode, 1);  // 门 B's kept password is wrong
        QStringList rows = r.outLines();
        QCOMPARE(rows.size(), 3);
        QVERIFY2(rows[1].contains("(门 A)") && rows[1].contains(" ok"), qPrintable(rows[1]));
        QVERIFY2(rows[2].contains("(门 B)") && rows[2].contains("refused"), qPrintable(rows[2]));

        // Each terminal's last command and its outcome are kept for the site's list.
        QStringList last;
        // left(21) keeps exactly "getDeviceKey: refused" (12 + 2 + 7 characters) and cuts off any
        // reason after it; "getDeviceKey: ok" is shorter and is compared whole.
        for (const QJsonObject& t :
             JsonLines(Ctl({"--site", site, "site", "list", "--json", "--tag", "lobby"}, Env())))
            last << t["name"].toString() + ": " + t["lastOutcome"].toString().left(21);
        QCOMPARE(last, (QStringList{"门 A: getDeviceKey: ok", "门 B: getDeviceKey: refused"}));

        // --pass gives every one the same; VANTOR_PASS stands in where the keyring has none.
        QCOMPARE(Ctl({"--site", site, "--pass", options.password.c_str(), "batch", "--targets", "@lobby",
                      "getDeviceKey"},
                     Env())
                     .exitCode,
                 0);
        // With --strict, one terminal without a password ends the run as a usage error, and the
        // message names the terminal.
        r = Ctl({"--site", site, "batch", "--targets", "@all", "--strict", "getDeviceKey"}, Env());
        QCOMPARE(r.exitCode, 64);
        QVERIFY2(r.err.contains("@all: 门 C: 密钥环里没有终端“门 C”的密码"), qPrintable(r.err));
        // VANTOR_PASS now holds the right password and 门 C succeeds with it. 门 B still fails,
        // because its wrong entry in the keyring comes before the variable.
        r = Ctl({"--site", site, "--json", "batch", "--targets", "@all", "getDeviceKey"},
                Env(options.password.c_str()));
        // 门 B is refused, which alone gave exit 1 above; with an unreachable terminal in the same
        // run the exit code is 2.
        QCOMPARE(r.exitCode, 2);  // 门 D cannot be reached
        QStringList outcomes;
        for (const QJsonObject& o : JsonLines(r))
            outcomes << o["name"].toString() + "=" + (o["ok"].toBool() ? "ok" : "no");
        // Sorted so that the comparison does not depend on the order in which the terminals
        // finish.
        outcomes.sort();
        QCOMPARE(outcomes, (QStringList{"门 A=ok", "门 B=no", "门 C=ok", "门 D=no"}));  // D: nobody at .219

        QCOMPARE(Ctl({"--site", site, "getDeviceKey", "--targets", "@nobody"}, Env()).exitCode, 64);
        // --ip and --targets both choose terminals, so giving the two together is a usage error.
        QCOMPARE(Ctl({"--site", site, "--ip", a, "getDeviceKey", "--targets", "@lobby"}, Env()).exitCode, 64);

        // Removing a terminal removes its password.
        QCOMPARE(Ctl({"--site", site, "site", "remove", "门 A"}, Env()).exitCode, 0);
        QCOMPARE(keyring.Read("门 A").fault, TKeyringResult::TFault::NotFound);
        sim.Stop();
    }
};

// Runs the tests under QCoreApplication, which QProcess and the polling macros can work with and
// which needs no display.
QTEST_GUILESS_MAIN(SiteCliTest)
#include "test_site.moc"
