// Roster sync against simulated terminals on 127.0.70.x: plans, applies, resumes, refusals, a full
// terminal, lost answers, and a terminal copied to another.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <functional>
#include <mutex>

#include "FakeServer.h"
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

// Counts the face and person writes each terminal's client sends, and the ones whose answer was lost;
// `onLostFace` hears each face create whose answer was lost, on the client's thread.
struct TCounter {
    std::mutex mu;
    int faceWrites = 0;
    int personWrites = 0;
    int lost = 0;
    std::function<void()> onLostFace;
    void Attach(TRosterSync& sync) {
        sync.OnClient = [this](TVantor& v, const TRosterTarget&) {
            v.OnActivity = [this](const TActivity& a) {
                const bool face =
                    a.request.contains("POST /face/create") || a.request.contains("POST /face/update");
                const bool person = a.request.contains("POST /person/createOrUpdate");
                if (!face && !person) return;
                const bool lostNow =
                    a.outcome != QStringLiteral("成功") && a.outcome != QStringLiteral("失败");
                {
                    std::lock_guard lk(mu);
                    ++(face ? faceWrites : personWrites);
                    if (lostNow) ++lost;
                }
                if (face && lostNow && onLostFace) onLostFace();
            };
        };
    }
};

// Writes a roster of `persons` persons, each with one photo, into `folder`; returns the CSV's path.
QString WriteRoster(const QString& folder, int persons) {
    QDir().mkpath(folder);
    QString csv = QStringLiteral("personId,name,idcardNum\n");
    for (int p = 1; p <= persons; ++p) {
        csv += QStringLiteral("C%1,名%1,%1\n").arg(p);
        QFile f(folder + QStringLiteral("/C%1.jpg").arg(p));
        if (f.open(QIODevice::WriteOnly)) f.write(Photo(p));
    }
    QFile r(folder + "/roster.csv");
    if (r.open(QIODevice::WriteOnly)) r.write(csv.toUtf8());
    return r.fileName();
}

