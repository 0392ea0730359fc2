// WriteFileReplacing against real folders: what the target holds afterwards, what else is left in the
// folder, and what a second hard-linked name sees.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/FileReplace.h"

using namespace vantor;
using TFault = TFileReplaced::TFault;

Q_DECLARE_METATYPE(TInPlace)
Q_DECLARE_METATYPE(TFault)

namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

void Put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

bool Chmod(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

}  // namespace

class FileReplaceTest : public QObject {
    Q_OBJECT
private slots:
    void replaces_data() {
        QTest::addColumn<bool>("oldFile");
        QTest::addColumn<bool>("otherName");  // a second hard-linked name outside the folder
        QTest::addColumn<bool>("locked");     // the folder takes no new file
        QTest::addColumn<TInPlace>("inPlace");
        QTest::addColumn<TFault>("fault");
        QTest::addColumn<QByteArray>("target");  // what the target holds afterwards
        QTest::addColumn<QByteArray>("other");   // what the other name holds afterwards
        const QByteArray o("old"), n("new"), none("<absent>");
        const auto never = TInPlace::Never, where = TInPlace::WhereNeeded;
        QTest::newRow("new file") << false << false << false << never << TFault::None << n << none;
        QTest::newRow("replaced") << true << false << false << never << TFault::None << n << none;
        QTest::newRow("locked folder keeps the old file")
            << true << false << true << never << TFault::Create << o << none;
        QTest::newRow("locked folder, no file")
            << false << false << true << never << TFault::Create << none << none;
        QTest::newRow("locked folder, in place")
            << true << false << true << where << TFault::None << n << none;
        QTest::newRow("other name keeps the old bytes")
            << true << true << false << never << TFault::None << n << o;
        QTest::newRow("other name, in place") << true << true << false << where << TFault::None << n << n;
    }
    // Each case runs in a child that is not root where the test runs as root, since root writes any folder.
    void replaces() {
        QFETCH(bool, oldFile);
        QFETCH(bool, otherName);
        QFETCH(bool, locked);
        QFETCH(TInPlace, inPlace);
        QFETCH(TFault, fault);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, other);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(Chmod(dir.path(), 0777));
        QDir folder(dir.filePath("f"));
        QVERIFY(folder.mkpath("."));
        const QString path = folder.filePath("state.json"), otherPath = dir.filePath("other.json");
        if (oldFile) {
            Put(path, "old");
            QVERIFY(Chmod(path, 0666));
        }
        if (otherName)
            QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(otherPath).constData()),
                     0);
        QVERIFY(Chmod(folder.path(), locked ? 0555 : 0777));

        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(99);
            const TFileReplaced r = WriteFileReplacing(path, QByteArrayView("new"), inPlace);
            // A failure always says why.
            _exit(static_cast<int>(r.fault) + (!r && r.reason.isEmpty() ? 10 : 0));
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(Chmod(folder.path(), 0755));
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), static_cast<int>(fault));
        QCOMPARE(ReadAll(path), target);
        if (otherName) QCOMPARE(ReadAll(otherPath), other);
        // No temporary file is left beside the target.
        QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden),
                 target == "<absent>" ? QStringList() : QStringList{"state.json"});
    }

    // A target that is a folder, or that lies in no folder, is a failure with the system's reason.
    void impossibleTargets() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const QString& path : {dir.path(), dir.filePath("missing/state.json")}) {
            const TFileReplaced r = WriteFileReplacing(path, QByteArrayView("new"));
            QVERIFY2(!r, qPrintable(path));
            QVERIFY(!r.reason.isEmpty());
        }
        QVERIFY(QFileInfo(dir.path()).isDir());
        QVERIFY(!QFile::exists(dir.filePath("missing")));
    }
};

QTEST_GUILESS_MAIN(FileReplaceTest)
#include "test_file_replace.moc"
