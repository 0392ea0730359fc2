// Roster sync against simulated terminals on 127.0.70.x: plans, applies, resumes, refusals, a full
// terminal, lost answers, and a terminal copied to another.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <mutex>

#include "client/Vantor.h"
#include "roster/RosterSync.h"
#include "simulator/Simulator.h"
#include "site/SiteStore.h"

using namespace vantor;

namespace {

constexpr int kPersons = 6;
const char* const kPass = "12345678";

QString Address(int n) {
    return QStringLiteral("127.0.70.%1").arg(n);
}

// What a simulated terminal holds: "person name idcard" and "face person md5" lines, sorted.
QStringList Holding(sim::TTerminal& t) {
    sim::TEffects effects;
    QStringList out;
    const sim::TReply persons = t.Handle({"GET", "person/find", {{"pass", kPass}, {"id", "-1"}}}, effects);
    const sim::TReply faces = t.Handle({"POST", "face/find", {{"pass", kPass}, {"personId", "-1"}}}, effects);
    if (!persons.success || !faces.success)
        return {"unreadable: " + QString::fromStdString(persons.msg + faces.msg)};
    const Json personList = Json::parse(persons.body)["data"], faceList = Json::parse(faces.body)["data"];
    for (const Json& p : personList)
        out << QString::fromStdString("person " + p["id"].get<std::string>() + " " +
                                      p["name"].get<std::string>() + " " + p["idcardNum"].get<std::string>());
    for (const Json& f : faceList)
        out << QString::fromStdString("face " + f["faceId"].get<std::string>() + " " +
                                      f["personId"].get<std::string>() + " " +
                                      f["feature"].get<std::string>());
    out.sort();
    return out;
}

QByteArray Photo(int seed) {
    QImage image(160 + seed, 200, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(seed * 40 % 360, 200, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// Counts the face writes each terminal's client sends, and the ones whose answer was lost.
struct TCounter {
    std::mutex mu;
    int faceWrites = 0;
    int lost = 0;
    void Attach(TRosterSync& sync) {
        sync.OnClient = [this](TVantor& v, const TRosterTarget&) {
            v.OnActivity = [this](const TActivity& a) {
                if (!a.request.contains("POST /face/create") && !a.request.contains("POST /face/update"))
                    return;
                std::lock_guard lk(mu);
                ++faceWrites;
                if (a.outcome != QStringLiteral("成功") && a.outcome != QStringLiteral("失败")) ++lost;
            };
        };
    }
};

}  // namespace

class TestSync : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString rosterFile, sitePath;
    std::unique_ptr<sim::TSimulator> sim, full, cut;
    TRoster roster;

    TRosterTarget Target(int i, const char* pass = kPass) const {
        TRosterTarget t;
        t.name = QStringLiteral("T%1").arg(i);
        t.inSite = true;
        t.host = Address(i + 1).toStdString();
        t.pass = pass;
        t.readTimeoutMs = 5000;
        return t;
    }
    TRosterSyncOptions Options() const {
        TRosterSyncOptions o;
        o.sitePath = sitePath;
        o.firstPauseMs = 20;
        return o;
    }
    QList<TRosterOutcome> Sync(const QList<TRosterTarget>& targets, bool apply = true,
                               TCounter* counter = nullptr) {
        TRosterSyncOptions o = Options();
        o.apply = apply;
        TRosterSync sync(roster, targets, o);
        if (counter) counter->Attach(sync);
        sync.Run();
        return sync.Rows();
    }
    static QStringList Actions(const QList<TRosterOutcome>& rows) {
        QStringList out;
        for (const TRosterOutcome& r : rows)
            out << r.terminal + u' ' + r.action + u' ' + r.personId + u' ' + r.outcome;
        return out;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        sitePath = dir.filePath("site.sqlite");
        TSiteStore store(sitePath);
        QVERIFY(store.Open());
        // T0 to T5 on one simulator; T6 takes three faces; T7 cuts off half of its answers halfway through
        // their bodies (what they answer is carried out all the same).
        sim::TSimOptions o;
        o.address = Address(1).toStdString();
        o.count = 6;
        sim = std::make_unique<sim::TSimulator>(o);
        o.address = Address(7).toStdString();
        o.count = 1;
        o.limits.maxFaces = 3;
        full = std::make_unique<sim::TSimulator>(o);
        o.address = Address(8).toStdString();
        o.limits = {};
        sim::TFaultRule rule;
        std::string error;
        QVERIFY2(sim::ParseFaultRule("cut=0.5", rule, error), error.c_str());
        o.faults = {rule};
        o.faultSeed = 7;
        cut = std::make_unique<sim::TSimulator>(o);
        for (auto* s : {sim.get(), full.get(), cut.get()}) QVERIFY2(s->Start(error), error.c_str());
        for (int i = 0; i < 8; ++i) {
            TSiteTerminal t;
            t.name = QStringLiteral("T%1").arg(i);
            t.address = Address(i + 1);
            QVERIFY(store.AddTerminal(t));
        }
        // The roster: six persons, one with a second face, one without a photo.
        const QString folder = dir.filePath("roster");
        QVERIFY(QDir().mkpath(folder));
        QString csv = QStringLiteral("personId,name,idcardNum,faceId,photo\n");
        for (int p = 1; p <= kPersons; ++p) {
            csv += QStringLiteral("P%1,人%1,%2,,\n").arg(p).arg(p * 111);
            if (p == kPersons) continue;  // no photo
            QFile f(folder + QStringLiteral("/P%1.jpg").arg(p));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(Photo(p));
        }
        csv += QStringLiteral("P1,人1,111,P1b,second.jpg\n");
        QFile second(folder + "/second.jpg");
        QVERIFY(second.open(QIODevice::WriteOnly));
        second.write(Photo(9));
        second.close();
        rosterFile = folder + "/roster.csv";
        QFile r(rosterFile);
        QVERIFY(r.open(QIODevice::WriteOnly));
        r.write(csv.toUtf8());
        r.close();
        roster = ReadRoster(rosterFile, {});
        QCOMPARE(roster.fileError, QString());
        QCOMPARE(roster.persons.size(), kPersons);
        QCOMPARE(roster.faceCount(), kPersons);  // five photos and a second face
    }
    void cleanupTestCase() {
        for (auto* s : {sim.get(), full.get(), cut.get()}) s->Stop();
    }

    // An empty terminal and a half-filled one: the plan sends only what each lacks; after the sync a new
    // plan is empty and a second sync writes nothing.
    void planApplyReplan() {
        sim::TEffects effects;
        sim::TTerminal& half = sim->Terminal(1);
        half.Handle({"POST",
                     "person/create",
                     {{"pass", kPass}, {"person", "{\"id\":\"P1\",\"name\":\"人1\",\"idcardNum\":\"111\"}"}}},
                    effects);
        half.Handle(
            {"POST",
             "person/create",
             {{"pass", kPass}, {"person", "{\"id\":\"P2\",\"name\":\"旧名\",\"idcardNum\":\"222\"}"}}},
            effects);
        const QList<TRosterTarget> targets{Target(0), Target(1)};

        const QList<TRosterOutcome> plan = Sync(targets, false);
        int empty = 0, halfSteps = 0;
        for (const TRosterOutcome& r : plan) {
            QCOMPARE(r.outcome, QStringLiteral("计划"));
            (r.terminal == "T0" ? empty : halfSteps) += 1;
        }
        QCOMPARE(empty, kPersons + kPersons);  // every person and every face
        // P2 renamed, four persons new; six faces new.
        QCOMPARE(halfSteps, 1 + 4 + kPersons);
        QCOMPARE(Holding(sim->Terminal(0)), QStringList());  // a plan writes nothing

        TCounter counter;
        const QList<TRosterOutcome> done = Sync(targets, true, &counter);
        for (const TRosterOutcome& r : done)
            QVERIFY2(r.outcome == QStringLiteral("成功"), qPrintable(r.error));
        QCOMPARE(counter.faceWrites, 2 * kPersons);
        QCOMPARE(Holding(sim->Terminal(0)).size(), 2 * kPersons);
        QCOMPARE(Holding(sim->Terminal(0)), Holding(sim->Terminal(1)));

        QVERIFY(Sync(targets, false).isEmpty());
        TCounter again;
        QVERIFY(Sync(targets, true, &again).isEmpty());
        QCOMPARE(again.faceWrites, 0);
    }

    // Stopped half-way, then run again: the same end state as an uninterrupted sync, each face sent once.
    void resumesAfterStop() {
        TRosterSyncOptions o = Options();
        o.jobs = 1;
        TRosterSync first(roster, {Target(2)}, o);
        TCounter counter;
        counter.Attach(first);
        std::atomic<int> rows{0};
        first.OnRow = [&](const TRosterOutcome&) {
            if (++rows == 5) first.Stop();
        };
        first.Run();
        const QList<TRosterOutcome> stopped = first.Rows();
        QVERIFY(stopped.size() == 2 * kPersons);
        QCOMPARE(stopped.back().outcome, QStringLiteral("未发送"));
        QVERIFY(Holding(sim->Terminal(2)).size() < 2 * kPersons);

        TRosterSync second(roster, {Target(2)}, o);
        counter.Attach(second);
        second.Run();
        for (const TRosterOutcome& r : second.Rows()) QCOMPARE(r.outcome, QStringLiteral("成功"));
        QCOMPARE(Holding(sim->Terminal(2)), Holding(sim->Terminal(0)));
        QCOMPARE(counter.faceWrites, kPersons);
    }

    // A wrong password stops that terminal with one row; the others are synced.
    void wrongPasswordOnOne() {
        const QList<TRosterOutcome> rows = Sync({Target(3), Target(4, "wrong"), Target(5)});
        QStringList onWrong;
        for (const TRosterOutcome& r : rows)
            if (r.terminal == "T4") onWrong << r.action + u' ' + r.outcome + u' ' + r.error;
        QCOMPARE(onWrong, QStringList{"读取终端人员 失败 设备密码错误"});
        QCOMPARE(Holding(sim->Terminal(3)), Holding(sim->Terminal(0)));
        QCOMPARE(Holding(sim->Terminal(5)), Holding(sim->Terminal(0)));
        QCOMPARE(Holding(sim->Terminal(4)), QStringList());
    }

    // A terminal whose face library is full: each face it refuses is a row with its words, the persons
    // are all there. Answers cut off halfway (the face created all the same) are looked for before a face
    // is sent again.
    void fullAndCutTerminals() {
        TCounter counter;
        TRosterSyncOptions o = Options();
        o.retries = 12;  // half the answers are cut off
        TRosterSync sync(roster, {Target(6), Target(7)}, o);
        counter.Attach(sync);
        sync.Run();
        const QList<TRosterOutcome> rows = sync.Rows();
        int refusedFaces = 0;
        for (const TRosterOutcome& r : rows) {
            if (r.terminal == "T6" && r.outcome == QStringLiteral("失败")) {
                QCOMPARE(r.action, QStringLiteral("新建人脸"));
                QCOMPARE(r.error, QStringLiteral("人脸库已满(最多3张人脸)"));
                ++refusedFaces;
            }
            if (r.terminal == "T7") QVERIFY2(r.outcome == QStringLiteral("成功"), qPrintable(r.error));
        }
        QCOMPARE(refusedFaces, kPersons - 3);
        QCOMPARE(Holding(full->Terminal(0)).filter("person ").size(), kPersons);
        QCOMPARE(Holding(cut->Terminal(0)), Holding(sim->Terminal(0)));
        QVERIFY(counter.lost > 0);
        // Terminal 6: six face creates; terminal 7: each face once, however many answers were lost.
        QCOMPARE(counter.faceWrites, kPersons + kPersons);
    }

    // A terminal's persons and face pictures exported, then synced to another: the same persons, the
    // pictures byte for byte.
    void copiesATerminal() {
        const QString copy = dir.filePath("copy");
        const TRosterExport exported = ExportTerminal(Target(0), copy);
        QCOMPARE(exported.error, QString());
        QCOMPARE(exported.persons, kPersons);
        QCOMPARE(exported.faces, kPersons);
        QVERIFY(exported.problems.isEmpty());
        for (int p = 1; p < kPersons; ++p) {
            QFile original(dir.filePath(QStringLiteral("roster/P%1.jpg").arg(p)));
            QFile fetched(copy + QStringLiteral("/P%1.jpg").arg(p));
            QVERIFY(original.open(QIODevice::ReadOnly) && fetched.open(QIODevice::ReadOnly));
            QCOMPARE(fetched.readAll(), original.readAll());
        }
        const TRoster copied = ReadRoster(copy + "/roster.csv", {});
        QCOMPARE(copied.fileError, QString());
        TRosterSyncOptions o = Options();
        o.remember = false;
        TRosterTarget target = Target(0);
        target.name = "copy";
        target.host = "127.0.70.9";
        sim::TSimOptions so;
        so.address = "127.0.70.9";
        sim::TSimulator other(so);
        std::string error;
        QVERIFY2(other.Start(error), error.c_str());
        TRosterSync sync(copied, {target}, o);
        sync.Run();
        for (const TRosterOutcome& r : sync.Rows()) QCOMPARE(r.outcome, QStringLiteral("成功"));
        QCOMPARE(Holding(other.Terminal(0)), Holding(sim->Terminal(0)));
        other.Stop();
    }
};

QTEST_MAIN(TestSync)
#include "test_sync.moc"
