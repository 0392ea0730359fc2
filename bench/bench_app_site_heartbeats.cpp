// A site at full size against the window: 1,000 simulated terminals (127.0.60.1 and up) heartbeating
// every second and recognising 200 faces a second in all, posting to the window's own callback listener
// with the site store on, for 60 s. Goals: every callback the listener answered is stored (none dropped);
// the longest lateness of a 10 ms timer on the GUI thread stays under 50 ms; the store's insert rate is
// >= 0.5x bare prepared inserts of the same rows. For that last one, once the terminals have stopped, the
// rows stored are written again into two new files of the same schema, in as many transactions as the
// writer used: through the store (TSiteStore::AddEvents, which also keeps each terminal's state) and with
// one bare prepared insert; the writer's own time under load is printed beside them.
//
//   bench_app_site_heartbeats [seconds = 60] [terminals = 1000] [recognitions per second = 200]
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/FaceOpenDemo.h"
#include "app/site/SiteService.h"
#include "simulator/Simulator.h"
#include "BareSite.h"
#include "site/SiteStore.h"

namespace {

constexpr unsigned short kListenerPort = 19995;
const char* const kListenerHost = "127.0.0.1";

// The lateness of a 10 ms timer on the GUI thread: the longest, from when it starts.
struct TStallMeter {
    qint64 worstMs = 0;
    QElapsedTimer since;
    QTimer timer;

    TStallMeter() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout,
                         [this] { worstMs = std::max(worstMs, since.restart() - 10); });
    }
    void Start() {
        worstMs = 0;
        since.start();
        timer.start();
    }
    qint64 Stop() {
        timer.stop();
        return worstMs;
    }
};

