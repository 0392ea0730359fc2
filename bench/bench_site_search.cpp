// The site store at the size of a busy site: a store of N events (default 1,000,000: 50 terminals over 90
// days) is filled through TSiteStore::AddEvents and, in the same run, the same rows through bare prepared
// inserts into a store with the same schema; then one terminal's last day is searched through
// TSiteStore::SearchEvents (all its pages) and by the sqlite3 shell on the same file. Goals: store inserts >=
// 0.5x bare inserts; search <= 1.5x the shell (the shell's start subtracted). Prints the plan the database
// uses for the search.
//
//   bench_site_search [events = 1000000] [rounds = 7] [folder]
//   with a folder, the filled store is kept there and a later run with the same folder searches it again
//   without filling (no insert figures then)
//   needs the sqlite3 shell (Debian package sqlite3) for the search baseline
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "BareSite.h"
#include "site/SiteStore.h"

namespace {

constexpr int kTerminals = 50;
constexpr qint64 kDayMs = 24LL * 3600 * 1000;
constexpr int kBatch = 5000;

// Event i of the site: terminals in turn, spread evenly over 90 days up to `now`, one in six a heartbeat.
vantor::TSiteEvent Event(qint64 i, qint64 count, qint64 now) {
    vantor::TSiteEvent e;
    const int t = static_cast<int>(i % kTerminals);
    e.receivedMs = now - 90 * kDayMs + (90 * kDayMs) * i / count;
    e.peer = QStringLiteral("10.0.%1.%2:40000").arg(t / 200).arg(t % 200 + 10);
    e.address = QStringLiteral("10.0.%1.%2").arg(t / 200).arg(t % 200 + 10);
    e.deviceKey = QStringLiteral("KEY-%1").arg(t);
    const bool heartbeat = i % 6 == 0;
    e.kind = heartbeat ? QStringLiteral("/heartbeat") : QStringLiteral("/attendance");
    if (!heartbeat) e.personId = QString::number(10000 + i % 800);
    e.params = {{QStringLiteral("deviceKey"), e.deviceKey},
                {QStringLiteral("time"), QString::number(e.receivedMs)},
                {QStringLiteral("ip"), e.address}};
    if (heartbeat)
        e.params += {{QStringLiteral("personCount"), QStringLiteral("800")},
                     {QStringLiteral("faceCount"), QStringLiteral("800")}};
    else
        e.params +=
            {{QStringLiteral("personId"), e.personId}, {QStringLiteral("type"), QStringLiteral("face_0")}};
    return e;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds to fill `path` through the store.
double FillThroughStore(const QString& path, qint64 count, qint64 now) {
    vantor::TSiteStore store(path);
    if (const auto r = store.Open(); !r) qFatal("%s", qPrintable(r.text));
    QElapsedTimer clock;
    clock.start();
    for (qint64 i = 0; i < count;) {
        QList<vantor::TSiteEvent> batch;
        for (int k = 0; k < kBatch && i < count; ++k, ++i) batch << Event(i, count, now);
        if (const auto r = store.AddEvents(batch); !r) qFatal("%s", qPrintable(r.text));
    }
    return clock.elapsed() / 1000.0;
}

// Seconds to put the same rows into `path` (a store with the same schema, made by the store) with one
// prepared insert, kBatch rows per transaction: what the events table costs without the store's work.
double FillBare(const QString& path, qint64 count, qint64 now) {
    QElapsedTimer clock;
    {
        QSqlDatabase db;
        QSqlQuery insert;
        bench::OpenBare(path, db, insert);
        clock.start();
        for (qint64 i = 0; i < count;) {
            db.transaction();
            for (int k = 0; k < kBatch && i < count; ++k, ++i) {
                const vantor::TSiteEvent e = Event(i, count, now);
                QString params =
                    QStringLiteral("[");  // the same text the store keeps, made as simply as it can be
                for (const auto& [name, value] : e.params)
                    params += QStringLiteral("[\"%1\",\"%2\"],").arg(name, value);
                params.chop(1);
                params += u']';
                insert.addBindValue(QVariant::fromValue<qint64>(e.receivedMs));
                insert.addBindValue(e.peer);
                insert.addBindValue(e.kind);
                insert.addBindValue(e.address);
                insert.addBindValue(e.deviceKey);
                insert.addBindValue(e.personId.isNull() ? QStringLiteral("")
                                                        : e.personId);  // empty, not NULL
                insert.addBindValue(params);
                if (!insert.exec()) qFatal("%s", qPrintable(insert.lastError().text()));
            }
            db.commit();
        }
    }
    const double seconds = clock.elapsed() / 1000.0;
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    return seconds;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const qint64 count = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 7;
    QTemporaryDir temporary;
    const QDir dir(argc > 3 ? QString::fromLocal8Bit(argv[3]) : temporary.path());
    const qint64 now = 1765000000000;  // a fixed clock: every run searches the same rows
    const QString storePath = dir.filePath(QStringLiteral("site.sqlite"));

    if (!QFileInfo::exists(storePath)) {
        const double storeSeconds = FillThroughStore(storePath, count, now);
        const QString barePath = dir.filePath(QStringLiteral("bare.sqlite"));
        const double bareSeconds = FillBare(barePath, count, now);
        QFile::remove(barePath);
        std::printf(
            "insert %lld events: store %.2f s (%.0f/s), bare prepared %.2f s (%.0f/s), ratio %.2f (goal >= "
            "0.5)\n",
            static_cast<long long>(count), storeSeconds, count / storeSeconds, bareSeconds,
            count / bareSeconds, bareSeconds / storeSeconds);
    }

    vantor::TEventQuery query;
    query.deviceKeys = {QStringLiteral("KEY-7")};
    query.sinceMs = now - kDayMs;
    query.untilMs = now;
    query.limit = 100000;
    vantor::TSiteStore store(storePath);
    if (const auto r = store.Open(); !r) qFatal("%s", qPrintable(r.text));
    QStringList plan;
    store.ExplainSearch(query, plan);
    std::printf("plan: %s\n", qPrintable(plan.join(QStringLiteral(" | "))));

    // Each round runs the search kRepeat times on either side; the shell's figure is the wall time of a
    // shell running the query kRepeat times less that of a shell running nothing, so its start does not
    // count.
    constexpr int kRepeat = 200;
    const QString select =
        QStringLiteral(
            "SELECT id, received_ms, peer, kind, address, device_key, person_id, params FROM events "
            "WHERE device_key = 'KEY-7' AND received_ms >= %1 AND received_ms < %2 "
            "ORDER BY received_ms DESC, id DESC LIMIT 100001;\n")
            .arg(now - kDayMs)
            .arg(now);
    const auto runShell = [&storePath](const QString& script) {
        QElapsedTimer clock;
        clock.start();
        QProcess sqlite;
        sqlite.setStandardOutputFile(QProcess::nullDevice());
        sqlite.start(QStringLiteral("sqlite3"), {storePath});
        if (!sqlite.waitForStarted())
            qFatal("the sqlite3 shell is needed for the baseline (apt-get install sqlite3)");
        sqlite.write(script.toUtf8());
        sqlite.closeWriteChannel();
        sqlite.waitForFinished(120000);
        return clock.nsecsElapsed() / 1e6;
    };
    std::vector<double> ours, shell;
    qsizetype rows = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        for (int repeat = 0; repeat < kRepeat; ++repeat) {
            vantor::TEventQuery page = query;
            rows = 0;
            for (;;) {
                vantor::TEventPage got;
                if (const auto r = store.SearchEvents(page, got); !r) qFatal("%s", qPrintable(r.text));
                rows += got.events.size();
                if (!got.next) break;
                page.before = got.next;
            }
        }
        ours.push_back(clock.nsecsElapsed() / 1e6 / kRepeat);
        const double idle = runShell(QString());
        shell.push_back(std::max(0.001, runShell(select.repeated(kRepeat)) - idle) / kRepeat);
    }
    std::printf(
        "search one terminal's last day (%lld rows): store %.2f ms, sqlite3 shell %.2f ms (medians of %d), "
        "ratio %.2f (goal <= 1.5)\n",
        static_cast<long long>(rows), Median(ours), Median(shell), rounds, Median(ours) / Median(shell));
    return 0;
}
