// Site stores vantorctl is given that it cannot write: a store on a read-only mount is still read by the
// commands that only read, and a folder in place of the store is called a folder.
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "Ctl.h"

using namespace testsupport;

namespace {

QProcessEnvironment Env() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("VANTOR_PASS");
    return env;
}

}  // namespace

class SiteFilesTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;

private slots:
    // The folder is mounted read-only over itself in a mount namespace of the test's own; the listing,
    // the export and the events are read from it, and a write is refused as one.
    void readsAStoreOnAReadOnlyMount() {
        const QString folder = dir_.filePath("ro");
        QVERIFY(QDir().mkpath(folder));
        const QString site = folder + "/site.sqlite";
        QCOMPARE(
            Ctl({"--site", site, "site", "add", "gate", "127.0.81.11", "--tag", "lobby"}, Env()).exitCode, 0);
        QVERIFY(!QFile::exists(site + "-shm"));  // gone with the last connection: nothing to read it with

        QProcess probe;
        probe.start("unshare",
                    {"-m", "sh", "-c", "mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\"", "sh",
                     folder});
        if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
            QSKIP("no mount namespace here: " + probe.readAllStandardError());

        const auto readOnly = [&](const QStringList& args) {
            QProcess p;
            p.setProcessEnvironment(Env());
            p.start("unshare", QStringList{"-m", "sh", "-c",
                                           "mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" && "
                                           "shift && exec \"$@\"",
                                           "sh", folder, VANTORCTL, "--site", site} +
                                   args);
            CtlRun r;
            if (!p.waitForFinished(60000)) return r;
            r.exitCode = p.exitCode();
            r.out = QString::fromUtf8(p.readAllStandardOutput());
            r.err = QString::fromUtf8(p.readAllStandardError());
            return r;
        };
        CtlRun r = readOnly({"site", "list", "--json"});
        QCOMPARE(r.exitCode, 0);
        const QJsonObject gate = QJsonDocument::fromJson(r.outLines().value(0).toUtf8()).object();
        QCOMPARE(gate["name"].toString(), QString("gate"));
        QCOMPARE(gate["address"].toString(), QString("127.0.81.11"));
        r = readOnly({"site", "export", "-"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains("gate,127.0.81.11"), qPrintable(r.out));
        r = readOnly({"events"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        r = readOnly({"site", "add", "door", "127.0.81.12"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(site), qPrintable(r.err));
    }

    void aFolderIsCalledOne() {
        const QString folder = dir_.filePath("store-folder");
        QVERIFY(QDir().mkpath(folder));
        for (const QStringList& args :
             {QStringList{"site", "list"}, QStringList{"site", "add", "a", "127.0.81.13"},
              QStringList{"events"}}) {
            const CtlRun r = Ctl(QStringList{"--site", folder} + args, Env());
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains(folder + ": 无法打开站点数据库：这是一个文件夹，不是站点数据库文件"),
                     qPrintable(r.err));
        }
    }
};

QTEST_GUILESS_MAIN(SiteFilesTest)
#include "test_site_files.moc"
