// The event writer: every event posted is written or counted as dropped, with the reason kept, whatever the
// database does (locked by another connection, read-only, newer); two writers on one file lose nothing.
#include <sys/ioctl.h>
#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <linux/fs.h>
#include <thread>

#include "site/EventWriter.h"

using namespace vantor;

namespace {

// Runs the event writer against real SQLite files in one temporary directory and compares its
// counters and last error with the rows a separate store reads back. Events are posted, taken to
// the database by the writer's worker, waited for with Flush, and then checked through Stats and
// Stored. Each test uses its own file name, so no rows carry over. The tests that lock or
// write-protect the file turn the spool off, so that a refused event shows up in the counters.
TSiteEvent Event(int n, const std::string& key = "KEY-A", std::int64_t ms = 0) {
    // Zero means now, which also keeps default events well inside the retention period.
    if (!ms) ms = QDateTime::currentMSecsSinceEpoch();
    return SiteEventFrom(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)),
                         "127.0.0.201:4000", "/attendance",
                         {{"deviceKey", key}, {"personId", std::to_string(n)}});
}

// Returns -1 on failure, so a store that can't be read is not mistaken for an empty one. The limit
// must stay above the largest count expected here, 12000.
qint64 Stored(const QString& path) {
    TSiteStore store(path);
    if (!store.Open()) return -1;
    TEventQuery all;
    all.limit = 100000;
    TEventPage page;
    return store.SearchEvents(all, page) ? page.events.size() : -1;
}

// Another connection that holds the file's write lock until Release.
class TLockHolder {
public:
    explicit TLockHolder(const QString& path) {
        // The connection name is fixed, so only one holder may exist at a time: adding the same
        // name again replaces the first connection.
        db_ = QSqlDatabase::addDatabase("QSQLITE", "holder");
        db_.setDatabaseName(path);
        // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
        // write. The transaction belongs to the connection and outlives this temporary query.
        held_ = db_.open() && QSqlQuery(db_).exec("BEGIN IMMEDIATE");
    }
    ~TLockHolder() {
        Release();
        db_.close();
        // Qt wants no handle left on a connection when it is removed, so the member is emptied
        // first.
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase("holder");
    }
    bool Held() const { return held_; }
    void Release() {
        if (held_) QSqlQuery(db_).exec("ROLLBACK");
        // Cleared so that the destructor does not roll back a second time after an explicit
        // Release.
        held_ = false;
    }

private:
    QSqlDatabase db_;
    bool held_ = false;
};

// Makes a file read-only even for root (immutable, where the file system has the flag) and undoes it.
class TReadOnlyFile {
public:
    explicit TReadOnlyFile(const QString& path) : path_(path) {
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        if (geteuid() == 0) immutable_ = SetImmutable(true);
    }
    ~TReadOnlyFile() {
        // The flag goes first, because an immutable file refuses a permission change and could not
        // be deleted with the temporary directory.
        if (immutable_) SetImmutable(false);
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
    }
    bool Holds() const {
        // Tries a real open instead of trusting the two steps above, since either may have no
        // effect for this user or file system.
        QFile f(path_);
        return !f.open(QIODevice::ReadWrite);
    }

private:
    bool SetImmutable(bool on) {
        // Read-only access is enough for the flag calls and still works once the write permission
        // is gone.
        const int fd = ::open(path_.toLocal8Bit().constData(), O_RDONLY);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        // If the flags could not be read, nothing is written, so the file's other flags are not
        // overwritten with zero.
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }
    QString path_;
    bool immutable_ = false;
};

}  // namespace

class TestWriter : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    QString File(const QString& name) const { return dir_.filePath(name); }

private slots:
    void writesWhatManyThreadsPost();
    void fullQueueDropsAreCounted();
    void lockedBatchCountsAndGoesOn();
    void readOnlyFileCountsDrops();
    void newerSchemaRefusesEverything();
    void twoWritersOnOneFile();
    void deletesOldEventsAtStart();
};

