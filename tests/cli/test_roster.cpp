// vantorctl roster against simulated terminals on 127.0.71.20 and up: check, plan, sync, a second plan
// with nothing left to send, a wrong password, export; the exit codes of each.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "Ctl.h"
#include "simulator/Simulator.h"
#include "site/SiteStore.h"

using namespace testsupport;

class RosterCliTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString roster, site;

    QProcessEnvironment Env() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");  // no keyring: VANTOR_PASS
        env.insert("VANTOR_PASS", "12345678");
        env.insert("XDG_DATA_HOME", dir.filePath("data"));  // the default site store, when none is named
        return env;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        roster = dir.filePath("roster.csv");
        site = dir.filePath("site.sqlite");
        QFile csv(roster);
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("personId,name,idcardNum\n");
        for (int p = 1; p <= 3; ++p) {
            csv.write(QStringLiteral("P%1,人%1,%1\n").arg(p).toUtf8());
            QImage photo(120, 160, QImage::Format_RGB32);
            photo.fill(QColor::fromHsv(p * 90, 150, 200));
            QVERIFY(photo.save(dir.filePath(QStringLiteral("P%1.jpg").arg(p))));
        }
        csv.close();
        vantor::TSiteStore store(site);
        QVERIFY(store.Open());
        for (int i = 0; i < 2; ++i) {
            vantor::TSiteTerminal t;
            t.name = QStringLiteral("gate-%1").arg(i);
            t.address = QStringLiteral("127.0.71.%1").arg(20 + i);
            t.tag = "lobby";
            QVERIFY(store.AddTerminal(t));
        }
    }

    void checkPlanSyncExport() {
        vantor::sim::TSimOptions o;
        o.address = "127.0.71.20";
        o.count = 3;
        vantor::sim::TSimulator sim(o);
        std::string error;
        QVERIFY2(sim.Start(error), error.c_str());

        CtlRun r = Ctl({"roster", "check", roster}, Env());
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains("3 persons, 3 faces ready; 0 rows left out"), qPrintable(r.out));
        r = Ctl({"roster", "check", dir.filePath("none.csv")}, Env());
        QCOMPARE(r.exitCode, 64);

        r = Ctl({"roster", "plan", roster, "--targets", "@lobby", "--site", site}, Env());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.outLines().size(), 2 * 6);  // each terminal: three persons, three faces
        QVERIFY(r.outLines().contains("gate-0\t新建人员\tP1\t\t计划\t"));  // as they come, in any order

        const QString report = dir.filePath("report.csv");
        r = Ctl({"roster", "sync", roster, "--targets", "@lobby", "--site", site, "--report", report}, Env());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.outLines().filter("\t成功").size(), 2 * 6);
        QVERIFY2(r.err.contains("合计："), qPrintable(r.err));
        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBFterminal,personId,faceId,action,outcome,error\r\n"));
        const QString written = QString::fromUtf8(bytes);
        QCOMPARE(written.count(",成功,"), 2 * 6);

        // The site remembers the photos sent: nothing is left to send.
        r = Ctl({"roster", "sync", roster, "--targets", "@lobby", "--site", site}, Env());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QString());

        // A terminal given by address with a wrong password: refused, one row, exit 1.
        r = Ctl({"roster", "sync", roster, "--ip", "127.0.71.22", "--pass", "wrong"}, Env());
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.outLines(), QStringList{"127.0.71.22:8090\t读取终端人员\t\t\t失败\t设备密码错误"});

        // Export one terminal, then check the exported roster: the same persons and faces.
        const QString copy = dir.filePath("copy");
        r = Ctl({"roster", "export", copy, "--ip", "127.0.71.20"}, Env());
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.contains("3 persons, 3 faces written"), qPrintable(r.out + r.err));
        // One row per face as it is written, nothing else on stdout.
        QCOMPARE(r.outLines(), (QStringList{"P1\tP1\tP1.jpg", "P2\tP2\tP2.jpg", "P3\tP3\tP3.jpg"}));
        r = Ctl({"roster", "check", copy + "/roster.csv"}, Env());
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains("3 persons, 3 faces ready"), qPrintable(r.out));

        // Usage errors.
        QCOMPARE(Ctl({"roster", "sync", roster}, Env()).exitCode, 64);
        QCOMPARE(Ctl({"roster", "export", copy, "--targets", "@lobby", "--site", site}, Env()).exitCode, 64);
        sim.Stop();
    }

    // Terminals given by address (a targets file, no site): a report that cannot be written is found out
    // before anything is sent; the report holds the roster's rows left out and the run exits 1 as --help
    // says; a second sync of the unchanged roster writes nothing (the photos are remembered by the
    // terminal's device key).
    void byAddress() {
        vantor::sim::TSimOptions o;
        o.address = "127.0.71.23";
        vantor::sim::TSimulator sim(o);
        std::string error;
        QVERIFY2(sim.Start(error), error.c_str());
        const QString folder = dir.filePath("mixed");
        QVERIFY(QDir().mkpath(folder));
        for (const char* p : {"P1.jpg", "P2.jpg"}) QVERIFY(QFile::copy(dir.filePath(p), folder + "/" + p));
        QFile doc(folder + "/doc.jpg");
        QVERIFY(doc.open(QIODevice::WriteOnly));
        doc.write("%PDF-1.4 renamed");
        doc.close();
        QFile csv(folder + "/roster.csv");
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write(
            "personId,name,idcardNum,photo\nP1,人1,1,P1.jpg\nP2,人2,2,P2.jpg\nP4,人4,4,doc.jpg\n"
            "P1,别名,1,P1.jpg\nP5,人5,5,missing.jpg\n");
        csv.close();
        const QString targets = dir.filePath("targets.csv");
        QFile t(targets);
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write("127.0.71.23,12345678\n");
        t.close();
        const QStringList sync{"roster", "sync", csv.fileName(), "--targets", targets, "--report"};

        CtlRun r = Ctl(sync + QStringList{"/proc/nope/r.csv"}, Env());
        QCOMPARE(r.exitCode, 64);
        QVERIFY2(r.err.contains("/proc/nope/r.csv: cannot write"), qPrintable(r.err));
        QCOMPARE(sim.Stats().requests, 0u);

        const QString report = dir.filePath("mixed-report.csv");
        r = Ctl(sync + QStringList{report}, Env());
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.outLines().filter("\t成功").size(), 4);  // two persons, two faces
        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString written = QString::fromUtf8(file.readAll());
        for (const QString& line :
             {QStringLiteral("名单第 4 行,P4,P4,检查,跳过,doc.jpg：照片无法解码（不是图片文件）"),
              QStringLiteral("名单第 5 行,P1,P1,检查,跳过,人员ID与第 2 行重复，姓名或证件号不同"),
              QStringLiteral("名单第 6 行,P5,P5,检查,跳过,照片文件夹里没有“missing.jpg”")})
            QVERIFY2(written.contains(line + "\r\n"), qPrintable(written));
        QCOMPARE(written.count(",成功,"), 4);

        r = Ctl(sync + QStringList{report}, Env());
        QCOMPARE(r.exitCode, 1);  // the rows are still left out
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.contains("127.0.71.23:8090：无需改动"), qPrintable(r.err));
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()).count(",跳过,"), 3);
        sim.Stop();
    }

    // Rows come out as they happen, one line each, while the sync still runs (a terminal answering slowly).
    void rowsAsTheyCome() {
        vantor::sim::TSimOptions o;
        o.address = "127.0.71.24";
        o.faults.push_back({"127.0.71.24", {{"latency", "250"}}});
        vantor::sim::TSimulator sim(o);
        std::string error;
        QVERIFY2(sim.Start(error), error.c_str());
        QProcess p;
        p.setProcessEnvironment(Env());
        p.start(QStringLiteral(VANTORCTL),
                {"roster", "sync", roster, "--ip", "127.0.71.24", "--pass", "12345678"});
        QVERIFY(p.waitForStarted());
        QByteArray first;
        while (!first.contains('\n') && p.waitForReadyRead(20000)) first += p.readAllStandardOutput();
        QVERIFY2(first.startsWith("127.0.71.24:8090\t新建人员\tP1\t\t成功"), first.constData());
        QVERIFY2(first.count('\n') < 6, first.constData());  // not all at once at the end ...
        QCOMPARE(p.state(), QProcess::Running);              // ... while the rest is still being sent
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE((first + p.readAllStandardOutput()).count('\n'), 6);
        sim.Stop();
    }

    // A photo that is a link leading out of the photo folder is left out unless --follow-links.
    void followLinks() {
        const QString folder = dir.filePath("linked");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link(dir.filePath("P1.jpg"), folder + "/L1.jpg"));
        QFile csv(folder + "/roster.csv");
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("personId,name\nL1,甲\n");
        csv.close();
        CtlRun r = Ctl({"roster", "check", csv.fileName()}, Env());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("left out: line 2 (L1): L1.jpg：照片是指向照片文件夹以外的链接"),
                 qPrintable(r.err));
        r = Ctl({"roster", "check", csv.fileName(), "--follow-links"}, Env());
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains("1 persons, 1 faces ready; 0 rows left out"), qPrintable(r.out + r.err));
    }
};

QTEST_MAIN(RosterCliTest)
#include "test_roster.moc"
