// The event writer's spool and bounds: an event is kept (its poster told) once it is on disk, even while
// another connection holds the store's lock; what an earlier run left is replayed once, up to a damaged
// tail; long values are stored cut and marked; the queue is bounded in bytes; clean-up of old events lets
// new ones in between its steps and stops with the writer.
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <future>
#include <mutex>

#include "site/EventSpool.h"
#include "site/EventWriter.h"

using namespace vantor;

namespace {

// Builds an attendance event; an `ms` of 0 means now. The order of the parameters matters: the
// photo, when given, is the third, and longValueStoredCut reads it as params[2].
TSiteEvent Event(const std::string& person, std::int64_t ms = 0, const std::string& extra = {}) {
    if (!ms) ms = QDateTime::currentMSecsSinceEpoch();
    std::vector<std::pair<std::string, std::string>> params{{"deviceKey", "KEY-A"}, {"personId", person}};
    if (!extra.empty()) params.emplace_back("photo", extra);
    return SiteEventFrom(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)),
                         "127.0.0.202:4000", "/attendance", params);
}

// Reads through a store connection of its own, so it sees what is really in the file and not what
// the writer holds. A store that doesn't open gives an empty list, which the callers' size checks
// then report.
QList<TSiteEvent> StoredEvents(const QString& path) {
    TSiteStore store(path);
    TEventPage page;
    if (!store.Open()) return {};
    TEventQuery all;
    all.limit = 100000;
    store.SearchEvents(all, page);
    return page.events;
}

// Sorted, so callers needn't know the order of storing. Duplicates stay in, so an event stored
// twice makes the list too long.
QStringList Persons(const QString& path) {
    QStringList ids;
    for (const TSiteEvent& e : StoredEvents(path)) ids << e.personId;
    ids.sort();
    return ids;
}

// Spool files lie beside the store and are named after it, so the pattern finds those of this
// store only, though all slots share one folder.
QStringList SpoolFiles(const QString& store) {
    const QFileInfo f(store);
    return f.absoluteDir().entryList({f.fileName() + "-spool-*"}, QDir::Files);
}

// A bare connection of the test's own: holds the write lock, or fills the file fast.
class TBare {
public:
    // The connection name is fixed, so only one TBare may live at a time: addDatabase with a name
    // in use replaces the earlier connection.
    explicit TBare(const QString& path) {
        db_ = QSqlDatabase::addDatabase("QSQLITE", "bare");
        db_.setDatabaseName(path);
        db_.open();
    }
    // The order matters: the transaction ends, the connection closes, and db_ lets go of its
    // handle before removeDatabase, which otherwise warns that the connection is still in use.
    ~TBare() {
        Release();
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase("bare");
    }
    bool Exec(const QString& sql) { return QSqlQuery(db_).exec(sql); }
    // Gives -1 when the query fails, which no real count can equal.
    qint64 Count(const QString& sql) {
        QSqlQuery q(db_);
        return q.exec(sql) && q.next() ? q.value(0).toLongLong() : -1;
    }
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing anything. held_ remembers
    // it, so Release rolls back only a transaction that was really begun and may be called twice.
    bool Hold() { return held_ = Exec("BEGIN IMMEDIATE"); }
    void Release() {
        if (held_) Exec("ROLLBACK");
        held_ = false;
    }

private:
    QSqlDatabase db_;
    bool held_ = false;
};

}  // namespace

class TestSpool : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    QString File(const QString& name) const { return dir_.filePath(name); }

private slots:
    void keptWhileTheStoreIsLocked();
    void leftoverReplayedOnce_data();
    void leftoverReplayedOnce();
    void cutValue_data();
    void cutValue();
    void longValueStoredCut();
    void queueBoundedInBytes();
    void cleanUpLetsNewEventsIn();
};

void TestSpool::keptWhileTheStoreIsLocked() {
    const QString path = File("locked.sqlite");
    TEventWriter writer(path);
    // Started before the lock is taken, so that opening the store doesn't have to wait for it.
    QVERIFY(writer.Start());
    TBare lock(path);
    QVERIFY(lock.Hold());
    std::atomic<int> kept{0};
    for (int i = 0; i < 200; ++i) QVERIFY(writer.Post(Event(std::to_string(1000 + i)), [&kept] { ++kept; }));
    // All 200 callbacks must come while the lock is still held, so they can't be waiting for the
    // store.
    QTRY_COMPARE_WITH_TIMEOUT(kept.load(), 200, 20000);
    QCOMPARE(writer.Stats().written, 0u);  // nothing got past the lock: they were kept in the spool
    QCOMPARE(writer.Stats().spooled, 200u);
    QCOMPARE(SpoolFiles(path).size(), 1);
    lock.Release();
    QVERIFY(writer.Flush(std::chrono::seconds(60)));
    writer.Stop();
    // The same 200 events count once as spooled and once as written.
    QCOMPARE(writer.Stats().written, 200u);
    QCOMPARE(writer.Stats().dropped, 0u);
    QCOMPARE(Persons(path).size(), 200);
    QVERIFY(SpoolFiles(path).isEmpty());
}