void TestWriter::writesWhatManyThreadsPost() {
    const QString path = File("threads.sqlite");
    TEventWriter writer(path);
    const TSiteResult started = writer.Start();
    QVERIFY2(started, qPrintable(started.text));
    std::vector<std::thread> posters;
    // Four threads post 2500 events each, 10000 in all. Their number ranges start at 0, 10000,
    // 20000 and 30000 and do not overlap.
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&writer, t] {
            for (int i = 0; i < 2500; ++i) writer.Post(Event(t * 10000 + i, "KEY-" + std::to_string(t)));
        });
    for (auto& p : posters) p.join();
    QVERIFY(writer.Flush(std::chrono::seconds(60)));
    writer.Stop();
    const TEventWriterStats stats = writer.Stats();
    QCOMPARE(stats.written, 10000u);
    QCOMPARE(stats.dropped, 0u);
    QCOMPARE(stats.queued, 0u);
    QVERIFY(stats.lastError.isEmpty());
    QCOMPARE(Stored(path), 10000);
    QVERIFY(!writer.Post(Event(1)));  // after Stop: dropped and counted
    QCOMPARE(writer.Stats().dropped, 1u);
}

void TestWriter::fullQueueDropsAreCounted() {
    const QString path = File("full.sqlite");
    TEventWriter::TOptions options;
    options.maxQueued = 10;
    options.spool = false;  // in memory until the store takes them
    TEventWriter writer(path, options);
    QVERIFY(writer.Start());
    // Locked only after Start, so that opening the file is not what fails. Being declared after
    // the writer, the lock is also released first if a check returns early.
    TLockHolder lock(path);
    QVERIFY(lock.Held());
    int accepted = 0;
    for (int i = 0; i < 50; ++i) accepted += writer.Post(Event(i)) ? 1 : 0;
    QCOMPARE(accepted, 10);  // the worker is stuck on the lock: nothing leaves the queue
    QCOMPARE(writer.Stats().dropped, 40u);
    QVERIFY2(writer.Stats().lastError.contains("等待写入的事件已满 10 条"),
             qPrintable(writer.Stats().lastError));
    lock.Release();
    QVERIFY(writer.Flush(std::chrono::seconds(60)));
    QCOMPARE(writer.Stats().written, 10u);
    QCOMPARE(Stored(path), 10);
}

void TestWriter::lockedBatchCountsAndGoesOn() {
    const QString path = File("locked.sqlite");
    TEventWriter::TOptions options;
    options.busyRetries = 0;
    options.spool = false;  // spooled events wait for the lock instead
    TEventWriter writer(path, options);
    QVERIFY(writer.Start());
    {
        TLockHolder lock(path);
        QVERIFY(lock.Held());
        QVERIFY(writer.Post(Event(1)));
        // Flush succeeds although the event is lost: it waits until nothing is pending, not until
        // everything is stored.
        QVERIFY(writer.Flush(std::chrono::seconds(60)));  // the busy time-out passes first
    }
    const TEventWriterStats stats = writer.Stats();
    QCOMPARE(stats.dropped, 1u);
    QCOMPARE(stats.written, 0u);
    QCOMPARE(stats.lastError, path + ": 无法写入事件：database is locked");
    QVERIFY(writer.Post(Event(2)));
    QVERIFY(writer.Flush(std::chrono::seconds(60)));
    QCOMPARE(writer.Stats().written, 1u);
    QCOMPARE(Stored(path), 1);
}

