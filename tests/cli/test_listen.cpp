// vantorctl listen: curl posts the three callbacks; each becomes one JSON line and gets the console's reply;
// SIGINT and SIGTERM stop it cleanly. With --site: what was answered is in the store after a kill -9 and
// the next start, also while another process held the store's lock; a bad store file or a file size limit
// leaves every callback answered; memory stays bounded by bytes when nobody reads the output.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "FakeServer.h"
#include "site/SiteStore.h"

using namespace testsupport;

namespace {
const QString kBind = QString::fromStdString(Loopback(83));

// A running `vantorctl listen`, its port read from what it says on standard error.
struct Listener {
    QProcess process;
    QString err;
    QString port;

    bool Start(const QStringList& extra, std::function<void()> childSetup = nullptr) {
        if (childSetup) process.setChildProcessModifier(childSetup);
        process.start(QStringLiteral(VANTORCTL),
                      QStringList{"listen", "--bind", kBind, "--port", "0"} + extra);
        if (!process.waitForStarted()) return false;
        QDeadlineTimer deadline(20000);
        while (!err.contains("port ") && !deadline.hasExpired()) {
            process.waitForReadyRead(100);
            err += QString::fromUtf8(process.readAllStandardError());
            if (process.state() == QProcess::NotRunning) break;
        }
        port = QRegularExpression("port (\\d+)").match(err).captured(1);
        return !port.isEmpty();
    }
    std::string Url(const char* path) const {
        return "http://" + kBind.toStdString() + ":" + port.toStdString() + path;
    }
    // SIGTERM and the end: its exit code, or -1 when it did not end normally.
    int Stop() {
        ::kill(process.processId(), SIGTERM);
        if (!process.waitForFinished(20000)) return -2;
        err += QString::fromUtf8(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    void Kill() {
        ::kill(process.processId(), SIGKILL);
        process.waitForFinished(20000);
    }
};

// The person ids of the recognitions stored in `path`, through a connection of the test's own.
std::multiset<QString> StoredPersons(const QString& path) {
    std::multiset<QString> ids;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "reader");
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            q.exec("SELECT person_id FROM events WHERE kind = '/attendance'");
            while (q.next()) ids.insert(q.value(0).toString());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("reader");
    return ids;
}

QStringList SpoolFiles(const QString& store) {
    const QFileInfo f(store);
    return f.absoluteDir().entryList({f.fileName() + "-spool-*"}, QDir::Files);
}

// Another process (python3's sqlite3) holding the store's write lock until Release.
struct LockHolder {
    QProcess process;
    bool Hold(const QString& path) {
        process.start("python3", {"-c",
                                  "import sqlite3, sys\n"
                                  "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=30)\n"
                                  "c.execute('BEGIN IMMEDIATE')\n"
                                  "print('held', flush=True)\n"
                                  "sys.stdin.read()\n"
                                  "c.execute('ROLLBACK')\n",
                                  path});
        if (!process.waitForStarted()) return false;
        QByteArray out;
        QDeadlineTimer deadline(20000);
        while (!out.contains("held") && !deadline.hasExpired() && process.state() == QProcess::Running)
            if (process.waitForReadyRead(100)) out += process.readAllStandardOutput();
        return out.contains("held");
    }
    bool Release() {
        process.closeWriteChannel();
        return process.waitForFinished(20000) && process.exitCode() == 0;
    }
};

std::string Recognition(const QString& person, int bodyBytes = 0) {
    return "personId=" + person.toStdString() + "&time=1505802056324&deviceKey=SN1" +
           (bodyBytes ? "&photo=" + std::string(static_cast<std::size_t>(bodyBytes), 'a') : "");
}

// AddressSanitizer's allocator keeps freed blocks in quarantine (256 MB by default), so a peak measured under
// it says nothing of the program's bounds: those are checked in the plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakTells = false;
#else
constexpr bool kPeakTells = true;
#endif

long VmHwmKiB(qint64 pid) {
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const auto m = QRegularExpression("VmHWM:\\s+(\\d+) kB").match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

struct Curl {
    int exitCode = -1;
    QString head, body;
};

// One request with curl; the reply's head and body apart.
Curl Post(const QStringList& args) {
    QProcess p;
    p.start("curl", QStringList{"-s", "-i", "--max-time", "10"} + args);
    Curl c;
    if (!p.waitForFinished(15000)) return c;
    c.exitCode = p.exitCode();
    const QString all = QString::fromUtf8(p.readAllStandardOutput());
    const int split = all.indexOf("\r\n\r\n");
    c.head = all.left(split);
    c.body = split < 0 ? QString() : all.mid(split + 4);
    return c;
}
}  // namespace

class ListenTest : public QObject {
    Q_OBJECT

private slots:
    void callbacksAndStop_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void callbacksAndStop() {
        QFETCH(int, signal);
        QProcess ctl;
        ctl.start(QStringLiteral(VANTORCTL), {"listen", "--bind", kBind, "--port", "0"});
        QVERIFY(ctl.waitForStarted());
        QString started;
        QTRY_VERIFY_WITH_TIMEOUT((started += QString::fromUtf8(ctl.readAllStandardError())).contains("port "),
                                 10000);
        const QString port = QRegularExpression("port (\\d+)").match(started).captured(1);
        const QString root = "http://" + kBind + ":" + port;

        const Curl attendance =
            Post({"--data", "personId=10001&time=1505802056324&deviceKey=SN1&name=%E5%BC%A0+%E4%B8%89",
                  root + "/Attendance?extra=q"});
        QCOMPARE(attendance.exitCode, 0);
        QVERIFY2(attendance.head.startsWith("HTTP/1.1 200"), qPrintable(attendance.head));
        QVERIFY(attendance.head.contains("Server: IIS/6.0"));
        QCOMPARE(attendance.body, QString(R"({"result":1,"success":true})"));

        const Curl heartbeat = Post(
            {root + "/heartbeat?deviceKey=SN1&time=1505802056324&ip=10.0.0.7&personCount=12&faceCount=30"});
        QVERIFY(heartbeat.head.startsWith("HTTP/1.1 200"));
        QVERIFY(heartbeat.head.contains("Content-Length: 0"));

        const Curl bad =
            Post({root + "/heartbeat?deviceKey=SN1&time=1505802056324&personCount=1&faceCount=x"});
        QVERIFY(bad.head.startsWith("HTTP/1.1 200"));  // answered, not printed
        QVERIFY(!bad.head.contains("IIS/6.0"));

        const Curl imgreg =
            Post({"--data", "deviceKey=SN1&personId=10001&time=1505802056324&faceId=F1&imgPath=/p/a.jpg",
                  root + "/imgreg"});
        QVERIFY(imgreg.head.startsWith("HTTP/1.1 200"));
        const Curl other = Post({root + "/attendance/"});
        QVERIFY(other.head.startsWith("HTTP/1.1 404"));

        QStringList lines;
        QTRY_VERIFY_WITH_TIMEOUT(
            (lines += QString::fromUtf8(ctl.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
                    .size() >= 3,
            10000);
        QCOMPARE(lines.size(), 3);
        QStringList paths;
        for (const QString& line : lines) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            paths << o["path"].toString();
            QVERIFY2(o["peer"].toString().startsWith("127.0.0.1:"), qPrintable(line));
            QVERIFY(QDateTime::fromString(o["time"].toString(), Qt::ISODateWithMs).isValid());
            QCOMPARE(o["parameters"].toObject()["deviceKey"].toString(), QString("SN1"));
        }
        paths.sort();
        QCOMPARE(paths, (QStringList{"/attendance", "/heartbeat", "/imgreg"}));
        const QJsonObject first = QJsonDocument::fromJson(lines[0].toUtf8()).object();
        QCOMPARE(first["path"].toString(), QString("/attendance"));  // answered only after its line
        const QJsonObject params = first["parameters"].toObject();
        QCOMPARE(params["name"].toString(), QString("张 三"));
        QCOMPARE(params["extra"].toString(), QString("q"));

        ::kill(ctl.processId(), signal);
        QVERIFY(ctl.waitForFinished(10000));
        QCOMPARE(ctl.exitStatus(), QProcess::NormalExit);
        QCOMPARE(ctl.exitCode(), 0);
        QVERIFY(QString::fromUtf8(ctl.readAllStandardError()).contains("listener stopped"));
        QVERIFY(Post({root + "/heartbeat"}).exitCode != 0);  // the port is closed
    }

    // Nobody reads the output: every callback is still answered at once, the lines beyond --buffer are
    // dropped and counted, and SIGTERM ends the program.
    void outputNotRead() {
        int fds[2];
        QVERIFY(::pipe(fds) == 0);
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);  // full after a few lines
        QProcess ctl;
        ctl.setChildProcessModifier([out = fds[1]] { ::dup2(out, STDOUT_FILENO); });
        ctl.start(QStringLiteral(VANTORCTL), {"listen", "--bind", kBind, "--port", "0", "--buffer", "5"});
        ::close(fds[1]);
        QVERIFY(ctl.waitForStarted());
        QString err;
        QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(ctl.readAllStandardError())).contains("port "),
                                 10000);
        const QString port = QRegularExpression("port (\\d+)").match(err).captured(1);
        const std::string url = "http://" + kBind.toStdString() + ":" + port.toStdString() + "/attendance";
        const std::string body = "personId=1&time=1505802056324&deviceKey=SN1&name=" + std::string(2000, 'a');
        for (int i = 0; i < 30; ++i) QCOMPARE(PostForm(url, body), 200L);
        ::kill(ctl.processId(), SIGTERM);
        QVERIFY(ctl.waitForFinished(5000));
        ::close(fds[0]);
        QCOMPARE(ctl.exitStatus(), QProcess::NormalExit);
        QCOMPARE(ctl.exitCode(), 0);
        err += QString::fromUtf8(ctl.readAllStandardError());
        QVERIFY2(QRegularExpression("vantorctl: \\d+ lines dropped").match(err).hasMatch(), qPrintable(err));
        QVERIFY(err.contains("listener stopped"));
    }