void TestSpool::leftoverReplayedOnce_data() {
    QTest::addColumn<bool>("damagedTail");
    QTest::newRow("whole") << false;
    QTest::newRow("cut short while appending") << true;
}

// Ten events go to the spool and the first three of them also to the store, so the replay has to
// recognise those and add just the other seven, with or without the damaged tail.
void TestSpool::leftoverReplayedOnce() {
    QFETCH(bool, damagedTail);
    const QString path = File(damagedTail ? "damaged.sqlite" : "leftover.sqlite");
    QList<TSiteEvent> events;
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    // Times within the last second keep these events clear of the writer's clean-up of old ones.
    for (int i = 0; i < 10; ++i) events << Event("L" + std::to_string(i), now - 1000 + i);
    {
        TSiteStore store(path);
        QVERIFY(store.Open());
        QVERIFY(store.AddEvents(events.mid(0, 3)));  // a run that died after storing these
    }
    QString spoolPath;
    {
        QString error;
        auto spool = TEventSpool::Create(path, error);
        QVERIFY2(spool, qPrintable(error));
        QVERIFY2(spool->Append(events, error), qPrintable(error));
        spoolPath = spool->Path();
    }  // closed, not removed: what a killed run leaves
    if (damagedTail) {
        QFile f(spoolPath);
        // Adds 11 bytes after the whole records: four of binary and the seven of "garbage". The
        // length is given because the text contains zero bytes, at which it would otherwise end.
        QVERIFY(f.open(QIODevice::Append));
        f.write(QByteArray("\x40\x00\x00\x00garbage", 11));
    }
    TEventWriter writer(path);
    QVERIFY(writer.Start());
    QTRY_COMPARE_WITH_TIMEOUT(writer.Stats().replayed, 7u, 20000);
    // The spool file goes only after its events are stored, so its end is waited for apart from
    // the count.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(spoolPath), 20000);
    writer.Stop();
    QStringList expected;
    for (int i = 0; i < 10; ++i) expected << "L" + QString::number(i);
    QCOMPARE(Persons(path), expected);
    QVERIFY(SpoolFiles(path).isEmpty());
}

// The bound counts UTF-8 bytes, three for each Chinese character here, so "张三李四" is 12. The mark
// comes on top of the bound and names the length before the cut.
void TestSpool::cutValue_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<QString>("stored");
    QTest::newRow("short") << "abc" << 4 << "abc";
    QTest::newRow("exactly the bound") << "张三李四" << 12 << "张三李四";
    QTest::newRow("ASCII cut") << "abcdefghij" << 4 << "abcd…(10 bytes)";
    // Byte 4 lies inside the second character, so the cut moves back to byte 3 and one character
    // stays.
    QTest::newRow("cut before a character's last bytes") << "张三李四" << 4 << "张…(12 bytes)";
    QTest::newRow("cut at a character's start") << "张三李四" << 6 << "张三…(12 bytes)";
}

void TestSpool::cutValue() {
    QFETCH(QString, value);
    QFETCH(int, maxBytes);
    QFETCH(QString, stored);
    // CutValue changes its argument in place and returns whether it did; the next line therefore
    // compares `value` itself.
    QCOMPARE(CutValue(value, static_cast<std::size_t>(maxBytes)), stored != value);
    QCOMPARE(value, stored);
}

void TestSpool::longValueStoredCut() {
    const QString path = File("long.sqlite");
    TEventWriter writer(path);
    QVERIFY(writer.Start());
    QVERIFY(writer.Post(Event("big", 0, std::string(3900000, 'x'))));
    QVERIFY(writer.Flush(std::chrono::seconds(60)));
    writer.Stop();
    QCOMPARE(writer.Stats().cut, 1u);
    const QList<TSiteEvent> stored = StoredEvents(path);
    QCOMPARE(stored.size(), 1);
    const QString photo = stored[0].params[2].second;
    // The photo is all ASCII, one byte a character, so the cut falls exactly on the bound.
    QCOMPARE(photo, QString(int(TEventWriter::kDefaultMaxValueBytes), 'x') + "…(3900000 bytes)");
    QCOMPARE(stored[0].personId, QString("big"));
    // Under 1 MiB for a value of 3.9 million bytes: the whole value isn't kept elsewhere in the
    // file.
    QVERIFY(QFileInfo(path).size() < 1024 * 1024);
}

