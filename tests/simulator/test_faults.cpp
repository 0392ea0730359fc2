// Faults of a simulated terminal as the console meets them: each reply fault ends the client's exchange the
// way a real one would and leaves the text the console prints; latency, seeded shares, a stalled FTP
// transfer, a dropped record link and a full face library. /sim/faults refuses nonsense with its reason, and
// every /sim/... reply reads Chinese.
#include <QtTest>

#include <boost/asio.hpp>
#include <memory>
#include <string>

#include "SimFixture.h"
#include "client/Vantor.h"
#include "core/Codec.h"
#include "core/JsonText.h"

using namespace simtest;
using vantor::Json;
using vantor::TExchangeEnd;

namespace {

const std::string kTerminal = "127.0.0.174";
constexpr unsigned short kPushPort = 19974;
constexpr std::size_t kFaceCapacity = 2;

std::unique_ptr<TVantor> Client() {
    auto v = std::make_unique<TVantor>();
    v->Offline_initialize(kTerminal, "12345678");
    return v;
}

// Sets the terminal's faults as a script does; what `query` does not name is off.
bool SetFaults(const std::string& query) {
    const TSimReply reply = SimRequest(kTerminal, "POST", "/sim/faults?" + query);
    if (reply.status != 200)
        qWarning("/sim/faults?%s: %d %s", query.c_str(), reply.status, reply.json.dump().c_str());
    return reply.status == 200;
}

std::string Percent(const QString& text) {
    return QUrl::toPercentEncoding(text).toStdString();
}

// ftplib in active mode: RETR of `path`, then one byte awaited for a second on the data connection.
const char* kStalledRetr = R"PY(
import ftplib, socket, sys
f = ftplib.FTP()
f.set_pasv(False)
f.connect(sys.argv[1], 8010, timeout=10)
f.login()
f.voidcmd("TYPE I")
data = f.transfercmd("RETR " + sys.argv[2])
print("opened")
data.settimeout(1.0)
try:
    print("got", len(data.recv(1)))
except socket.timeout:
    print("nothing")
data.close()
print("abort", f.abort()[:3])
)PY";

}  // namespace

class FaultsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<vantor::sim::TSimulator> sim;