void Spin(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

// Every event of the store at `path`, oldest first.
QList<vantor::TSiteEvent> AllEvents(const QString& path) {
    vantor::TSiteStore store(path);
    if (const auto r = store.Open(); !r) qFatal("%s", qPrintable(r.text));
    QList<vantor::TSiteEvent> all;
    vantor::TEventQuery query;
    query.limit = 100000;
    for (;;) {
        vantor::TEventPage page;
        if (const auto r = store.SearchEvents(query, page); !r) qFatal("%s", qPrintable(r.text));
        all += page.events;
        if (!page.next) break;
        query.before = page.next;
    }
    std::reverse(all.begin(), all.end());
    return all;
}

// Seconds to insert `events` into a new store file at `path` with one prepared insert, in `transactions`
// transactions of equal size, under the store's own settings (WAL, synchronous NORMAL).
double BareInserts(const QString& path, const QList<vantor::TSiteEvent>& events, qint64 transactions) {
    // The rows as the store keeps them, made before the clock starts.
    struct TRow {
        qint64 receivedMs;
        QString peer, kind, address, deviceKey, personId, params;
    };
    std::vector<TRow> rows;
    rows.reserve(static_cast<std::size_t>(events.size()));
    for (const vantor::TSiteEvent& e : events) {
        QString params = QStringLiteral("[");
        for (const auto& [name, value] : e.params)
            params += QStringLiteral("[\"%1\",\"%2\"],").arg(name, value);
        if (params.size() > 1) params.chop(1);
        params += u']';
        rows.push_back({e.receivedMs, e.peer, e.kind, e.address, e.deviceKey,
                        e.personId.isNull() ? QStringLiteral("") : e.personId, params});
    }
    const qint64 perTransaction = std::max<qint64>(
        1, (static_cast<qint64>(rows.size()) + transactions - 1) / std::max<qint64>(1, transactions));
    QElapsedTimer clock;
    {
        QSqlDatabase db;
        QSqlQuery insert;
        bench::OpenBare(path, db, insert);
        clock.start();
        for (std::size_t i = 0; i < rows.size();) {
            QSqlQuery(QStringLiteral("BEGIN IMMEDIATE"), db);
            for (qint64 k = 0; k < perTransaction && i < rows.size(); ++k, ++i) {
                const TRow& r = rows[i];
                insert.bindValue(0, QVariant::fromValue<qint64>(r.receivedMs));
                insert.bindValue(1, r.peer);
                insert.bindValue(2, r.kind);
                insert.bindValue(3, r.address);
                insert.bindValue(4, r.deviceKey);
                insert.bindValue(5, r.personId);
                insert.bindValue(6, r.params);
                if (!insert.exec()) qFatal("%s", qPrintable(insert.lastError().text()));
            }
            QSqlQuery(QStringLiteral("COMMIT"), db);
        }
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    return seconds;
}

// Seconds to write `events` through the store into a new file at `path`, in `transactions` batches.
double StoreInserts(const QString& path, const QList<vantor::TSiteEvent>& events, qint64 transactions) {
    vantor::TSiteStore store(path);
    if (const auto r = store.Open(); !r) qFatal("%s", qPrintable(r.text));
    const qint64 perTransaction =
        std::max<qint64>(1, (events.size() + transactions - 1) / std::max<qint64>(1, transactions));
    std::vector<QList<vantor::TSiteEvent>> batches;
    for (qsizetype i = 0; i < events.size(); i += perTransaction)
        batches.push_back(events.mid(i, perTransaction));
    QElapsedTimer clock;
    clock.start();
    for (const auto& batch : batches)
        if (const auto r = store.AddEvents(batch); !r) qFatal("%s", qPrintable(r.text));
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const std::size_t terminals = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 1000;
    const double recognitionsPerSecond = argc > 3 ? std::atof(argv[3]) : 200;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");  // no keyring is asked
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString sitePath = dir.filePath(QStringLiteral("site.sqlite"));

    TfrmFaceOpenDemo window;
    window.SetSitePath(sitePath);
    window.IdHTTPServer1Settings.DefaultPort = kListenerPort;
    window.IdHTTPServer1Settings.Bindings = kListenerHost;
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    QTest::mouseClick(window.findChild<QPushButton*>("BitBtn46"), Qt::LeftButton);  // 开始监听
    Spin(500);

    TStallMeter meter;
    meter.Start();
    Spin(3000);
    const qint64 idleWorst = meter.Stop();

    vantor::sim::TSimOptions o;
    o.address = "127.0.60.1";
    o.count = terminals;
    o.heartbeatEverySeconds = 1;
    o.recognizeEverySeconds = static_cast<double>(terminals) / recognitionsPerSecond;
    vantor::sim::TSimulator sim(o);
    std::string error;
    if (!sim.Start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto pointAt = [&](const std::string& base) {
        for (std::size_t i = 0; i < sim.Count(); ++i) {
            vantor::sim::TEffects effects;
            sim.Terminal(i).Handle(
                {"POST", "setDeviceHeartBeat", {{"pass", o.password}, {"url", base + "/heartbeat"}}},
                effects);
            sim.Terminal(i).Handle({"POST",
                                    "setIdentifyCallBack",
                                    {{"pass", o.password}, {"callbackUrl", base + "/attendance"}}},
                                   effects);
        }
    };
    pointAt("http://" + std::string(kListenerHost) + ":" + std::to_string(kListenerPort));

    meter.Start();
    QElapsedTimer run;
    run.start();
    for (int t = 5; t <= seconds; t += 5) {
        Spin(static_cast<int>(t * 1000 - run.elapsed()));
        const auto s = sim.Stats();
        const auto w = window.Site().WriterStats();
        std::printf("t=%3ds delivered %llu kept %llu in flight %llu; stored %llu queued %zu dropped %llu\n",
                    t, static_cast<unsigned long long>(s.delivered), static_cast<unsigned long long>(s.kept),
                    static_cast<unsigned long long>(s.inFlight), static_cast<unsigned long long>(w.written),
                    w.queued, static_cast<unsigned long long>(w.dropped));
        std::fflush(stdout);
    }
    const double runSeconds = static_cast<double>(run.elapsed()) / 1000.0;
    // The terminals now call a port nobody listens on: what the listener answered is settled once the
    // callbacks in flight to it have ended.
    pointAt("http://127.0.0.1:9");
    std::uint64_t delivered = 0;
    for (int still = 0; still < 4;) {
        Spin(500);
        const std::uint64_t now = sim.Stats().delivered;
        still = now == delivered ? still + 1 : 0;
        delivered = now;
    }
    const qint64 busyWorst = meter.Stop();
    const auto offered = sim.Stats();
    sim.Stop();
    if (!window.Site().FlushWriter(60000)) qFatal("the writer did not finish");
    const auto w = window.Site().WriterStats();

    const QList<vantor::TSiteEvent> stored = AllEvents(sitePath);
    const qint64 transactions = static_cast<qint64>(w.batches);
    const double writerSeconds = static_cast<double>(w.writeNs) / 1e9;
    const double storeSeconds =
        StoreInserts(dir.filePath(QStringLiteral("again.sqlite")), stored, transactions);
    const double bareSeconds = BareInserts(dir.filePath(QStringLiteral("bare.sqlite")), stored, transactions);
    const double storeRate = static_cast<double>(stored.size()) / storeSeconds;
    const double bareRate = static_cast<double>(stored.size()) / bareSeconds;

    std::printf(
        "%zu terminals, %.0f s: callbacks answered %llu (%.0f/s), events stored %lld, dropped %llu%s\n",
        terminals, runSeconds, static_cast<unsigned long long>(delivered),
        static_cast<double>(delivered) / runSeconds, static_cast<long long>(stored.size()),
        static_cast<unsigned long long>(w.dropped),
        w.lastError.isEmpty() ? "" : qPrintable(QStringLiteral(" (") + w.lastError + u')'));
    std::printf("heartbeats offered %llu delivered %llu\n",
                static_cast<unsigned long long>(offered.heartbeatsOffered),
                static_cast<unsigned long long>(offered.heartbeatsDelivered));
    std::printf("longest GUI stall: %lld ms under load, %lld ms idle before (goal < 50 ms)\n",
                static_cast<long long>(busyWorst), static_cast<long long>(idleWorst));
    std::printf("the writer under load: %llu events in %llu transactions, %.2f s writing (%.0f/s)\n",
                static_cast<unsigned long long>(w.written), static_cast<unsigned long long>(w.batches),
                writerSeconds, static_cast<double>(w.written) / writerSeconds);
    std::printf(
        "the same rows again, %lld transactions: store %.0f/s (%.2f s), bare prepared %.0f/s (%.2f s), "
        "ratio %.2f (goal >= 0.5)\n",
        static_cast<long long>(transactions), storeRate, storeSeconds, bareRate, bareSeconds,
        storeRate / bareRate);
    const bool met = static_cast<std::uint64_t>(stored.size()) == delivered && w.dropped == 0 &&
                     busyWorst < 50 && storeRate >= 0.5 * bareRate;
    return met ? 0 : 2;
}
