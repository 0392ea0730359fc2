// The site store against real SQLite files in a temporary folder: terminals, callbacks as events, searches,
// retention, sent photos, the schema's migrations and the files it must refuse.
#include <QCryptographicHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "site/SiteSchema.h"
#include "site/SiteStore.h"
#include "site/SqlDialect.h"

using namespace vantor;

// A store call that must succeed, its refusal shown when it does not.
#define SITE_OK(call)                                      \
    do {                                                   \
        const TSiteResult result_ = (call);                \
        QVERIFY2(bool(result_), qPrintable(result_.text)); \
    } while (false)

namespace {

using TParams = std::vector<std::pair<std::string, std::string>>;

constexpr std::int64_t kT0 = 1'700'000'000'000;  // some day in 2023, in ms
constexpr std::int64_t kHour = 3'600'000;

TSiteEvent Callback(std::int64_t ms, const std::string& path, const TParams& params,
                    const std::string& peer = "127.0.0.200:50000") {
    return SiteEventFrom(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)), peer, path,
                         params);
}

// A heartbeat from `from` (the connection's host) that says its address is `ip`.
TSiteEvent Heartbeat(std::int64_t ms, const std::string& key, const std::string& ip, int persons = 1,
                     int faces = 2, std::string from = {}) {
    // Without `from` the heartbeat is an honest one, sent from the very address it names. The
    // forged ones pass a different host.
    if (from.empty()) from = ip;
    // An IPv6 host gets brackets before the port is added, because its own colons would make
    // "::1:50000" ambiguous.
    return Callback(ms, "/heartbeat",
                    {{"deviceKey", key},
                     {"ip", ip},
                     {"personCount", std::to_string(persons)},
                     {"faceCount", std::to_string(faces)},
                     {"time", "1"}},
                    (from.find(':') != std::string::npos ? "[" + from + "]" : from) + ":50000");
}

// Carries no `ip`, so the event's address comes from the peer alone.
TSiteEvent Recognition(std::int64_t ms, const std::string& key, const std::string& person) {
    return Callback(ms, "/attendance", {{"deviceKey", key}, {"personId", person}, {"time", "1"}});
}

TSiteTerminal Terminal(const QString& name, const QString& address, const QString& tag = {}) {
    TSiteTerminal t;
    t.name = name;
    t.address = address;
    t.tag = tag;
    return t;
}