    void portTaken() {
        QProcess first;
        first.start(QStringLiteral(VANTORCTL), {"listen", "--bind", kBind, "--port", "0"});
        QString started;
        QTRY_VERIFY_WITH_TIMEOUT(
            (started += QString::fromUtf8(first.readAllStandardError())).contains("port "), 10000);
        const QString port = QRegularExpression("port (\\d+)").match(started).captured(1);
        QProcess second;
        second.start(QStringLiteral(VANTORCTL), {"listen", "--bind", kBind, "--port", port});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 2);
        QVERIFY(QString::fromUtf8(second.readAllStandardError()).contains("Cannot listen"));
        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }

    // Raw posters keep sending recognitions while listen --site is killed with -9: every one that got a
    // 200 is in the store once the next start has replayed what the killed run left.
    void killedUnderLoadKeepsWhatWasAnswered() {
        QTemporaryDir dir;
        const QString store = dir.filePath("site.sqlite");
        Listener first;
        QVERIFY2(first.Start({"--site", store}), qPrintable(first.err));
        const std::string url = first.Url("/attendance");
        std::atomic<bool> stop{false};
        std::atomic<int> answered{0};
        std::mutex mu;
        std::vector<QString> ok;
        std::vector<std::thread> posters;
        for (int t = 0; t < 4; ++t)
            posters.emplace_back([&, t] {
                for (int i = 0; !stop; ++i) {
                    const QString id = QString("P%1-%2").arg(t).arg(i);
                    if (PostForm(url, Recognition(id)) != 200) continue;
                    std::lock_guard lk(mu);
                    ok.push_back(id);
                    ++answered;
                }
            });
        QTRY_VERIFY_WITH_TIMEOUT(answered >= 1500, 120000);
        first.Kill();  // while the posters go on
        stop = true;
        for (auto& p : posters) p.join();
        QCOMPARE(first.process.exitStatus(), QProcess::CrashExit);

        Listener next;
        QVERIFY2(next.Start({"--site", store}), qPrintable(next.err));
        QCOMPARE(next.Stop(), 0);
        const std::multiset<QString> stored = StoredPersons(store);
        int missing = 0;
        for (const QString& id : ok) missing += stored.count(id) ? 0 : 1;
        qInfo() << ok.size() << "answered," << stored.size() << "stored," << missing << "missing";
        QCOMPARE(missing, 0);
        for (const QString& id : ok) QVERIFY2(stored.count(id) <= 1, qPrintable(id));  // replayed once
        QVERIFY2(SpoolFiles(store).isEmpty(), qPrintable(SpoolFiles(store).join(' ')));
    }

    // Another process holds the store's write lock: callbacks are answered all the same (from the spool);
    // they land once the lock is let go, or at the next start when the listener was killed meanwhile.
    void lockedStoreAnswersAndKeeps_data() {
        QTest::addColumn<bool>("killed");
        QTest::newRow("lock released while running") << false;
        QTest::newRow("killed while locked") << true;
    }
    void lockedStoreAnswersAndKeeps() {
        QFETCH(bool, killed);
        QTemporaryDir dir;
        const QString store = dir.filePath("site.sqlite");
        Listener listen;
        QVERIFY2(listen.Start({"--site", store}), qPrintable(listen.err));
        LockHolder lock;
        QVERIFY(lock.Hold(store));
        const std::string url = listen.Url("/attendance");
        std::atomic<int> answered{0};
        std::vector<std::thread> posters;
        for (int t = 0; t < 4; ++t)
            posters.emplace_back([&, t] {
                for (int i = 0; i < 75; ++i)
                    if (PostForm(url, Recognition(QString("L%1-%2").arg(t).arg(i))) == 200) ++answered;
            });
        for (auto& p : posters) p.join();
        QCOMPARE(answered.load(), 300);
        QVERIFY(lock.process.state() == QProcess::Running);  // all of them answered under the lock
        if (killed) {
            listen.Kill();
            QVERIFY(lock.Release());
            Listener next;
            QVERIFY2(next.Start({"--site", store}), qPrintable(next.err));
            QCOMPARE(next.Stop(), 0);
        } else {
            QVERIFY(lock.Release());
            QTRY_COMPARE_WITH_TIMEOUT(StoredPersons(store).size(), std::size_t(300), 60000);
            QCOMPARE(listen.Stop(), 0);
        }
        const std::multiset<QString> stored = StoredPersons(store);
        QCOMPARE(stored.size(), std::size_t(300));
        for (int t = 0; t < 4; ++t)
            for (int i = 0; i < 75; ++i)
                QCOMPARE(stored.count(QString("L%1-%2").arg(t).arg(i)), std::size_t(1));
        QVERIFY(SpoolFiles(store).isEmpty());
    }

    // A store full of events past their retention: a new callback is stored while the clean-up is still
    // going, and SIGINT ends the program without waiting for the rest of it.
    void cleanUpNeitherHoldsStoringNorStopping() {
        QTemporaryDir dir;
        const QString store = dir.filePath("site.sqlite");
        constexpr qint64 kOld = 400000;
        {
            vantor::TSiteStore made(store);
            QVERIFY(made.Open());
        }
        const qint64 old = QDateTime::currentMSecsSinceEpoch() - 200LL * 24 * 3600 * 1000;
        const auto count = [&store](const QString& where) {
            qint64 n = -1;
            {
                QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "count");
                db.setDatabaseName(store);
                QSqlQuery q(db);
                if (db.open() && q.exec("SELECT COUNT(*) FROM events WHERE " + where) && q.next())
                    n = q.value(0).toLongLong();
                q = QSqlQuery();
                db.close();
            }
            QSqlDatabase::removeDatabase("count");
            return n;
        };
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fill");
            db.setDatabaseName(store);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(
                QString(
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                    "INSERT INTO events (received_ms, peer, kind, address, device_key, person_id, params) "
                    "SELECT %2 + i, '127.0.0.1:1', '/attendance', '127.0.0.1', 'OLD', 'old', '[]' FROM n")
                    .arg(kOld)
                    .arg(old)));
            db.close();
        }
        QSqlDatabase::removeDatabase("fill");
        Listener listen;
        QVERIFY2(listen.Start({"--site", store}), qPrintable(listen.err));
        QCOMPARE(PostForm(listen.Url("/attendance"), Recognition("NEW")), 200L);
        QTRY_COMPARE_WITH_TIMEOUT(count("person_id = 'NEW'"), 1, 30000);
        const qint64 leftWhenStored = count("person_id = 'old'");
        qInfo() << leftWhenStored << "old events left when the new one was stored";
        QVERIFY(leftWhenStored > 0);  // stored before the clean-up was through
        ::kill(listen.process.processId(), SIGINT);
        QVERIFY(listen.process.waitForFinished(5000));
        QCOMPARE(listen.process.exitCode(), 0);
        QVERIFY(count("person_id = 'old'") > 0);  // stopped without finishing it
        QCOMPARE(count("person_id = 'NEW'"), 1);
    }

    // A store file that cannot be used does not stop listen --site from answering: each callback gets
    // its reply, and the end says how many were not stored and why.
    void badStoreStillAnswers_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("random bytes") << "random";
        QTest::newRow("newer version") << "newer";
        QTest::newRow("a directory") << "directory";
    }
    void badStoreStillAnswers() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString store = dir.filePath("site.sqlite");
        if (kind == "directory") {
            QVERIFY(QDir().mkpath(store));
        } else if (kind == "random") {
            QFile f(store);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray bytes(8192, '\0');
            for (char& c : bytes) c = static_cast<char>(QRandomGenerator::global()->generate());
            f.write(bytes);
        } else {
            {
                vantor::TSiteStore made(store);
                QVERIFY(made.Open());
            }
            if (kind == "newer") {
                {
                    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "newer");
                    db.setDatabaseName(store);
                    QVERIFY(db.open());
                    QVERIFY(
                        QSqlQuery(db).exec("UPDATE site_meta SET value = '9' WHERE name = 'schema_version'"));
                    db.close();
                }
                QSqlDatabase::removeDatabase("newer");
            } else {
                QFile f(store);
                QVERIFY(f.resize(f.size() / 3));
            }
        }
        Listener listen;
        QVERIFY2(listen.Start({"--site", store}), qPrintable(listen.err));
        for (int i = 0; i < 20; ++i)
            QCOMPARE(PostForm(listen.Url("/attendance"), Recognition(QString::number(i))), 200L);
        const Curl one = Post({"--data", QString::fromStdString(Recognition("last")),
                               QString::fromStdString(listen.Url("/attendance"))});
        QCOMPARE(one.body, QString(R"({"result":1,"success":true})"));
        QCOMPARE(listen.Stop(), 0);
        qInfo().noquote() << listen.err;
        QVERIFY2(
            listen.err.contains(QRegularExpression("0 callbacks stored.*, 21 not stored \\(last: .+\\)")),
            qPrintable(listen.err));
        QVERIFY2(listen.err.contains(store), qPrintable(listen.err));  // which file, and why
    }

    // Past the file size limit a write fails instead of the process dying by SIGXFSZ: every callback is
    // answered and those that found no room are counted.
    void fileSizeLimitIsAFullDisk() {
        QTemporaryDir dir;
        const QString store = dir.filePath("site.sqlite");
        {
            vantor::TSiteStore made(store);
            QVERIFY(made.Open());
        }
        const rlim_t limit = static_cast<rlim_t>(QFileInfo(store).size()) + 96 * 1024;
        Listener listen;
        QVERIFY2(listen.Start({"--site", store},
                              [limit] {
                                  const rlimit r{limit, limit};
                                  ::setrlimit(RLIMIT_FSIZE, &r);
                              }),
                 qPrintable(listen.err));
        for (int i = 0; i < 60; ++i)
            QCOMPARE(PostForm(listen.Url("/attendance"), Recognition(QString("F%1").arg(i), 8000)), 200L);
        QCOMPARE(listen.process.state(), QProcess::Running);
        QCOMPARE(listen.Stop(), 0);
        qInfo().noquote() << listen.err;
        QVERIFY2(listen.err.contains(QRegularExpression("\\d+ not stored \\(last: .+\\)")),
                 qPrintable(listen.err));
        QVERIFY2(listen.err.contains("File too large"), qPrintable(listen.err));
    }

    // Bodies of 3.9 MB while nobody reads the output: the lines waiting are bounded in bytes (64 MiB, or
    // --queue-mib), not only by their count, so the program's peak memory stays near that bound; 80 such
    // lines are 312 MB.
    void unreadOutputIsBoundedInBytes_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("peakMiB");
        QTest::newRow("default") << QStringList{} << 200;
        QTest::newRow("--queue-mib 16") << QStringList{"--queue-mib", "16"} << 120;
    }
    void unreadOutputIsBoundedInBytes() {
        QFETCH(QStringList, options);
        QFETCH(int, peakMiB);
        int fds[2];
        QVERIFY(::pipe(fds) == 0);
        Listener listen;
        QVERIFY2(listen.Start(options, [out = fds[1]] { ::dup2(out, STDOUT_FILENO); }),
                 qPrintable(listen.err));
        ::close(fds[1]);
        const std::string body = Recognition("big", 3900 * 1000);
        for (int i = 0; i < 80; ++i) QCOMPARE(PostForm(listen.Url("/attendance"), body), 200L);
        const long peakKiB = VmHwmKiB(listen.process.processId());
        QCOMPARE(listen.Stop(), 0);
        ::close(fds[0]);
        qInfo() << "peak" << peakKiB / 1024 << "MiB";
        QVERIFY(peakKiB > 0);
        if (kPeakTells) QVERIFY2(peakKiB < peakMiB * 1024, qPrintable(QString::number(peakKiB)));
        QVERIFY2(QRegularExpression("vantorctl: \\d+ lines dropped").match(listen.err).hasMatch(),
                 qPrintable(listen.err));
    }

    // Bodies of 3.9 MB while another process holds the store's lock: what waits for the store is bounded
    // (values cut to 128 KiB before they queue), and so is what the store keeps of them.
    void lockedStoreWithLargeBodiesIsBounded() {
        QTemporaryDir dir;
        const QString store = dir.filePath("site.sqlite");
        Listener listen;
        QVERIFY2(listen.Start({"--site", store}), qPrintable(listen.err));
        LockHolder lock;
        QVERIFY(lock.Hold(store));
        const std::string body = Recognition("big", 3900 * 1000);
        for (int i = 0; i < 80; ++i) QCOMPARE(PostForm(listen.Url("/attendance"), body), 200L);
        const long peakKiB = VmHwmKiB(listen.process.processId());
        QVERIFY(lock.Release());
        QTRY_COMPARE_WITH_TIMEOUT(StoredPersons(store).size(), std::size_t(80), 60000);
        QCOMPARE(listen.Stop(), 0);
        qint64 bytes = 0;
        for (const QFileInfo& f : QDir(dir.path()).entryInfoList(QDir::Files)) bytes += f.size();
        qInfo() << "peak" << peakKiB / 1024 << "MiB, store" << bytes / (1024 * 1024) << "MiB";
        QVERIFY2(peakKiB > 0 && (!kPeakTells || peakKiB < 300 * 1024),
                 qPrintable(QString::number(peakKiB)));  // 80 x 3.9 MB: 312 MB
        QVERIFY2(bytes < 30 * 1024 * 1024, qPrintable(QString::number(bytes)));
    }

    // A recognition without a readable time keeps its plain reply but is printed and stored with the time
    // it was received.
    void withoutTimeIsPrintedAndStored() {
        QTemporaryDir dir;
        const QString store = dir.filePath("site.sqlite");
        Listener listen;
        QVERIFY2(listen.Start({"--site", store}), qPrintable(listen.err));
        const Curl reply =
            Post({"--data", "personId=NT1&deviceKey=SN1", QString::fromStdString(listen.Url("/attendance"))});
        QVERIFY2(reply.head.startsWith("HTTP/1.1 200"), qPrintable(reply.head));
        QVERIFY(!reply.head.contains("IIS/6.0"));
        QVERIFY(reply.head.contains("Content-Length: 0"));
        QCOMPARE(reply.body, QString());
        QString out;
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += QString::fromUtf8(listen.process.readAllStandardOutput())).contains("\n"), 10000);
        const QJsonObject line = QJsonDocument::fromJson(out.toUtf8()).object();
        QCOMPARE(line["parameters"].toObject()["personId"].toString(), QString("NT1"));
        QVERIFY(QDateTime::fromString(line["time"].toString(), Qt::ISODateWithMs).isValid());
        QCOMPARE(listen.Stop(), 0);
        QCOMPARE(StoredPersons(store), (std::multiset<QString>{"NT1"}));
    }
};

QTEST_MAIN(ListenTest)
#include "test_listen.moc"
