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
        QVERIFY(r.outLines().front().startsWith("gate-0\t新建人员\tP1\t\t计划"));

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
        QVERIFY2(r.out.contains("3 persons, 3 faces written"), qPrintable(r.out + r.err));
        r = Ctl({"roster", "check", copy + "/roster.csv"}, Env());
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains("3 persons, 3 faces ready"), qPrintable(r.out));

        // Usage errors.
        QCOMPARE(Ctl({"roster", "sync", roster}, Env()).exitCode, 64);
        QCOMPARE(Ctl({"roster", "export", copy, "--targets", "@lobby", "--site", site}, Env()).exitCode, 64);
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