private slots:
    void initTestCase() {
        auto o = Options(kTerminal);
        o.pushPort = kPushPort;
        o.seed = true;  // records with pictures for the FTP service
        o.limits.maxFaces = kFaceCapacity;
        sim = std::make_unique<vantor::sim::TSimulator>(o);
        std::string error;
        QVERIFY2(sim->Start(error), error.c_str());
    }
    void cleanupTestCase() { sim->Stop(); }
    void init() { QVERIFY(SetFaults("")); }

    // Each reply fault as the console's client ends the exchange and what it leaves to print (rltMsg on a
    // failure); the activity event carries the same outcome. Only the cut reply was the terminal's own:
    // its command was carried out.
    void consoleSeesFaults_data() {
        QTest::addColumn<QString>("faults");
        QTest::addColumn<int>("end");  // TExchangeEnd
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QString>("outcome");  // of the activity event
        QTest::addColumn<bool>("carriedOut");
        QTest::addColumn<QString>("personId");
        const QString msg = "人员库同步中";
        QTest::newRow("HTTP 500") << "http500=1" << int(TExchangeEnd::Transport)
                                  << "HTTP/1.1 500 Internal Server Error"
                                  << "HTTP/1.1 500 Internal Server Error" << false << "74001";
        QTest::newRow("cut") << "cut=1" << int(TExchangeEnd::Transport) << "transfer closed with "
                             << "transfer closed with " << true << "74002";
        QTest::newRow("not JSON") << "notjson=1" << int(TExchangeEnd::NotJson) << "返回内容不是有效的JSON: "
                                  << "返回内容不是有效的JSON: " << false << "74003";
        QTest::newRow("refused") << QString::fromStdString("refuse=1:" + Percent(msg))
                                 << int(TExchangeEnd::Refused) << msg << "失败" << false << "74004";
    }
    void consoleSeesFaults() {
        QFETCH(QString, faults);
        QFETCH(int, end);
        QFETCH(QString, printed);
        QFETCH(QString, outcome);
        QFETCH(bool, carriedOut);
        QFETCH(QString, personId);
        const std::string pid = personId.toStdString();
        QVERIFY(SetFaults(faults.toStdString()));
        auto v = Client();
        QStringList outcomes;
        v->OnActivity = [&outcomes](const vantor::TActivity& a) { outcomes << a.outcome; };
        std::string guid, reData;
        QVERIFY(!v->Offline_personCreate(pid, "Faulty", "", guid, reData));
        QCOMPARE(int(*v->lastExchangeEnd), end);
        QVERIFY2(QString::fromStdString(v->rltMsg).startsWith(printed), v->rltMsg.c_str());
        QCOMPARE(outcomes.size(), 1);
        QVERIFY2(outcomes[0].startsWith(outcome), qPrintable(outcomes[0]));

        QVERIFY(SetFaults(""));
        QCOMPARE(v->Offline_findPerson(pid, reData), carriedOut);
        QVERIFY(v->Offline_getDeviceKey(reData));  // the connection the fault broke is not needed again
    }

    // Replies wait the latency, face commands three times as long.
    void latencyHoldsReplies() {
        QVERIFY(SetFaults("latency=150"));
        auto v = Client();
        std::string reData;
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(v->Offline_getDeviceKey(reData), v->rltMsg.c_str());
        QVERIFY2(clock.elapsed() >= 150, qPrintable(QString::number(clock.elapsed())));
        clock.restart();
        QVERIFY2(v->Offline_findFace("-1", reData), v->rltMsg.c_str());
        QVERIFY2(clock.elapsed() >= 450, qPrintable(QString::number(clock.elapsed())));
    }

    // A share applies to some replies and not to others, and the same seed gives the same ones again.
    void sharesRepeatWithTheSeed() {
        auto v = Client();
        const auto pattern = [&] {
            QString seen;
            std::string reData;
            for (int i = 0; i < 24; ++i) seen += v->Offline_getDeviceKey(reData) ? '.' : 'x';
            return seen;
        };
        QVERIFY(SetFaults("http500=0.5&seed=42"));
        const QString first = pattern();
        QVERIFY2(first.contains('.') && first.contains('x'), qPrintable(first));
        QVERIFY(SetFaults("http500=0.5&seed=42"));
        QCOMPARE(pattern(), first);
    }

    // Nonsense is refused with 400 and the reason, and the faults stay as they were.
    void nonsenseIsRefused_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("reason");
        QTest::newRow("share above 1") << "POST"
                                       << "http500=1.5"
                                       << "http500 应为0到1之间的份额: 1.5";
        QTest::newRow("share not a number") << "POST"
                                            << "cut=half"
                                            << "cut 应为0到1之间的份额: half";
        QTest::newRow("negative latency") << "POST"
                                          << "latency=-3"
                                          << "latency 应为0到600000之间的毫秒数: -3";
        QTest::newRow("latency beyond bound") << "POST"
                                              << "latency=600001"
                                              << "latency 应为0到600000之间的毫秒数: 600001";
        QTest::newRow("unknown fault")
            << "POST"
            << "slow=1"
            << "未知的故障: slow(可用 latency、http500、cut、notjson、refuse、ftp-stall、"
               "drop-push)";
        QTest::newRow("shares over the whole") << "POST"
                                               << "http500=0.6&notjson=0.5"
                                               << "http500、cut、notjson、refuse 的份额之和不能超过1";
        QTest::newRow("refusal without its message") << "POST"
                                                     << "refuse=0.5:"
                                                     << "refuse 的提示不能为空(写作 份额:提示)";
        QTest::newRow("seed not a number") << "POST"
                                           << "seed=-1"
                                           << "seed 应为不小于0的整数: -1";
        QTest::newRow("setting with GET") << "GET"
                                          << "cut=1"
                                          << "设置故障请用 POST 请求";
    }
    void nonsenseIsRefused() {
        QFETCH(QString, method);
        QFETCH(QString, query);
        QFETCH(QString, reason);
        const std::string msg = Percent("无法访问");
        QVERIFY(SetFaults("latency=20&refuse=0.25:" + msg));
        const Json before = SimRequest(kTerminal, "GET", "/sim/faults").json["data"];
        QCOMPARE(before["refuseMsg"], Json("无法访问"));

        const TSimReply reply =
            SimRequest(kTerminal, method.toStdString(), "/sim/faults?" + query.toStdString());
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.json["success"], Json(false));
        QCOMPARE(QString::fromStdString(reply.json["msg"].get<std::string>()), reason);
        QCOMPARE(SimRequest(kTerminal, "GET", "/sim/faults").json["data"], before);
    }

    // A stalled transfer: the data connection opens and nothing comes; the console's download gives up with
    // its read time-out, and the same download succeeds once the fault is off.
    void ftpTransferStalls() {
        auto v = Client();
        std::string reData;
        QVERIFY(v->Offline_findRecords("-1", 1, 0, "0", "0", reData));
        const std::string url = Json::parse(reData)["records"][0]["path"].get<std::string>();
        const std::string path = url.substr(url.find("/record/")), name = url.substr(url.rfind('/') + 1);
        QVERIFY(SetFaults("ftp-stall=1"));

        QProcess py;
        py.start("/usr/bin/python3",
                 {"-c", kStalledRetr, QString::fromStdString(kTerminal), QString::fromStdString(path)});
        QVERIFY(py.waitForFinished(30000));
        const QString out = QString::fromUtf8(py.readAllStandardOutput());
        QCOMPARE(out.split('\n', Qt::SkipEmptyParts), (QStringList{"opened", "nothing", "abort 426"}));

        QTemporaryDir work;
        const std::string dest = work.filePath("record.jpg").toStdString();
        v->IdFTP->ReadTimeout = 1000;
        QVERIFY(!v->Offline_DownloadImg(url, name, dest));
        QCOMPARE(v->rltMsg, std::string("Read timed out."));
        QVERIFY(SetFaults(""));
        QVERIFY2(v->Offline_DownloadImg(url, name, dest), v->rltMsg.c_str());
    }

    // drop-push: a recognition closes the record links instead of sending its frame.
    void pushLinkDrops() {
        namespace asio = boost::asio;
        asio::io_context ioc;
        asio::ip::tcp::socket link(ioc);
        LinkConsole(link, kTerminal, kPushPort);
        QTRY_COMPARE_WITH_TIMEOUT(sim->Stats().pushClients, size_t(1), 5000);
        const auto frames = sim->Stats().pushFrames;
        QVERIFY(SetFaults("drop-push=1"));
        std::string error;
        QVERIFY2(sim->Recognize(0, {}, true, false, error), error.c_str());
        char byte;
        boost::system::error_code ec;
        const size_t n = link.read_some(asio::buffer(&byte, 1), ec);  // the link's end, not a frame
        QCOMPARE(n, size_t(0));
        QCOMPARE(ec, boost::system::error_code(asio::error::eof));
        QTRY_COMPARE_WITH_TIMEOUT(sim->Stats().pushClients, size_t(0), 5000);
        QCOMPARE(sim->Stats().pushFrames, frames);
    }

    // A full terminal refuses a new face, whichever way it comes, and still takes a changed one.
    void fullFaceLibrary() {
        auto v = Client();
        std::string guid, faceGuid, reData;
        QVERIFY(v->Offline_createPerson("75001", "Full", "", guid, reData));
        for (std::size_t i = 0; i < kFaceCapacity; ++i)
            QVERIFY2(v->Offline_createFace("75001", "full" + std::to_string(i),
                                           vantor::Base64Flat(Picture("JPG", int(i))), faceGuid, reData),
                     v->rltMsg.c_str());
        const std::string full = "人脸库已满(最多" + std::to_string(kFaceCapacity) + "张人脸)";
        QVERIFY(!v->Offline_createFace("75001", "fullmore", vantor::Base64Flat(Picture("JPG", 9)), faceGuid,
                                       reData));
        QCOMPARE(Json::parse(v->rltMsg)["msg"], Json(full));  // the whole reply, as the console prints it
        QVERIFY(!v->Offline_takeimgFace("75001"));
        QCOMPARE(Json::parse(v->rltMsg)["msg"], Json(full));
        QVERIFY2(
            v->Offline_createFace("75001", "full0", vantor::Base64Flat(Picture("BMP", 5)), faceGuid, reData),
            v->rltMsg.c_str());
        QVERIFY(v->Offline_deletePerson("75001"));
    }

    // Every /sim/... reply reads Chinese, as the terminal's own do.
    void simRepliesReadChinese_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("msg");
        QTest::newRow("recognition") << "POST"
                                     << "/sim/recognize?stranger=1" << 200 << "已触发识别";
        QTest::newRow("unknown person") << "POST"
                                        << "/sim/recognize?personId=nobody" << 200 << "人员不存在: nobody";
        QTest::newRow("heartbeat") << "POST"
                                   << "/sim/heartbeat" << 200 << "已触发心跳";
        QTest::newRow("save without a state file") << "POST"
                                                   << "/sim/save" << 200 << "未指定状态文件(--state)";
        QTest::newRow("stats") << "GET"
                               << "/sim/stats" << 200 << "模拟器计数";
        QTest::newRow("faults") << "GET"
                                << "/sim/faults" << 200 << "当前故障";
        QTest::newRow("faults set") << "POST"
                                    << "/sim/faults" << 200 << "故障已设置";
        QTest::newRow("faults deleted") << "DELETE"
                                        << "/sim/faults" << 405 << "接口 /sim/faults 只接受 GET 或 POST 请求";
        QTest::newRow("unknown path") << "GET"
                                      << "/sim/nothing" << 404 << "未知的模拟器路径: /sim/nothing";
    }
    void simRepliesReadChinese() {
        QFETCH(QString, method);
        QFETCH(QString, target);
        QFETCH(int, status);
        QFETCH(QString, msg);
        const TSimReply reply = SimRequest(kTerminal, method.toStdString(), target.toStdString());
        QCOMPARE(reply.status, status);
        QCOMPARE(QString::fromStdString(reply.json["msg"].get<std::string>()), msg);
    }
};

QTEST_MAIN(FaultsTest)
#include "test_faults.moc"
