// Listings: one JSON line per entry on stdout, and --download DIR fetching every picture byte for byte under
// the window's safe name; a failed picture is told and the rest go on.
#include <QtTest>

#include <memory>

#include "Ctl.h"
#include "FakeServer.h"
#include "FtpFixture.h"

using namespace testsupport;

namespace {
// The HTTP server and the FTP fixture share this address, as if one device offered both.
const std::string kTerminal = Loopback(82);
const QString kIp = QString::fromStdString(kTerminal);

// Repeatable contents that differ by seed: seed 1 starts 7, 38, 69. From 256 bytes on every byte
// value occurs, so a transfer that altered zeros or line ends would show.
QByteArray Bytes(int size, int seed) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i) b[i] = char((i * 31 + seed * 7) & 0xFF);
    return b;
}
}  // namespace

// The scripted HTTP server gives the listing and the FTP fixture holds the pictures its paths
// point to. Both start once and serve all the tests.
class DownloadTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeServer> terminal;
    std::unique_ptr<FtpFixture> ftp;

private slots:
    void initTestCase() {
        terminal = std::make_unique<FakeServer>(kTerminal, 8090);
        ftp = std::make_unique<FtpFixture>(kTerminal);
        ftp->addFile("rec/day/a.jpg", Bytes(200000, 1));
        ftp->addFile("rec/b.jpg", Bytes(3000, 2));
        ftp->addFile("rec/x.jpg", Bytes(1234, 3));
        ftp->addFile("face/f1.jpg", Bytes(5000, 4));
    }
    void cleanupTestCase() {
        ftp.reset();
        terminal.reset();
    }
    // Qt Test calls this before each test function, since they share the one server.
    void init() { terminal->clear(); }

    // Four entries cover a plain picture, one the FTP server does not have, a time given as a
    // number and a path with backslashes and dots.
    void records() {
        const QString root = QString::fromStdString(ftp->url());
        const QString data =
            QString(
                R"({"pageInfo":{"index":0,"length":20,"total":4,"size":4},"records":[)"
                R"({"personId":"1","time":"1505802056324","path":"%1rec/day/a.jpg","state":1,"type":"face"},)"
                R"({"personId":"2","time":1505802057000,"path":"%1rec/missing.jpg","state":0,"type":"face"},)"
                R"({"personId":"3","time":"1505802058000","path":"%1rec/b.jpg","state":1,"type":"card"},)"
                R"({"personId":"4","time":"1505802059000","path":"%1rec/..\\..\\x.jpg","state":1,"type":"face"}]})")
                .arg(root);
        QJsonObject reply{{"success", true}, {"data", data}};  // data as text holding the object
        terminal->push(JsonReply(QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString()));
        QTemporaryDir dir;
        // This directory does not exist yet; the program has to create it.
        const QString into = dir.filePath("pictures");
        const CtlRun run = Ctl({"--ip", kIp, "--pass", "p", "findRecords", "--download", into});

        QCOMPARE(run.exitCode, 2);  // one picture failed
        QVERIFY2(run.err.contains("missing.jpg"), qPrintable(run.err));
        QVERIFY(run.err.contains("pageInfo: index:0,length:20,total:4,size:4;"));
        QVERIFY(!run.err.contains("\r"));  // no progress bar when stderr is not a terminal
        const QStringList lines = run.outLines();
        // The entry whose picture is missing is listed all the same.
        QCOMPARE(lines.size(), 4);
        const QJsonObject first = QJsonDocument::fromJson(lines[0].toUtf8()).object();
        QCOMPARE(first["personId"].toString(), QString("1"));
        QCOMPARE(first["fileName"].toString(), QString("a.jpg"));
        // 1505802056324 is in milliseconds: 06:20:56 UTC on that day, shown eight hours ahead with
        // the fraction dropped.
        QCOMPARE(first["showTime"].toString(), QString("2017-09-19 14:20:56"));
        QCOMPARE(QJsonDocument::fromJson(lines[3].toUtf8()).object()["fileName"].toString(),
                 QString("x.jpg"));

        // entryList sorts by name. The failed picture must not leave a file behind, not even an
        // empty one.
        QCOMPARE(QDir(into).entryList(QDir::Files), (QStringList{"a.jpg", "b.jpg", "x.jpg"}));
        // A file that cannot be opened reads as empty and so fails the comparison.
        auto read = [&](const QString& name) {
            QFile f(QDir(into).filePath(name));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QCOMPARE(read("a.jpg"), Bytes(200000, 1));
        QCOMPARE(read("b.jpg"), Bytes(3000, 2));
        QCOMPARE(read("x.jpg"), Bytes(1234, 3));  // under DIR, never above it
        // Followed from the download directory, rec/..\..\x.jpg would end here: one step up leaves
        // rec, the second leaves pictures.
        QVERIFY(!QFile::exists(dir.filePath("x.jpg")));
    }

    // Here data is a JSON array and not text as in records(), and the target directory already
    // exists.
    void faces() {
        const QString path = QString::fromStdString(ftp->url("face/f1.jpg"));
        terminal->push(JsonReply(
            QString(
                R"({"success":true,"data":[{"personId":"10001","faceId":"F1","path":"%1","feature":"z"}]})")
                .arg(path)
                .toStdString()));
        QTemporaryDir dir;
        const CtlRun run = Ctl({"--ip", kIp, "--pass", "p", "findFace", "--download", dir.path()});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.outLines().size(), 1);
        // The whole output parses as one document only because there is a single entry.
        QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8()).object()["faceId"].toString(), QString("F1"));
        QFile f(dir.filePath("f1.jpg"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), Bytes(5000, 4));
    }

    // Without --download only the lines; a refusal prints its message on stderr and lists nothing.
    void listOnlyAndRefused() {
        // An empty listing is a success: exit code 0 and nothing on stdout.
        terminal->push(JsonReply(R"({"success":true,"data":{"pageInfo":{"total":0},"records":[]}})"));
        const CtlRun empty = Ctl({"--ip", kIp, "--pass", "p", "findICRecords"});
        QCOMPARE(empty.exitCode, 0);
        QCOMPARE(empty.out, QString());
        // Cuts off the query, so only the path of the request is compared.
        QCOMPARE(QString::fromStdString(terminal->last().target).section('?', 0, 0),
                 QString("/findICRecords"));

        terminal->push(JsonReply(R"({"success":false,"msg":"no"})"));
        const CtlRun refused = Ctl({"--ip", kIp, "--pass", "p", "findRecords"});
        // A refusal by the terminal gives 1, while a listing with a failed picture gives 2.
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(refused.out, QString());  // stdout holds entries only
        QCOMPARE(refused.err, QString("vantorctl: refused: no\n"));
    }
};

QTEST_MAIN(DownloadTest)
#include "test_download.moc"