// Whether what a report row says was done is on the terminal: the person with the roster's name, or the
// face for its person.
bool OnTerminal(sim::TTerminal& t, const TRosterOutcome& r) {
    const QStringList held = Holding(t);
    if (r.faceId.isEmpty())
        return !held.filter(QRegularExpression(QStringLiteral("^person %1 名").arg(r.personId))).isEmpty();
    return !held.filter(QRegularExpression(QStringLiteral("^face %1 %2 ").arg(r.faceId, r.personId)))
                .isEmpty();
}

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

    // Photos are read from their files as they are sent: one changed after the check and one removed are
    // not sent, each a row; the others are.
    void photosReadWhenSent() {
        const QString file = WriteRoster(dir.filePath("changing"), 3);
        const TRoster checked = ReadRoster(file, {});
        QCOMPARE(checked.faceCount(), 3);
        QFile changed(dir.filePath("changing/C2.jpg"));
        QVERIFY(changed.open(QIODevice::WriteOnly));
        changed.write(Photo(12));
        changed.close();
        QVERIFY(QFile::remove(dir.filePath("changing/C3.jpg")));

        sim::TSimOptions so;
        so.address = "127.0.70.10";
        sim::TSimulator other(so);
        std::string error;
        QVERIFY2(other.Start(error), error.c_str());
        TRosterSyncOptions o = Options();
        o.remember = false;
        TRosterTarget target = Target(0);
        target.host = "127.0.70.10";
        TRosterSync sync(checked, {target}, o);
        sync.Run();
        QStringList faces;
        for (const TRosterOutcome& r : sync.Rows()) {
            if (r.faceId.isEmpty())
                QCOMPARE(r.outcome, QStringLiteral("成功"));
            else
                faces << r.faceId + u' ' + r.outcome + u' ' + r.error.section(u'：', 0, 1);
        }
        QCOMPARE(faces,
                 (QStringList{"C1 成功 ", "C2 失败 C2.jpg：照片在检查之后改动过，未发送（请重新检查名单）",
                              "C3 失败 C3.jpg：照片无法打开"}));
        QCOMPARE(Holding(other.Terminal(0)).filter("face ").size(), 1);
        other.Stop();
    }

    // A terminal given by address (not in the site) that refuses four requests in ten ("设备忙"), the
    // reads among them, holding half of the roster: a refused read is asked again and, refused to the end,
    // stops its person with a row; it is never taken for "not there", so nothing held is created again
    // ("人脸ID已存在"), and a person whose writing failed is not sent its face ("人员不存在"). Once the
    // terminal answers again, the rest goes, and a sync after that writes nothing: the photos sent are
    // remembered by the terminal's device key.
    void refusedReadsStopThePerson() {
        constexpr int kCount = 24;
        const TRoster half = ReadRoster(WriteRoster(dir.filePath("busy-half"), kCount / 2), {});
        const TRoster all = ReadRoster(WriteRoster(dir.filePath("busy"), kCount), {});
        QCOMPARE(all.faceCount(), kCount);
        sim::TSimOptions so;
        so.address = "127.0.70.13";
        sim::TSimulator busy(so);
        std::string error;
        QVERIFY2(busy.Start(error), error.c_str());
        TRosterTarget target;
        target.host = so.address;
        target.pass = kPass;
        target.readTimeoutMs = 5000;
        const auto run = [&](const TRoster& list, TCounter& counter) {
            TRosterSync sync(list, {target}, Options());
            counter.Attach(sync);
            sync.Run();
            return sync.Rows();
        };
        TCounter first;
        for (const TRosterOutcome& r : run(half, first)) QCOMPARE(r.outcome, QStringLiteral("成功"));
        QCOMPARE(first.faceWrites, kCount / 2);

        const std::string faults = "http://127.0.70.13:8090/sim/faults";
        QCOMPARE(testsupport::PostForm(faults + "?refuse=0.4:%E8%AE%BE%E5%A4%87%E5%BF%99&seed=5", ""), 200L);
        TCounter refused;
        int skipped = 0;
        QSet<QString> broken;
        for (const TRosterOutcome& r : run(all, refused)) {
            const QString what = r.action + u' ' + r.personId + u' ' + r.outcome + u' ' + r.error;
            QVERIFY2(!r.error.contains("已存在") && !r.error.contains("不存在"), qPrintable(what));
            if (r.outcome == QStringLiteral("成功")) {
                QVERIFY2(OnTerminal(busy.Terminal(0), r), qPrintable(what));
                QVERIFY2(r.personId.mid(1).toInt() > kCount / 2, qPrintable(what));  // held: not sent
            } else if (r.outcome == QStringLiteral("未发送")) {
                QVERIFY2(broken.contains(r.personId) && r.error == "新建人员未完成，未发送",
                         qPrintable(what));
                ++skipped;
            } else {
                QVERIFY2(r.outcome == QStringLiteral("失败") && r.error.startsWith("设备忙"),
                         qPrintable(what));
                if (r.action.startsWith("读取")) QVERIFY2(r.error.endsWith("此人员未同步"), qPrintable(what));
                broken.insert(r.personId);
            }
        }
        QVERIFY(skipped > 0);  // the seed makes some creations fail

        QCOMPARE(testsupport::PostForm(faults, ""), 200L);  // answers again
        TCounter rest, none;
        for (const TRosterOutcome& r : run(all, rest)) QCOMPARE(r.outcome, QStringLiteral("成功"));
        QCOMPARE(Holding(busy.Terminal(0)).size(), 2 * kCount);
        QVERIFY(run(all, none).isEmpty());
        QCOMPARE(none.faceWrites + none.personWrites, 0);
        busy.Stop();
    }

    // "删除名单外的人员" with a roster that left rows out deletes nothing (a person on such a row is still
    // meant to be there) and says so; with a clean roster the extra person goes.
    void noDeletionWhenRowsLeftOut() {
        const QString clean = WriteRoster(dir.filePath("extra"), 2);
        QFile bad(dir.filePath("extra") + "/bad.csv");
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("personId,name,idcardNum\nC1,名1,1\nC2,名2,2\n012345 x,坏,\n");
        bad.close();
        sim::TSimOptions so;
        so.address = "127.0.70.14";
        sim::TSimulator extra(so);
        std::string error;
        QVERIFY2(extra.Start(error), error.c_str());
        sim::TEffects effects;
        extra.Terminal(0).Handle(
            {"POST", "person/create", {{"pass", kPass}, {"person", "{\"id\":\"X9\",\"name\":\"多余\"}"}}},
            effects);
        TRosterTarget target;
        target.host = so.address;
        target.pass = kPass;
        TRosterSyncOptions o = Options();
        o.deleteExtra = true;
        const TRoster leftOut = ReadRoster(bad.fileName(), {});
        QCOMPARE(leftOut.problems.size(), 1);
        TRosterSync first(leftOut, {target}, o);
        first.Run();
        QVERIFY(Actions(first.Rows()).contains("127.0.70.14:8090 删除名单外的人员  跳过"));
        QVERIFY(Holding(extra.Terminal(0)).contains("person X9 多余 "));
        const TRoster whole = ReadRoster(clean, {});
        TRosterSync second(whole, {target}, o);
        second.Run();
        QVERIFY(Actions(second.Rows()).contains("127.0.70.14:8090 删除人员 X9 成功"));
        QVERIFY(Holding(extra.Terminal(0)).filter("X9").isEmpty());
        extra.Stop();
    }

    // Answers cut off halfway (carried out all the same): before a write is reported failed or sent again,
    // the terminal is asked whether it landed. Every row then says what the terminal holds, and each
    // person and face is sent once.
    void cutRepliesReportTruth() {
        constexpr int kCount = 24;
        const QString file = WriteRoster(dir.filePath("cut"), kCount);
        const TRoster checked = ReadRoster(file, {});
        QCOMPARE(checked.faceCount(), kCount);
        sim::TSimOptions so;
        so.address = "127.0.70.11";
        sim::TFaultRule rule;
        std::string error;
        QVERIFY2(sim::ParseFaultRule("cut=0.6", rule, error), error.c_str());
        so.faults = {rule};
        so.faultSeed = 11;
        sim::TSimulator lossy(so);
        QVERIFY2(lossy.Start(error), error.c_str());
        TRosterSyncOptions o = Options();
        o.remember = false;
        TRosterTarget target = Target(0);
        target.host = "127.0.70.11";
        TRosterSync sync(checked, {target}, o);
        TCounter counter;
        counter.Attach(sync);
        sync.Run();
        lossy.Stop();

        int unsure = 0, skipped = 0;
        QSet<QString> unsurePersons;
        for (const TRosterOutcome& r : sync.Rows()) {
            const QString what =
                r.action + u' ' + r.personId + u' ' + r.faceId + u' ' + r.outcome + u' ' + r.error;
            // A cut answer never means not carried out: a row is done, or says it could not be told; a
            // face whose person could not be told is not sent.
            if (r.outcome == QStringLiteral("成功")) {
                QVERIFY2(OnTerminal(lossy.Terminal(0), r), qPrintable(what));
            } else if (r.outcome == QStringLiteral("未发送")) {
                QVERIFY2(unsurePersons.contains(r.personId) && r.error == "新建人员未完成，未发送",
                         qPrintable(what));
                ++skipped;
            } else {
                QVERIFY2(r.outcome == QStringLiteral("失败") && r.error.contains("未知"), qPrintable(what));
                unsurePersons.insert(r.personId);
            }
            unsure += r.outcome == QStringLiteral("失败") ? 1 : 0;
        }
        QCOMPARE(sync.Rows().size(), 2 * kCount);
        QVERIFY(counter.lost > 10);
        QVERIFY(unsure < kCount / 4);
        QCOMPARE(counter.personWrites, kCount);
        QCOMPARE(counter.faceWrites, kCount - skipped);
    }

    // Stopped right after a face create's answer was cut: that face was created, and the report says so;
    // what is "未发送" is not on the terminal.
    void stopAfterCutReply() {
        const QString file = WriteRoster(dir.filePath("cut"), 24);
        const TRoster checked = ReadRoster(file, {});
        sim::TSimOptions so;
        so.address = "127.0.70.12";
        sim::TFaultRule rule;
        std::string error;
        QVERIFY2(sim::ParseFaultRule("cut=0.3", rule, error), error.c_str());
        so.faults = {rule};
        so.faultSeed = 5;
        sim::TSimulator lossy(so);
        QVERIFY2(lossy.Start(error), error.c_str());
        TRosterSyncOptions o = Options();
        o.remember = false;
        TRosterTarget target = Target(0);
        target.host = "127.0.70.12";
        TRosterSync sync(checked, {target}, o);
        TCounter counter;
        counter.onLostFace = [&sync] { sync.Stop(); };
        counter.Attach(sync);
        sync.Run();
        lossy.Stop();

        int notSent = 0, done = 0, facesDone = 0;
        for (const TRosterOutcome& r : sync.Rows()) {
            const QString what =
                r.action + u' ' + r.personId + u' ' + r.faceId + u' ' + r.outcome + u' ' + r.error;
            const bool there = OnTerminal(lossy.Terminal(0), r);
            if (r.outcome == QStringLiteral("未发送")) {
                QVERIFY2(!there, qPrintable(what));
                ++notSent;
            } else {
                QVERIFY2(r.outcome == QStringLiteral("成功") && there, qPrintable(what));
                ++done;
                facesDone += r.faceId.isEmpty() ? 0 : 1;
            }
        }
        QVERIFY(notSent > 0);
        QCOMPARE(done + notSent, 2 * 24);
        QCOMPARE(counter.faceWrites, facesDone);  // each once, none after the stop
        QCOMPARE(Holding(lossy.Terminal(0)).size(), done);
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
