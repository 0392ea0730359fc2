// vantorctl listen: curl posts the three callbacks; each becomes one JSON line and gets the console's reply;
// SIGINT and SIGTERM stop it cleanly.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QtTest>

#include "FakeServer.h"

using namespace testsupport;

namespace {
const QString kBind = QString::fromStdString(Loopback(83));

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
};

QTEST_MAIN(ListenTest)
#include "test_listen.moc"