void TestWriter::readOnlyFileCountsDrops() {
    const QString path = File("readonly.sqlite");
    {
        // Creates the file with its tables and closes it, so there is something to protect.
        TSiteStore store(path);
        QVERIFY(store.Open());
    }
    TReadOnlyFile readOnly(path);
    if (!readOnly.Holds()) QSKIP("this file system lets this user write any file");
    TEventWriter::TOptions options;
    options.spool = false;  // spooled events would wait in the spool for a store that takes them
    TEventWriter writer(path, options);
    // Not checked here, because a read-only file may be refused at Start or only at the first
    // write. Both must end in three drops.
    const TSiteResult started = writer.Start();
    for (int i = 0; i < 3; ++i) writer.Post(Event(i));
    QVERIFY(writer.Flush(std::chrono::seconds(60)));
    const TEventWriterStats stats = writer.Stats();
    qInfo().noquote() << "read-only:" << stats.lastError;
    QCOMPARE(stats.dropped, 3u);
    QCOMPARE(stats.written, 0u);
    QVERIFY2(stats.lastError.startsWith(path + ": 无法"), qPrintable(stats.lastError));
    QVERIFY2(stats.lastError.contains("readonly") || stats.lastError.contains("read-only") ||
                 stats.lastError.contains("unable to open"),
             qPrintable(stats.lastError));
    // When Start itself failed, later drops must not replace its reason.
    if (!started) QCOMPARE(started.text, stats.lastError);
}

void TestWriter::newerSchemaRefusesEverything() {
    const QString path = File("newer.sqlite");
    {
        TSiteStore store(path);
        QVERIFY(store.Open());
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "newer");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        // Raises the stored schema version above the one the store has just written.
        QVERIFY(QSqlQuery(db).exec("UPDATE site_meta SET value = '9' WHERE name = 'schema_version'"));
        db.close();
    }
    QSqlDatabase::removeDatabase("newer");
    TEventWriter writer(path);
    const TSiteResult started = writer.Start();
    QCOMPARE(started.fault, TSiteFault::Newer);
    // After a refused Start the event is turned away at once, but still counted.
    QVERIFY(!writer.Post(Event(1)));
    QCOMPARE(writer.Stats().dropped, 1u);
    QCOMPARE(writer.Stats().lastError, started.text);
}

void TestWriter::twoWritersOnOneFile() {
    const QString path = File("two.sqlite");
    TEventWriter::TOptions small;
    // Each writer gets 6000 events, so batches of at most 50 mean at least 120 transactions
    // apiece.
    small.maxBatch = 50;  // many transactions, so that the two interleave
    TEventWriter first(path, small), second(path, small);
    QVERIFY(first.Start());
    QVERIFY(second.Start());
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&, t] {
            TEventWriter& w = t % 2 ? second : first;
            for (int i = 0; i < 3000; ++i) w.Post(Event(i, "KEY-" + std::to_string(t)));
        });
    for (auto& p : posters) p.join();
    QVERIFY(first.Flush(std::chrono::seconds(60)));
    QVERIFY(second.Flush(std::chrono::seconds(60)));
    first.Stop();
    second.Stop();
    QCOMPARE(first.Stats().dropped + second.Stats().dropped, 0u);
    QCOMPARE(first.Stats().written + second.Stats().written, 12000u);
    QCOMPARE(Stored(path), 12000);
}

void TestWriter::deletesOldEventsAtStart() {
    const QString path = File("retention.sqlite");
    // 64 bits are needed: 91 days are 7,862,400,000 ms, too many for a 32-bit int.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch(), day = 24 * 3600 * 1000;
    {
        TSiteStore store(path);
        QVERIFY(store.Open());
        // Only the event of 91 days is past the limit, so one is pruned and two remain.
        QVERIFY(store.AddEvents(
            {Event(1, "K", now - 91 * day), Event(2, "K", now - 89 * day), Event(3, "K", now)}));
    }
    TEventWriter writer(path);  // 90 days by default
    QVERIFY(writer.Start());
    // Pruning may still be running when Start returns, so wait for it before stopping the writer
    // and reading the count.
    QTRY_VERIFY_WITH_TIMEOUT(!writer.Stats().pruning, 10000);
    writer.Stop();
    QCOMPARE(writer.Stats().pruned, 1u);
    QCOMPARE(Stored(path), 2);
}

// Provides the core application that Qt's SQL drivers need, without a display.
QTEST_GUILESS_MAIN(TestWriter)
#include "test_writer.moc"