void TestSpool::queueBoundedInBytes() {
    const QString path = File("bytes.sqlite");
    TEventWriter::TOptions options;
    options.spool = false;  // held in memory while the store is locked
    options.maxQueuedBytes = 1 << 20;
    TEventWriter writer(path, options);
    QVERIFY(writer.Start());
    TBare lock(path);
    QVERIFY(lock.Hold());
    std::atomic<int> kept{0};
    int accepted = 0;
    for (int i = 0; i < 100; ++i)
        accepted +=
            writer.Post(Event(std::to_string(i), 0, std::string(100000, 'y')), [&kept] { ++kept; }) ? 1 : 0;
    // 1048576 bytes hold five events of 200000; the check allows six.
    QVERIFY2(accepted > 0 && accepted <= 6, qPrintable(QString::number(accepted)));  // 200 kB each in memory
    QCOMPARE(writer.Stats().dropped, std::uint64_t(100 - accepted));
    QCOMPARE(kept.load(), 100 - accepted);  // a dropped one is let go at once: its terminal is answered
    QVERIFY(writer.Stats().queuedBytes <= options.maxQueuedBytes);
    QVERIFY2(writer.Stats().lastError.contains("等待写入的事件已满 1 MiB"),
             qPrintable(writer.Stats().lastError));
    lock.Release();
    QVERIFY(writer.Flush(std::chrono::seconds(60)));
    // The accepted events' callbacks bring the count from the dropped ones up to all 100.
    QTRY_COMPARE_WITH_TIMEOUT(kept.load(), 100, 10000);
    QCOMPARE(StoredEvents(path).size(), accepted);
}

void TestSpool::cleanUpLetsNewEventsIn() {
    const QString path = File("old.sqlite");
    // 200 days are 17280000000 ms, too much for a 32-bit int, hence the LL on the first factor.
    const qint64 old = QDateTime::currentMSecsSinceEpoch() - 200LL * 24 * 3600 * 1000;
    constexpr qint64 kOld = 400000;
    {
        // Opened only to create the tables, and closed again before the bare connection fills
        // them.
        TSiteStore store(path);
        QVERIFY(store.Open());
    }
    {
        TBare bare(path);
        QVERIFY(
            bare.Exec(QString("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                              "INSERT INTO events (received_ms, peer, kind, address, device_key, person_id, "
                              "params) SELECT %2 + i, '127.0.0.1:1', '/attendance', '127.0.0.1', 'OLD', 'p', "
                              "'[]' FROM n")
                          .arg(kOld)
                          .arg(old)));
        QCOMPARE(bare.Count("SELECT COUNT(*) FROM events"), kOld);
    }
    TEventWriter writer(path);
    std::mutex mu;
    std::optional<TEventWriterStats> whenStored;  // the counts once the new event was in
    // Set before Start so that no batch is missed. Only the first counts that include the new
    // event are kept, since later ones would show a clean-up further along.
    writer.OnBatch([&](const TEventWriterStats& stats) {
        std::lock_guard lk(mu);
        if (stats.written >= 1 && !whenStored) whenStored = stats;
    });
    QVERIFY(writer.Start());
    QVERIFY(writer.Post(Event("new")));
    QTRY_VERIFY_WITH_TIMEOUT(writer.Stats().written == 1, 30000);
    {
        std::lock_guard lk(mu);
        QVERIFY(whenStored);
        QVERIFY2(whenStored->pruning, "the new event waited for the whole clean-up");
        QVERIFY(whenStored->pruned < std::uint64_t(kOld));
    }
    // Stopped on another thread so that this one can poll with a time limit and report a slow
    // stop.
    auto stopped = std::async(std::launch::async, [&writer] { writer.Stop(); });
    QTRY_VERIFY_WITH_TIMEOUT(stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 5000);
    QVERIFY2(writer.Stats().pruned < std::uint64_t(kOld), "stopping waited for the whole clean-up");
    TBare bare(path);
    QCOMPARE(bare.Count("SELECT COUNT(*) FROM events WHERE device_key = 'KEY-A'"), 1);
    // What is left plus what was counted as pruned makes 400000, so stopping midway loses no step
    // from the count.
    QCOMPARE(bare.Count("SELECT COUNT(*) FROM events WHERE device_key = 'OLD'"),
             kOld - qint64(writer.Stats().pruned));
}

QTEST_GUILESS_MAIN(TestSpool)
#include "test_spool.moc"