// An unreadable file gives an empty array, the same as an empty file; refusesWithoutTouching
// checks for that before it compares.
QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs statements on a file of our own making, outside the store.
void RawSql(const QString& path, const QStringList& statements) {
    const QString name = QStringLiteral("raw");
    {
        // The inner block ends the queries and the handle before removeDatabase, which needs the
        // connection to be out of use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        for (const QString& sql : statements) {
            QSqlQuery q(db);
            QVERIFY2(q.exec(sql), qPrintable(sql + ": " + q.lastError().text()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Takes the query by copy because it raises the limit, so that a whole result fits on one page. A
// failed search gives -1, which no expected count matches.
qint64 Count(TSiteStore& store, TEventQuery query = {}) {
    query.limit = 100000;
    TEventPage page;
    const TSiteResult r = store.SearchEvents(query, page);
    return r ? page.events.size() : -1;
}

}  // namespace

// The slots don't depend on each other: each makes a database of its own in the shared temporary
// folder, and the slots with data rows put the row's tag or kind into the file name.
class TestStore : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    QString File(const QString& name) const { return dir_.filePath(name); }

private slots:
    void opensAndMakesItsFolder();
    void addresses_data();
    void addresses();
    void terminalsRoundTrip();
    void terminalRefusals_data();
    void terminalRefusals();
    void callbacksKeepTerminalsUpToDate();
    void forgedCallbacksMoveNothing();
    void onlineState_data();
    void onlineState();
    void hostileParametersKeptExactly();
    void searchPagesNewestFirst();
    void searchUsesAnIndex();
    void recognitionsPerHour();
    void retentionDeletesInBatches();
    void sentPhotos();
    void migratesVersion1();
    void refusesWithoutTouching_data();
    void refusesWithoutTouching();
    void importsCsv_data();
    void importsCsv();
    void exportReadsBack();
};

void TestStore::opensAndMakesItsFolder() {
    // Neither "a" nor "b" exists yet, and SQLite doesn't create folders, so Open has to make both.
    const QString path = File("a/b/site.sqlite");
    TSiteStore store(path);
    QVERIFY(!store.IsOpen());
    const TSiteResult r = store.Open();
    QVERIFY2(r, qPrintable(r.text));
    QVERIFY(store.IsOpen());
    // FoundVersion tells what was in the file before Open changed it: 0 for a new file, the
    // current version when it is opened again below.
    QCOMPARE(store.FoundVersion(), 0);
    QVERIFY(QFile::exists(path));
    TSiteStore again(path);
    QVERIFY(again.Open());
    QCOMPARE(again.FoundVersion(), TSiteStore::kSchemaVersion);
    QVERIFY(TSiteStore::DefaultPath().endsWith("/org.faceopen.console/site.sqlite"));
}

void TestStore::addresses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical");  // empty: refused
    QTest::newRow("IPv4") << "10.0.0.1"
                          << "10.0.0.1";
    QTest::newRow("IPv4 with port") << "10.0.0.1:8091"
                                    << "10.0.0.1:8091";
    // 8090 is what an address without a port means. Dropping it gives both spellings one canonical
    // text, so that the check for an address already taken can compare texts.
    QTest::newRow("the terminal's own port left out") << " 10.0.0.1:8090 "
                                                      << "10.0.0.1";
    QTest::newRow("IPv6 compressed, lower case") << "FE80:0:0:0:0:0:0:2"
                                                 << "fe80::2";
    // Brackets stay only where a port follows them; the next row loses its brackets.
    QTest::newRow("IPv6 with port") << "[fe80::2]:9000"
                                    << "[fe80::2]:9000";
    QTest::newRow("IPv6 in brackets, no port") << "[::1]"
                                               << "::1";
    QTest::newRow("host name") << "terminal.local"
                               << "";
    QTest::newRow("host name with port") << "gate:8090"
                                         << "";
    QTest::newRow("leading zero") << "10.0.0.01"
                                  << "";
    QTest::newRow("short IPv4") << "10.1"
                                << "";
    QTest::newRow("port zero") << "10.0.0.1:0"
                               << "";
    // 65535 is the highest port, so this is the first value past the range; "port zero" is the one
    // just below it.
    QTest::newRow("port too large") << "10.0.0.1:65536"
                                    << "";
    QTest::newRow("empty port") << "10.0.0.1:"
                                << "";
    QTest::newRow("IPv6 zone") << "fe80::2%eth0"
                               << "";
    QTest::newRow("URL") << "http://10.0.0.1/"
                         << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestStore::addresses() {
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    QString got, problem;
    QCOMPARE(SiteAddress(text, got, problem), !canonical.isEmpty());
    // A refusal has to say why; what it leaves in `got` is not looked at.
    if (canonical.isEmpty()) {
        QVERIFY(!problem.isEmpty());
        return;
    }
    QCOMPARE(got, canonical);
}

void TestStore::terminalsRoundTrip() {
    TSiteStore store(File("terminals.sqlite"));
    QVERIFY(store.Open());
    TSiteTerminal gate = Terminal("大门", "10.0.0.1:8091", "east");
    gate.location = "一楼";
    SITE_OK(store.AddTerminal(gate));
    // Stored in its canonical form, without brackets, which is how the lookup by "FE80::2" below
    // finds it.
    SITE_OK(store.AddTerminal(Terminal("后门", "[fe80::2]", "east")));
    SITE_OK(store.AddTerminal(Terminal("车库", "10.0.0.3")));

    std::optional<TSiteTerminal> found;
    SITE_OK(store.FindByName("大门", found));
    QVERIFY(found);
    QCOMPARE(found->address, "10.0.0.1:8091");
    QCOMPARE(found->location, "一楼");
    QCOMPARE(found->tag, "east");
    QVERIFY(found->registered);
    // 30 seconds is the interval of a terminal added without one. The counts stay unset until a
    // heartbeat brings them, so "not known" differs from zero.
    QCOMPARE(found->heartbeatIntervalS, 30);
    QVERIFY(!found->personCount);
    SITE_OK(store.FindByAddress("FE80::2", found));
    QVERIFY(found);
    QCOMPARE(found->name, "后门");
    // Finding nothing is no fault: the call succeeds and empties `found`, which still held the
    // previous terminal. RemoveTerminal below differs and answers NotFound.
    SITE_OK(store.FindByName("nobody", found));
    QVERIFY(!found);

    QList<TSiteTerminal> east;
    SITE_OK(store.Terminals(east, "east"));
    QCOMPARE(east.size(), 2);

    TSiteTerminal moved = Terminal("车库 2", "10.0.0.4", "west");
    moved.heartbeatIntervalS = 10;
    // The first argument is the name the terminal has now; the new one comes inside `moved`. From
    // here on only "车库 2" finds it.
    SITE_OK(store.UpdateTerminal("车库", moved));
    SITE_OK(store.FindByAddress("10.0.0.4", found));
    QCOMPARE(found->name, "车库 2");
    QCOMPARE(found->heartbeatIntervalS, 10);
    SITE_OK(store.RecordOutcome("车库 2", "openDoor: ok", kT0));
    // Set after the outcome was recorded; the checks below need both, so neither call may
    // overwrite what the other stored.
    SITE_OK(store.SetHeartbeatInterval("车库 2", 60));
    SITE_OK(store.FindByName("车库 2", found));
    QCOMPARE(found->lastOutcome, "openDoor: ok");
    QCOMPARE(found->lastOutcomeMs, kT0);
    QCOMPARE(found->heartbeatIntervalS, 60);

    SITE_OK(store.RemoveTerminal("车库 2"));
    // The second removal finds no row and says so instead of passing as done.
    QCOMPARE(store.RemoveTerminal("车库 2").fault, TSiteFault::NotFound);
    QList<TSiteTerminal> all;
    SITE_OK(store.Terminals(all));
    QCOMPARE(all.size(), 2);
}

void TestStore::terminalRefusals_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("says");
    const int conflict = int(TSiteFault::Conflict), invalid = int(TSiteFault::Invalid);
    QTest::newRow("name taken") << "大门"
                                << "10.0.0.9" << conflict << "已有名为“大门”的终端";
    QTest::newRow("address taken, spelt otherwise") << "x"
                                                    << "10.0.0.1:8090" << conflict << "已是终端“大门”的地址";
    QTest::newRow("empty name") << "  "
                                << "10.0.0.9" << invalid << "名称不能为空";
    QTest::newRow("host name") << "x"
                               << "gate.example" << invalid << "不接受主机名";
}

void TestStore::terminalRefusals() {
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(int, fault);
    QFETCH(QString, says);
    // A file for each row, so the terminal added by one row doesn't clash with the next row's.
    const QString path = File(QString("refusals-%1.sqlite").arg(QTest::currentDataTag()));
    TSiteStore store(path);
    QVERIFY(store.Open());
    SITE_OK(store.AddTerminal(Terminal("大门", "10.0.0.1")));
    const TSiteResult r = store.AddTerminal(Terminal(name, address));
    QCOMPARE(int(r.fault), fault);
    // A refusal names the file first, then the action that failed, then the reason; each row
    // checks the reason through `says`.
    QVERIFY2(r.text.startsWith(path + ": 无法登记终端"), qPrintable(r.text));
    QVERIFY2(r.text.contains(says), qPrintable(r.text));
    QList<TSiteTerminal> all;
    SITE_OK(store.Terminals(all));
    // Only the first terminal is there: a refused one leaves no row behind.
    QCOMPARE(all.size(), 1);
}

void TestStore::callbacksKeepTerminalsUpToDate() {
    TSiteStore store(File("callbacks.sqlite"));
    QVERIFY(store.Open());
    // Added by hand before it ever called: its first callback from that host gives it its device key.
    SITE_OK(store.AddTerminal(Terminal("大门", "10.0.0.1:8091")));
    // The callback comes from port 50000 while the terminal listens on 8091. Hosts alone are
    // compared; otherwise no terminal could be matched to its callbacks.
    SITE_OK(store.AddEvents({Heartbeat(kT0, "KEY-A", "10.0.0.1", 5, 6)}));
    // Unknown key from elsewhere: an unregistered terminal with what the callback told.
    SITE_OK(store.AddEvents(
        {Heartbeat(kT0 + 1000, "KEY-B", "10.0.0.2", 7, 8), Heartbeat(kT0 + 500, "KEY-B", "10.0.0.9", 1, 1)}));

    std::optional<TSiteTerminal> a, b;
    SITE_OK(store.FindByDeviceKey("KEY-A", a));
    QVERIFY(a);
    QCOMPARE(a->name, "大门");
    // Last seen is the event's own time of receipt, not the time at which it was stored.
    QCOMPARE(a->lastSeenMs, kT0);
    QCOMPARE(a->personCount, 5);
    QCOMPARE(a->faceCount, 6);
    SITE_OK(store.FindByDeviceKey("KEY-B", b));
    QVERIFY(b);
    QVERIFY(!b->registered);
    QVERIFY(b->name.isEmpty());
    QCOMPARE(b->address, "10.0.0.2");  // the latest callback's, not the older one that came later
    QCOMPARE(b->lastSeenMs, kT0 + 1000);
    QCOMPARE(b->personCount, 7);
    // Seen just now but not registered, so Unregistered. An hour later it is far past three
    // intervals of 30 seconds and Offline comes first.
    QCOMPARE(StateOf(*b, kT0 + 1000), TTerminalState::Unregistered);
    QCOMPARE(StateOf(*b, kT0 + 1000 + 3'600'000), TTerminalState::Offline);  // gone quiet, like any other

    // A recognition (no counts) leaves the counts alone; a callback is placed by its peer, not its `ip`.
    SITE_OK(store.AddEvents({Callback(kT0 + 2000, "/attendance", {{"deviceKey", "KEY-A"}, {"personId", "p1"}},
                                      "10.0.0.1:4000")}));
    SITE_OK(store.FindByDeviceKey("KEY-A", a));
    QCOMPARE(a->lastSeenMs, kT0 + 2000);
    // The recognition brought no counts, and missing counts must not read as zero.
    QCOMPARE(a->personCount, 5);
    SITE_OK(store.AddEvents({Callback(kT0 + 4000, "/attendance", {{"deviceKey", "KEY-C"}}, "[::1]:4000")}));
    std::optional<TSiteTerminal> c;
    SITE_OK(store.FindByDeviceKey("KEY-C", c));
    // The peer "[::1]:4000" leaves only its host, without brackets and port.
    QCOMPARE(c->address, "::1");

    // Adopting the unregistered one; it keeps its device key and history.
    QCOMPARE(store.Adopt(b->id, "大门", {}, {}).fault, TSiteFault::Conflict);
    SITE_OK(store.Adopt(b->id, "车库", "地下", "west"));
    SITE_OK(store.FindByName("车库", b));
    QVERIFY(b->registered);
    QCOMPARE(b->deviceKey, "KEY-B");
    QCOMPARE(b->tag, "west");
    // Already registered by now, so a second adoption is refused even though the name "again" is
    // free.
    QCOMPARE(store.Adopt(b->id, "again", {}, {}).fault, TSiteFault::Conflict);

    // Names in any letter case, as the listener reads them.
    SITE_OK(store.AddEvents(
        {Callback(kT0 + 6000, "/heartbeat",
                  {{"DeviceKey", "KEY-D"}, {"IP", "10.0.0.60"}, {"PERSONCOUNT", "3"}, {"facecount", "4"}},
                  "10.0.0.60:1234")}));
    std::optional<TSiteTerminal> d;
    SITE_OK(store.FindByDeviceKey("KEY-D", d));
    QVERIFY(d);
    QCOMPARE(d->address, "10.0.0.60");
    QCOMPARE(d->personCount, 3);
    QCOMPARE(d->faceCount, 4);

    // An unregistered terminal has no password to draw: it follows the host it calls from.
    SITE_OK(store.AddEvents({Heartbeat(kT0 + 7000, "KEY-D", "10.0.0.61")}));
    SITE_OK(store.FindByDeviceKey("KEY-D", d));
    // Compare forgedCallbacksMoveNothing, where a registered terminal keeps its address when its
    // key calls from another host.
    QCOMPARE(d->address, "10.0.0.61");

    // Adding by hand a terminal that already called in takes over its row.
    SITE_OK(store.AddTerminal(Terminal("访客", "[::1]")));
    SITE_OK(store.FindByDeviceKey("KEY-C", c));
    QCOMPARE(c->name, "访客");
    QList<TSiteTerminal> all;
    SITE_OK(store.Terminals(all));
    // "大门", "车库", "访客" and the still unregistered KEY-D: four rows, so neither adopting nor adding
    // by hand made a second one.
    QCOMPARE(all.size(), 4);
}

// Anyone who reaches the callback port can post any device key and any `ip`. Nothing of that moves a
// registered terminal or binds a key to one, since its password goes to its address.
void TestStore::forgedCallbacksMoveNothing() {
    TSiteStore store(File("forged.sqlite"));
    QVERIFY(store.Open());
    SITE_OK(store.AddTerminal(Terminal("大门", "10.0.0.1:8091")));
    SITE_OK(store.AddTerminal(Terminal("侧门", "10.0.0.3")));
    // An honest heartbeat first: it binds KEY-A to "大门", which gives the forged ones below a key
    // to misuse.
    SITE_OK(store.AddEvents({Heartbeat(kT0, "KEY-A", "10.0.0.1", 5, 6)}));

    // Its key from another host, with an `ip` to match: marked with both addresses, not moved, not seen.
    SITE_OK(store.AddEvents({Heartbeat(kT0 + 1000, "KEY-A", "10.0.0.66", 9, 9)}));
    std::optional<TSiteTerminal> a;
    SITE_OK(store.FindByName("大门", a));
    QCOMPARE(a->address, "10.0.0.1:8091");
    QCOMPARE(a->deviceKey, "KEY-A");
    QCOMPARE(a->movedHost, "10.0.0.66");
    QCOMPARE(a->movedMs, kT0 + 1000);
    QCOMPARE(a->lastSeenMs, kT0);
    QCOMPARE(a->personCount, 5);
    // Last seen only a second ago, which alone would make it Online. The mark is newer than the
    // last accepted callback, and so Moved is shown.
    QCOMPARE(StateOf(*a, kT0 + 1000), TTerminalState::Moved);
    QCOMPARE(StateText(TTerminalState::Moved), QString("地址变化?"));
    // Saying it is at the terminal's address from elsewhere changes nothing either.
    SITE_OK(store.AddEvents({Heartbeat(kT0 + 1500, "KEY-A", "10.0.0.1", 1, 1, "10.0.0.67")}));
    SITE_OK(store.FindByName("大门", a));
    QCOMPARE(a->address, "10.0.0.1:8091");
    QCOMPARE(a->movedHost, "10.0.0.67");
    QCOMPARE(a->personCount, 5);

    // A terminal added by hand takes no key from a callback that only claims its address; the key makes
    // an unregistered terminal where the callback came from.
    SITE_OK(store.AddEvents({Heartbeat(kT0 + 2000, "KEY-X", "10.0.0.3", 1, 1, "10.0.0.66")}));
    std::optional<TSiteTerminal> side, x;
    SITE_OK(store.FindByName("侧门", side));
    // "侧门" has no key yet, so the first callback believed would bind one for good. The claim in
    // `ip` must not be enough for that.
    QVERIFY(side->deviceKey.isEmpty());
    QCOMPARE(side->lastSeenMs, 0);
    SITE_OK(store.FindByDeviceKey("KEY-X", x));
    QVERIFY(!x->registered);
    QCOMPARE(x->address, "10.0.0.66");

    // The terminal calling from its address again is online; where its key was heard stays to be seen.
    SITE_OK(store.AddEvents({Heartbeat(kT0 + 3000, "KEY-A", "10.0.0.1", 7, 7)}));
    SITE_OK(store.FindByName("大门", a));
    // The callback at kT0 + 3000 is newer than the mark of kT0 + 1500, so the state is Online
    // again although movedHost is still set.
    QCOMPARE(StateOf(*a, kT0 + 3000), TTerminalState::Online);
    QCOMPARE(a->personCount, 7);
    QCOMPARE(a->movedHost, "10.0.0.67");
    // Both in one batch: each is taken for what it is.
    SITE_OK(store.AddEvents({Heartbeat(kT0 + 4000, "KEY-A", "10.0.0.1", 8, 8),
                             Heartbeat(kT0 + 4001, "KEY-A", "10.0.0.68", 1, 1)}));
    SITE_OK(store.FindByName("大门", a));
    // The forged heartbeat is 1 ms newer and last in the batch. It changes the mark only, so last
    // seen and the counts remain those of the honest one.
    QCOMPARE(a->lastSeenMs, kT0 + 4000);
    QCOMPARE(a->movedHost, "10.0.0.68");
    QCOMPARE(a->personCount, 8);

    // A person moves it: the mark goes; an edit that keeps the address keeps the mark.
    TSiteTerminal changed = *a;
    changed.tag = "east";
    SITE_OK(store.UpdateTerminal("大门", changed));
    SITE_OK(store.FindByName("大门", a));
    QCOMPARE(a->movedHost, "10.0.0.68");
    // `changed` still carries the old movedHost, so the mark can only go because the store notices
    // the new address.
    changed.address = "10.0.0.68:8091";
    SITE_OK(store.UpdateTerminal("大门", changed));
    SITE_OK(store.FindByName("大门", a));
    QCOMPARE(a->address, "10.0.0.68:8091");
    QVERIFY(a->movedHost.isEmpty());
    SITE_OK(store.AddEvents({Heartbeat(kT0 + 5000, "KEY-A", "10.0.0.68", 2, 2)}));
    SITE_OK(store.FindByName("大门", a));
    QCOMPARE(StateOf(*a, kT0 + 5000), TTerminalState::Online);
    QCOMPARE(a->personCount, 2);
}

void TestStore::onlineState_data() {
    QTest::addColumn<qint64>("lastSeen");
    QTest::addColumn<int>("interval");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<bool>("online");
    QTest::newRow("just seen") << qint64(kT0) << 30 << qint64(kT0) << true;
    // Three intervals of 30 seconds are 90000 ms, and that last millisecond still counts as
    // online. The next row is one past it.
    QTest::newRow("three intervals to the ms") << qint64(kT0) << 30 << qint64(kT0 + 90'000) << true;
    QTest::newRow("one ms past") << qint64(kT0) << 30 << qint64(kT0 + 90'001) << false;
    // Three times 5 seconds are 15000 ms, so 16000 is too late; with the usual 30 seconds it would
    // still be online.
    QTest::newRow("its own interval") << qint64(kT0) << 5 << qint64(kT0 + 16'000) << false;
    // A last-seen time of 0 stands for a terminal that never called.
    QTest::newRow("never seen") << qint64(0) << 30 << qint64(kT0) << false;
}

void TestStore::onlineState() {
    QFETCH(qint64, lastSeen);
    QFETCH(int, interval);
    QFETCH(qint64, now);
    QFETCH(bool, online);
    QCOMPARE(IsOnline(lastSeen, interval, now), online);
    TSiteTerminal t;
    // Needed for the comparison below: an unregistered terminal seen just now would read as
    // Unregistered, not Online.
    t.registered = true;
    t.lastSeenMs = lastSeen;
    t.heartbeatIntervalS = interval;
    QCOMPARE(StateOf(t, now), online ? TTerminalState::Online : TTerminalState::Offline);
    QCOMPARE(StateText(StateOf(t, now)), online ? QString("在线") : QString("离线"));
}

void TestStore::hostileParametersKeptExactly() {
    TSiteStore store(File("hostile.sqlite"));
    QVERIFY(store.Open());
    const std::string big(1 << 20, 'x');
    // Values that break careless SQL, JSON or text handling: quotes and statements, a zero byte,
    // control characters, a four-byte character, a megabyte of text, a name used twice and an
    // empty pair. The length 7 on "raw" keeps what follows its zero byte.
    const TParams params{
        {"deviceKey", "K'; DROP TABLE events; --"},
        {"PERSONID", "p\"1"},
        {"name", "Robert'); DELETE FROM terminals; --"},
        {"raw", std::string("a\0b\r\n\t\x01", 7)},
        {"broken", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // U+FFFD, as the listener makes of bad bytes
        {"json", "[\"x\",{\"y\":1}]"},
        {"path", "C:\\dir\\\"f\\"},
        {"wide", "\xF0\x9F\x98\x80 人脸 \x1f\b\f/"},
        {"name", "second of the name"},
        {"big", big},
        {"", ""}};
    SITE_OK(store.AddEvents({Callback(kT0, "/Attendance", params)}));
    TEventPage page;
    TEventQuery query;
    // The quote in the key has to survive in the search as well as in the insert.
    query.deviceKeys = {"K'; DROP TABLE events; --"};
    SITE_OK(store.SearchEvents(query, page));
    QCOMPARE(page.events.size(), 1);
    const TSiteEvent& e = page.events.front();
    // The path came as "/Attendance" and the parameter as "PERSONID". Kind and person are
    // recognised in any letter case, while the parameter names themselves stay as sent.
    QCOMPARE(e.kind, "/attendance");
    QCOMPARE(e.personId, "p\"1");
    // The count comes first: it shows that the second "name" and the empty pair weren't merged or
    // dropped, and it makes the indexing below valid.
    QCOMPARE(e.params.size(), qsizetype(params.size()));
    for (size_t i = 0; i < params.size(); ++i) {
        QCOMPARE(e.params[i].first.toStdString(), params[i].first);
        // QVERIFY2 with the parameter's name instead of QCOMPARE, so a failure doesn't print the
        // megabyte value.
        QVERIFY2(e.params[i].second.toStdString() == params[i].second, params[i].first.c_str());
    }
    QList<TSiteTerminal> all;
    SITE_OK(store.Terminals(all));
    // The terminal this callback created. Had the text in "name" run as SQL, the table would be
    // empty.
    QCOMPARE(all.size(), 1);

    // Parameter text in other JSON spellings (spaces, escaped "/" and characters) reads the same; text
    // that is no list of pairs reads as none.
    RawSql(File("hostile.sqlite"),
           {"INSERT INTO events (received_ms, peer, kind, address, device_key, person_id, params) VALUES "
            "(1, '', '/heartbeat', '', 'spaced', '', "
            "'[ [\"a\" , \"\\u4eba\\/x\\ud83d\\ude00\"] ,[\"b\",\"\\\"\"]]'), "
            "(2, '', '/heartbeat', '', 'spaced', '', '{\"a\":1}')"});
    query.deviceKeys = {"spaced"};
    SITE_OK(store.SearchEvents(query, page));
    QCOMPARE(page.events.size(), 2);
    // Newest first: index 0 is the row received at 2, whose parameters are an object and not a
    // list of pairs.
    QVERIFY(page.events[0].params.isEmpty());
    const QList<QPair<QString, QString>> spaced{{"a", QString::fromUtf8("人/x\xF0\x9F\x98\x80")},
                                                {"b", "\""}};
    QCOMPARE(page.events[1].params.Pairs(), spaced);
}

void TestStore::searchPagesNewestFirst() {
    TSiteStore store(File("search.sqlite"));
    QVERIFY(store.Open());
    QList<TSiteEvent> events;
    // 250 events a minute apart, round robin over three terminals; every fifth a recognition of p1.
    for (int i = 0; i < 250; ++i) {
        // Keys repeat every 3 events and recognitions every 5, so the two patterns meet every 15.
        // The expected counts below follow from that.
        const std::string key = "KEY-" + std::to_string(i % 3);
        events << (i % 5 == 0 ? Recognition(kT0 + i * 60'000, key, "p1")
                              : Heartbeat(kT0 + i * 60'000, key, "10.0.0.1"));
    }
    events << Heartbeat(kT0 + 10 * 60'000, "KEY-0",
                        "10.0.0.1");  // the same ms as another: the id orders them
    SITE_OK(store.AddEvents(events));

    TEventQuery query;
    query.deviceKeys = {"KEY-0"};
    query.limit = 10;
    QList<TSiteEvent> all;
    int pages = 0;
    // Each page hands over a cursor that becomes the next query's `before`; the last page has
    // none, which ends the loop.
    for (;;) {
        TEventPage page;
        SITE_OK(store.SearchEvents(query, page));
        all += page.events;
        ++pages;
        if (!page.next) break;
        query.before = page.next;
    }
    QCOMPARE(all.size(), 85);  // i = 0, 3, ..., 249 and the twin
    // 85 events at 10 a page are eight full pages and one of five.
    QCOMPARE(pages, 9);
    for (qsizetype i = 1; i < all.size(); ++i) {
        // Strictly falling by time and then id, across page borders too, so no event is repeated
        // where one page ends and the next begins.
        QVERIFY(all[i].receivedMs < all[i - 1].receivedMs ||
                (all[i].receivedMs == all[i - 1].receivedMs && all[i].id < all[i - 1].id));
        QCOMPARE(all[i].deviceKey, "KEY-0");
    }

    TEventQuery person;
    person.personId = "p1";
    QCOMPARE(Count(store, person), 50);
    TEventQuery kind;
    kind.kind = "/heartbeat";
    // The start is included and the end is not: 100 events, less the recognitions at minutes 100,
    // 105 and so on up to 195.
    kind.sinceMs = kT0 + 100 * 60'000;
    kind.untilMs = kT0 + 200 * 60'000;
    QCOMPARE(Count(store, kind), 80);  // minutes 100..199 less the 20 recognitions
    TEventQuery byAddress;
    byAddress.addresses = {"10.0.0.1"};
    // All 200 heartbeats and the twin name this address; the recognitions have their peer's
    // instead.
    QCOMPARE(Count(store, byAddress), 201);
    TEventQuery either;
    // Keys and addresses widen each other: an event matches by either one, and an event that
    // matches by both counts once.
    either.deviceKeys = {"KEY-1"};
    either.addresses = {"127.0.0.200"};            // where the recognitions came from
    QCOMPARE(Count(store, either), 83 + 50 - 16);  // KEY-1's, every recognition, less the 16 in both
}

void TestStore::searchUsesAnIndex() {
    TSiteStore store(File("plan.sqlite"));
    QVERIFY(store.Open());
    TEventQuery query;
    query.deviceKeys = {"KEY-A"};
    query.sinceMs = kT0;
    query.untilMs = kT0 + 24 * kHour;
    // A cursor as well as a time range, because following pages need the index as much as the
    // first does.
    query.before = TEventCursor{kT0 + kHour, 1000};
    QStringList plan;
    SITE_OK(store.ExplainSearch(query, plan));
    qInfo().noquote() << "one terminal's last day:" << plan.join(" | ");
    // One step only: the search is not split into parts that would have to be merged afterwards.
    QCOMPARE(plan.size(), 1);
    QVERIFY2(plan.front().contains(
                 "USING INDEX events_device (device_key=? AND received_ms>? AND received_ms<?)") ||
                 plan.front().contains("USING INDEX events_device (device_key=?"),
             qPrintable(plan.front()));
    // SQLite names a temporary B-tree in the plan when it has to sort. Without one, the index
    // already delivers the newest first, and a page can stop at its limit.
    QVERIFY(!plan.join(" ").contains("TEMP B-TREE"));

    TEventQuery person;
    person.personId = "p1";
    SITE_OK(store.ExplainSearch(person, plan));
    QVERIFY2(plan.join(" ").contains("events_person") && !plan.join(" ").contains("TEMP B-TREE"),
             qPrintable(plan.join(" | ")));
}

void TestStore::recognitionsPerHour() {
    TSiteStore store(File("hours.sqlite"));
    QVERIFY(store.Open());
    // Rounded down on the local clock because hours are counted by it. In a zone half an hour off
    // UTC, an hour computed from the UTC milliseconds would start in the middle of a local one.
    QDateTime local = QDateTime::fromMSecsSinceEpoch(kT0);
    local.setTime(QTime(local.time().hour(), 0));
    const std::int64_t hour0 = local.toMSecsSinceEpoch();  // an hour of the local clock, whatever the zone
    SITE_OK(store.AddEvents(
        {Recognition(hour0 + 1, "A", "p"), Recognition(hour0 + kHour - 1, "A", "p"),
         Recognition(hour0 + 2 * kHour, "B", "p"), Recognition(hour0 + 2 * kHour + 5, "C", "p"),
         Heartbeat(hour0 + 2 * kHour, "A", "10.0.0.1"), Recognition(hour0 + 3 * kHour, "A", "p")}));
    TEventQuery terminals;
    terminals.deviceKeys = {"A", "B"};
    QList<THourCount> hours;
    SITE_OK(store.RecognitionsPerHour(terminals, hour0, hour0 + 3 * kHour, hours));
    // The first hour has A's two recognitions, the second has none and gets no entry, the third
    // has B's one. Left out are C (not asked for), the heartbeat (no recognition) and the one
    // exactly at the end, which is exclusive.
    QCOMPARE(hours.size(), 2);
    QCOMPARE(hours[0].count, 2);
    QCOMPARE(hours[1].count, 1);
    QCOMPARE(hours[0].hourStartMs, hour0);
    QCOMPARE(hours[1].hourStartMs, hour0 + 2 * kHour);
}

void TestStore::retentionDeletesInBatches() {
    TSiteStore store(File("retention.sqlite"));
    QVERIFY(store.Open());
    QList<TSiteEvent> events;
    for (int i = 0; i < 25; ++i) events << Heartbeat(kT0 + i, "A", "10.0.0.1");
    SITE_OK(store.AddEvents(events));
    std::int64_t deleted = 0;
    // Events at kT0 to kT0 + 16 are older than the limit. With 4 to a batch, the 17 take four full
    // batches and one of a single event, so the total shows that the last, partly filled batch is
    // done too.
    SITE_OK(store.DeleteEventsBefore(kT0 + 17, 4, &deleted));
    QCOMPARE(deleted, 17);
    QCOMPARE(Count(store), 8);
    TEventPage page;
    TEventQuery oldest;
    // The end is exclusive, so this finds what is left up to kT0 + 17: the event right at the
    // limit, which must stay.
    oldest.untilMs = kT0 + 18;
    SITE_OK(store.SearchEvents(oldest, page));
    QCOMPARE(page.events.size(), 1);
    QCOMPARE(page.events.front().receivedMs, kT0 + 17);
}

void TestStore::sentPhotos() {
    TSiteStore store(File("photos.sqlite"));
    QVERIFY(store.Open());
    SITE_OK(store.AddTerminal(Terminal("大门", "10.0.0.1")));
    const QByteArray h1 = QCryptographicHash::hash("one", QCryptographicHash::Sha256);
    const QByteArray h2 = QCryptographicHash::hash("two", QCryptographicHash::Sha256);
    // The same hash under two ids: entries are told apart by terminal and id, not by the picture's
    // contents.
    SITE_OK(store.RecordSentPhoto({"大门", "f1", h1, kT0, {}}));
    SITE_OK(store.RecordSentPhoto({"大门", "f2", h1, kT0, {}}));
    SITE_OK(store.RecordSentPhoto({"大门", "f1", h2, kT0 + 1, {}}));  // sent again: replaces
    // A photo filed under a name needs a terminal of that name. One filed under a device key,
    // further down, doesn't.
    QCOMPARE(store.RecordSentPhoto({"nobody", "f1", h1, kT0, {}}).fault, TSiteFault::NotFound);
    std::optional<TSentPhoto> one;
    SITE_OK(store.SentPhoto(QStringLiteral("大门"), "f1", one));
    QVERIFY(one);
    QCOMPARE(one->sha256, h2);
    QCOMPARE(one->sentMs, kT0 + 1);
    SITE_OK(store.ForgetSentPhoto(QStringLiteral("大门"), "f1"));
    SITE_OK(store.SentPhoto(QStringLiteral("大门"), "f1", one));
    QVERIFY(!one);
    QList<TSentPhoto> all;
    SITE_OK(store.SentPhotos(QStringLiteral("大门"), all));
    // "f1" was recorded twice and forgotten once, so only "f2" is left; had the second record been
    // added beside the first, an "f1" would remain.
    QCOMPARE(all.size(), 1);
    SITE_OK(store.RemoveTerminal("大门"));
    // The same name and address again, yet a new terminal: its predecessor's photos must not be
    // taken for its own.
    SITE_OK(store.AddTerminal(Terminal("大门", "10.0.0.1")));
    SITE_OK(store.SentPhotos(QStringLiteral("大门"), all));
    QVERIFY(all.isEmpty());  // went with the terminal

    // A terminal that is not in the site, by its device key: kept apart from the names.
    const TPhotoHolder keyed = TPhotoHolder::ByKey("KEY-X");
    // The name is empty and the device key fills the last field, the reverse of the records above.
    SITE_OK(store.RecordSentPhoto({{}, "f1", h1, kT0, "KEY-X"}));
    SITE_OK(store.RecordSentPhoto({{}, "f1", h2, kT0 + 2, "KEY-X"}));
    SITE_OK(store.RecordSentPhoto({{}, "f2", h1, kT0, "KEY-X"}));
    SITE_OK(store.SentPhotos(keyed, all));
    // "f1" and "f2": sending again replaces under a key as it does under a name.
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.front().sha256, h2);
    QCOMPARE(all.front().deviceKey, "KEY-X");
    SITE_OK(store.SentPhotos(TPhotoHolder::ByKey("KEY-Y"), all));
    QVERIFY(all.isEmpty());
    SITE_OK(store.SentPhotos(QStringLiteral("大门"), all));
    QVERIFY(all.isEmpty());
    SITE_OK(store.ForgetSentPhoto(keyed, "f1"));
    SITE_OK(store.SentPhoto(keyed, "f1", one));
    QVERIFY(!one);
    // Forgetting "f1" must leave the key's other photo alone.
    SITE_OK(store.SentPhoto(keyed, "f2", one));
    QVERIFY(one);
}

void TestStore::migratesVersion1() {
    const QString path = File("version1.sqlite");
    const QString name = QStringLiteral("v1");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlError error;
        // Makes a version 1 file by running the schema's own first step, 0 to 1, and stopping
        // there. The rows go in as plain SQL because TSiteStore would migrate the file as soon as
        // it opened it.
        QVERIFY2(sitesql::MigrateSchema(db, 0, 1, error), qPrintable(error.text()));
        QSqlQuery q(db);
        QVERIFY(
            q.exec("INSERT INTO terminals (name, address, host, registered, device_key) VALUES "
                   "('大门', '10.0.0.1', '10.0.0.1', 1, 'KEY-A')"));
        QVERIFY(q.exec(
            "INSERT INTO events (received_ms, peer, kind, address, device_key, person_id, params) VALUES "
            "(1700000000000, '10.0.0.1:1', '/attendance', '10.0.0.1', 'KEY-A', 'p1', "
            "'[[\"personId\",\"p1\"]]')"));
        // Makes sure the starting point really is the old schema, so that the photo recorded below
        // depends on the migration.
        QVERIFY(!db.tables().contains("sent_photos"));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);

    TSiteStore store(path);
    const TSiteResult r = store.Open();
    QVERIFY2(r, qPrintable(r.text));
    // Still 1 after Open: it is the version met in the file, not the one it was brought to.
    QCOMPARE(store.FoundVersion(), 1);
    std::optional<TSiteTerminal> t;
    SITE_OK(store.FindByDeviceKey("KEY-A", t));
    QVERIFY(t);
    QCOMPARE(t->name, "大门");
    TEventPage page;
    SITE_OK(store.SearchEvents({}, page));
    QCOMPARE(page.events.size(), 1);
    QCOMPARE(page.events.front().params.Pairs(), (QList<QPair<QString, QString>>{{"personId", "p1"}}));
    // Works only if the migration created the table for sent photos. The hash is any 32 bytes, the
    // length of a SHA-256.
    SITE_OK(store.RecordSentPhoto({"大门", "f1", QByteArray(32, 'h'), kT0, {}}));
    TSiteStore again(path);
    QVERIFY(again.Open());
    // A second opening finds the current version, so the migration was saved with the file and
    // won't run again.
    QCOMPARE(again.FoundVersion(), TSiteStore::kSchemaVersion);
    SITE_OK(again.FindByName("大门", t));
    // A row from version 1 must read as never marked as moved.
    QVERIFY(t->movedHost.isEmpty());
}

void TestStore::refusesWithoutTouching_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("says");
    // The 9 is written into the file by refusesWithoutTouching. Both places have to go up before
    // kSchemaVersion reaches 9, or the file stops being newer.
    QTest::newRow("newer schema")
        << "newer" << int(TSiteFault::Newer)
        << QStringLiteral("结构版本是 9，本程序只认识到版本 %1").arg(TSiteStore::kSchemaVersion);
    QTest::newRow("another program's database")
        << "foreign" << int(TSiteFault::Corrupt) << "这不是站点数据库";
    QTest::newRow("not a database") << "text" << int(TSiteFault::Corrupt) << "file is not a database";
}

void TestStore::refusesWithoutTouching() {
    QFETCH(QString, kind);
    QFETCH(int, fault);
    QFETCH(QString, says);
    const QString path = File(kind + ".sqlite");
    if (kind == "newer") {
        {
            TSiteStore store(path);
            QVERIFY(store.Open());
            SITE_OK(store.AddTerminal(Terminal("大门", "10.0.0.1")));
        }
        // The checkpoint moves everything from the write-ahead log into the main file and empties
        // the log. The bytes read below are then the whole database, and a log with content
        // afterwards means somebody wrote.
        RawSql(path, {"UPDATE site_meta SET value = '9' WHERE name = 'schema_version'",
                      "PRAGMA wal_checkpoint(TRUNCATE)"});
    } else if (kind == "foreign") {
        // A sound SQLite file with tables, but none of a site's, so it has to be refused for its
        // contents and not its format.
        RawSql(path, {"CREATE TABLE accounts (id INTEGER)", "INSERT INTO accounts VALUES (7)"});
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 1400 bytes of text, longer than SQLite's 100-byte header, so the header is read and
        // found to be wrong.
        f.write(QByteArray("name,address\r\n").repeated(100));
    }
    const QByteArray before = Bytes(path);
    // Without this, a file that couldn't be read would compare equal to itself as empty and pass.
    QVERIFY(!before.isEmpty());
    TSiteStore store(path);
    const TSiteResult r = store.Open();
    QCOMPARE(int(r.fault), fault);
    QVERIFY(!store.IsOpen());
    QVERIFY2(r.text.startsWith(path + ": 无法打开站点数据库："), qPrintable(r.text));
    QVERIFY2(r.text.contains(says), qPrintable(r.text));
    // Byte for byte the same: a refused file isn't migrated, marked or given tables.
    QCOMPARE(Bytes(path), before);
    QVERIFY(!QFile::exists(path + "-wal") || Bytes(path + "-wal").isEmpty());
}

void TestStore::importsCsv_data() {
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("imported");
    QTest::addColumn<QStringList>("errors");  // each a piece of one row error, in order

    // Header names count without regard to letter case and surrounding spaces. The last line,
    // nothing but commas, is skipped without an error, and an empty tag or location is allowed.
    QTest::newRow("columns in any order, with BOM")
        << QByteArray("\xEF\xBB\xBF") + QByteArray(
                                            "Tag, Address ,name,location\r\nlobby,10.0.0.1,大门,一楼\r\n"
                                            ",10.0.0.2:8091,后门,\r\n,,,\r\n")
        << 2 << QStringList{};
    QTest::newRow("Chinese headers")
        << QByteArray("标签,地址,名称,位置\r\nlobby,10.0.0.1,大门,一楼\r\n,10.0.0.2:8091,后门,\r\n") << 2
        << QStringList{};
    QTest::newRow("GB18030") << QByteArray::fromHex(
                                    "6E616D652C616464726573730D0AB4F3C3C52C31302E302E302E310D0A")
                             << 1 << QStringList{};
    // A name typed in a Chinese Excel among UTF-8 rows would become another terminal's name.
    QTest::newRow("UTF-8 with one GB18030 row")
        << QByteArray(
               "name,address\r\n\xE5\xA4\xA7\xE9\x97\xA8,10.0.0.1\r\n\xBA\xF3\xC3\xC5,10.0.0.2\r\n"
               "\xE4\xBE\xA7\xE9\x97\xA8,10.0.0.3\r\n")
        << 0 << QStringList{"第 3 行不是 UTF-8 文字"};
    QTest::newRow("missing column") << QByteArray("name,location\r\n大门,一楼\r\n") << 0
                                    << QStringList{"第 1 行：表头缺少列 address"};
    QTest::newRow("duplicates in the file")
        << QByteArray("name,address\r\na,10.0.0.1\r\na,10.0.0.2\r\nb,10.0.0.1:8090\r\n") << 0
        << QStringList{"第 3 行：名称“a”与第 2 行重复", "第 4 行：地址 10.0.0.1 与第 2 行重复"};
    QTest::newRow("taken in the store")
        << QByteArray("name,address\r\n已有,10.0.0.8\r\nc,10.0.0.9\r\n") << 0
        << QStringList{"第 2 行：已有名为“已有”的终端", "第 3 行：地址 10.0.0.9 已是终端“已有”"};
    // All four bad rows are reported in one go, so the user can correct the file in a single pass.
    QTest::newRow("bad address and empty fields")
        << QByteArray("name,address\r\na,gate.local\r\n,10.0.0.3\r\nc,\r\nd,10.0.0.4:99999\r\n") << 0
        << QStringList{"第 2 行：地址“gate.local”不是 IP 地址", "第 3 行：名称为空", "第 4 行：地址为空",
                       "第 5 行：地址“10.0.0.4:99999”的端口"};
    QTest::newRow("broken quoting") << QByteArray("name,address\r\na,10.0.0.1\r\n\"b,10.0.0.2\r\n") << 0
                                    << QStringList{"第 3 行：引号没有闭合"};
}

void TestStore::importsCsv() {
    QFETCH(QByteArray, csv);
    QFETCH(int, imported);
    QFETCH(QStringList, errors);
    TSiteStore store(File(QString("import-%1.sqlite").arg(QTest::currentDataTag())));
    QVERIFY(store.Open());
    SITE_OK(store.AddTerminal(Terminal("已有", "10.0.0.9")));
    const TTerminalImport r = store.ImportTerminalsCsv(csv);
    QCOMPARE(r.imported, imported);
    // Checked before the loop, which indexes both lists by the same number.
    QCOMPARE(r.rowErrors.size(), errors.size());
    for (qsizetype i = 0; i < errors.size(); ++i)
        QVERIFY2(r.rowErrors[i].startsWith(errors[i]), qPrintable(r.rowErrors[i]));
    QCOMPARE(bool(r.result), errors.isEmpty());
    QList<TSiteTerminal> all;
    SITE_OK(store.Terminals(all));
    // The terminal from before plus the imported ones: a file with errors adds nothing, not even
    // its good rows.
    QCOMPARE(all.size(), 1 + imported);
    // Both rows that import two terminals contain the same "大门" and "后门", so they share these
    // checks. Another row importing two would have to use them as well.
    if (imported == 2) {
        std::optional<TSiteTerminal> t;
        SITE_OK(store.FindByName("大门", t));
        QCOMPARE(t->tag, "lobby");
        QCOMPARE(t->location, "一楼");
        SITE_OK(store.FindByName("后门", t));
        QCOMPARE(t->address, "10.0.0.2:8091");
    }
}

void TestStore::exportReadsBack() {
    TSiteStore store(File("export.sqlite"));
    QVERIFY(store.Open());
    // The comma, quotes and line break each force CSV quoting, and the address needs its brackets
    // and port to come through whole.
    TSiteTerminal odd = Terminal("门, \"东\"", "[fe80::2]:9000", "t");
    odd.location = "一楼\n左";
    SITE_OK(store.AddTerminal(odd));
    SITE_OK(store.AddTerminal(Terminal("大门", "10.0.0.1")));
    // A terminal that only called in has no name, and a row without one would be refused on
    // import. The export has to leave it out.
    SITE_OK(store.AddEvents({Heartbeat(kT0, "UNREGISTERED", "10.0.0.50")}));
    QByteArray csv;
    SITE_OK(store.ExportTerminalsCsv(csv));
    QVERIFY(
        csv.startsWith("\xEF\xBB\xBF"
                       "name,address,location,tag\r\n"));
    QVERIFY(!csv.contains("10.0.0.50"));

    TSiteStore other(File("export-copy.sqlite"));
    QVERIFY(other.Open());
    const TTerminalImport r = other.ImportTerminalsCsv(csv);
    QVERIFY2(r.result, qPrintable(r.rowErrors.join("\n")));
    // Two rows although the file has more lines than that: the break inside the quoted location
    // must not end a row.
    QCOMPARE(r.imported, 2);
    std::optional<TSiteTerminal> t;
    SITE_OK(other.FindByName("门, \"东\"", t));
    QVERIFY(t);
    QCOMPARE(t->address, "[fe80::2]:9000");
    QCOMPARE(t->location, "一楼\n左");
}

QTEST_GUILESS_MAIN(TestStore)
#include "test_store.moc"
