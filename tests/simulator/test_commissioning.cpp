// The console's own client and callback listener against a simulated terminal: commissioning flows end to
// end (persons, faces, FTP pictures byte for byte, callbacks printed by the listener, records), refusals of
// bad input, restart, password and reset, and the record-push link.
#include <QtTest>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <string>

#include "SimFixture.h"
#include "client/Vantor.h"
#include "core/Codec.h"
#include "core/JsonText.h"
#include "core/TimeConv.h"
#include "listener/CallbackListener.h"

using namespace simtest;
using vantor::Json;

namespace {

const std::string kTerminal = "127.0.50.1";
constexpr unsigned short kPushPort = 19921;

Json Parse(const std::string& text) {
    Json j;
    std::string error;
    if (!vantor::ParseJson(text, j, error)) return nullptr;
    return j;
}

// The picture at an FTP URL, fetched the way the console does.
QByteArray Download(TVantor& v, const std::string& url, const QString& dest) {
    const std::string file = url.substr(url.rfind('/') + 1);
    if (!v.Offline_DownloadImg(url, file, dest.toStdString()))
        return "download failed: " + QByteArray::fromStdString(v.rltMsg);
    QFile f(dest);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable");
}

QByteArray Bytes(const std::string& s) {
    return QByteArray::fromStdString(s);
}

}  // namespace

class CommissioningTest : public QObject {
    Q_OBJECT
    LineCollector collector;
    std::unique_ptr<vantor::TCallbackListener> listener;
    std::unique_ptr<vantor::sim::TSimulator> sim;
    QTemporaryDir work;
    std::string callbackRoot;

    std::unique_ptr<TVantor> Client(const std::string& password = "12345678") {
        auto v = std::make_unique<TVantor>();
        v->Offline_initialize(kTerminal, password);
        return v;
    }

private slots:
    void initTestCase() {
        listener = std::make_unique<vantor::TCallbackListener>(collector.sink);
        std::string error;
        QVERIFY2(listener->Start(0, error), error.c_str());
        callbackRoot = "http://127.0.0.1:" + std::to_string(listener->Port());
        auto o = Options(kTerminal);
        o.pushPort = kPushPort;
        sim = std::make_unique<vantor::sim::TSimulator>(o);
        QVERIFY2(sim->Start(error), error.c_str());
    }
    void cleanupTestCase() {
        sim->Stop();
        listener->Stop();
    }

    void flows_data() {
        QTest::addColumn<QString>("personVia");
        QTest::addColumn<QString>("faceVia");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("card");
        QTest::addColumn<QString>("deleteVia");
        QTest::addColumn<int>("row");
        QTest::newRow("create, JPEG face, face record, delete by time") << "create"
                                                                        << "create"
                                                                        << "JPG" << false << "time" << 1;
        QTest::newRow("createOrUpdate, BMP face, card record, delete by unix time")
            << "createOrUpdate"
            << "createOrUpdate"
            << "BMP" << true << "unix" << 2;
        QTest::newRow("create, PNG face, face record, delete by unix time") << "create"
                                                                            << "createOrUpdate"
                                                                            << "PNG" << false << "unix" << 3;
    }
    void flows() {
        QFETCH(QString, personVia);
        QFETCH(QString, faceVia);
        QFETCH(QString, format);
        QFETCH(bool, card);
        QFETCH(QString, deleteVia);
        QFETCH(int, row);
        const std::string pid = "2000" + std::to_string(row), fid = "f" + pid;
        auto v = Client();
        std::string guid, reData;

        // Person and face.
        const bool created = personVia == "create" ? v->Offline_personCreate(pid, "Velumi", "", guid, reData)
                                                   : v->Offline_createPerson(pid, "Velumi", "", guid, reData);
        QVERIFY2(created, v->rltMsg.c_str());
        QCOMPARE(guid, pid);
        QCOMPARE(Parse(reData)["name"], Json("Velumi"));
        const std::string picture = Picture(format.toLatin1().constData(), row);
        std::string faceGuid;
        const bool faced =
            faceVia == "create"
                ? v->Offline_faceCreate(pid, fid, vantor::Base64Wrapped(picture), faceGuid, reData, true)
                : v->Offline_createFace(pid, fid, vantor::Base64Flat(picture), faceGuid, reData);
        QVERIFY2(faced, v->rltMsg.c_str());
        QCOMPARE(faceGuid, fid);

        // The face list points at the picture, and FTP serves exactly the uploaded bytes.
        reData.clear();
        QVERIFY2(v->Offline_findFace(pid, reData), v->rltMsg.c_str());
        const Json faces = Parse(reData);
        QCOMPARE(faces.size(), size_t(1));
        QCOMPARE(faces[0]["faceId"], Json(fid));
        const std::string facePath = faces[0]["path"].get<std::string>();
        QVERIFY2(facePath.rfind("ftp://" + kTerminal + ":8010/face/", 0) == 0, facePath.c_str());
        QCOMPARE(Download(*v, facePath, work.filePath("face.pic")), Bytes(picture));

        // Callbacks to the console's own listener.
        QVERIFY2(v->Offline_setIdentifyCallBack(callbackRoot + "/attendance", reData), v->rltMsg.c_str());
        QCOMPARE(reData, callbackRoot + "/attendance");
        QVERIFY(v->Offline_setDeviceHeartBeat(callbackRoot + "/heartbeat", reData));
        QVERIFY(v->Offline_setImgRegCallBack(callbackRoot + "/imgreg", reData));

        // A recognition: the listener prints its parameters.
        std::string deviceKey, error;
        QVERIFY(v->Offline_getDeviceKey(deviceKey));
        QVERIFY2(sim->Recognize(0, pid, false, card, error), error.c_str());
        QTRY_VERIFY_WITH_TIMEOUT(collector.count(QString::fromStdString("personId=" + pid)) == 1, 5000);
        const QString printed = collector.lines.filter(QString::fromStdString("personId=" + pid)).first();
        QVERIFY2(printed.contains(QString::fromStdString("deviceKey=" + deviceKey)), qPrintable(printed));
        QVERIFY2(printed.contains(card ? "type=card" : "type=face"), qPrintable(printed));

        // The record lists with its picture, which FTP serves.
        reData.clear();
        const bool listed = card ? v->Offline_findICRecords(pid, 20, 0, "0", "0", reData)
                                 : v->Offline_findRecords(pid, 20, 0, "0", "0", reData);
        QVERIFY2(listed, v->rltMsg.c_str());
        Json data = Parse(reData);
        QCOMPARE(data["pageInfo"]["total"], Json(1));
        QCOMPARE(data["pageInfo"]["size"], Json(1));
        const Json rec = data["records"][0];
        QCOMPARE(rec["personId"], Json(pid));
        QVERIFY2(printed.contains(QString::fromStdString("path=" + rec["path"].get<std::string>())),
                 qPrintable(printed));
        const std::string recordPath = rec["path"].get<std::string>();
        const auto served =
            sim->Terminal(0).Lookup(recordPath.substr(("ftp://" + kTerminal + ":8010").size()));
        QVERIFY(served.bytes);
        const QByteArray fetched = Download(*v, recordPath, work.filePath("record.jpg"));
        QCOMPARE(fetched, Bytes(*served.bytes));
        QImage shown;
        QVERIFY(shown.loadFromData(fetched));

        // Deleting the records empties the list.
        const vantor::TDateTime later = vantor::NowLocal() + std::chrono::minutes(1);
        const bool deleted = deleteVia == "time"
                                 ? v->Offline_deleteRecords(vantor::FormatDateTime(later), reData)
                                 : v->Offline_deleteRecordsByUnixTime(DateTimeToUnixMs(later), reData);
        QVERIFY2(deleted, v->rltMsg.c_str());
        QCOMPARE(reData, std::string("1"));
        reData.clear();
        QVERIFY(card ? v->Offline_findICRecords(pid, 20, 0, "0", "0", reData)
                     : v->Offline_findRecords(pid, 20, 0, "0", "0", reData));
        QCOMPARE(Parse(reData)["pageInfo"]["total"], Json(0));

        QVERIFY2(v->Offline_deletePerson(pid), v->rltMsg.c_str());
        QVERIFY(!v->Offline_findFace(pid, reData));
    }

    // "设备拍照" stores a picture and posts a registration; a heartbeat carries the counts.
    void photoRegistrationAndHeartbeat() {
        auto v = Client();
        std::string guid, reData;
        QVERIFY(v->Offline_createPerson("30001", "Orrin", "", guid, reData));
        QVERIFY(v->Offline_setImgRegCallBack(callbackRoot + "/imgreg", reData));
        QVERIFY(v->Offline_setDeviceHeartBeat(callbackRoot + "/heartbeat", reData));
        QVERIFY2(v->Offline_takeimgFace("30001"), v->rltMsg.c_str());
        QTRY_VERIFY_WITH_TIMEOUT(collector.count(" 30001 ") == 1, 5000);
        const QString reg = collector.lines.filter(" 30001 ").first();
        QVERIFY2(reg.startsWith("注册回调："), qPrintable(reg));
        QVERIFY2(reg.contains("ftp://" + QString::fromStdString(kTerminal) + ":8010/face/30001_"),
                 qPrintable(reg));
        reData.clear();
        QVERIFY(v->Offline_findFace("30001", reData));
        const Json faces = Parse(reData);
        QCOMPARE(faces.size(), size_t(1));
        QImage taken;
        QVERIFY(taken.loadFromData(
            Download(*v, faces[0]["path"].get<std::string>(), work.filePath("taken.jpg"))));

        const auto persons = sim->Terminal(0).PersonCount(), facesNow = sim->Terminal(0).FaceCount();
        sim->Heartbeat(0);
        QTRY_VERIFY_WITH_TIMEOUT(collector.count("心跳：") == 1, 5000);
        const QString beat = collector.lines.filter("心跳：").first();
        QVERIFY2(beat.endsWith(QString(" %1 %2").arg(persons).arg(facesNow)), qPrintable(beat));
        QVERIFY2(beat.contains(" " + QString::fromStdString(kTerminal) + " "), qPrintable(beat));
        QVERIFY(v->Offline_deletePerson("30001"));
    }

    void refusals_data() {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        const QString pw = "12345678";
        QTest::newRow("wrong password") << "GET"
                                        << "getDeviceKey" << QStringList{} << "87654321"
                                        << "设备密码错误";
        QTest::newRow("no password") << "POST"
                                     << "setScreenOrt" << QStringList{"orientation=1"} << ""
                                     << "缺少参数pass";
        QTest::newRow("config not JSON")
            << "POST"
            << "setConfig" << QStringList{"config={not json"} << pw << "config 不是JSON对象";
        QTest::newRow("config member of wrong type")
            << "POST"
            << "setConfig" << QStringList{R"(config={"identifyScores":"80"})"} << pw << "类型错误";
        QTest::newRow("person missing") << "POST"
                                        << "person/create" << QStringList{} << pw << "缺少参数person";
        QTest::newRow("person id leaving the tree")
            << "POST"
            << "person/create" << QStringList{R"(person={"id":"../x","name":"a","idcardNum":""})"} << pw
            << "人员ID无效";
        QTest::newRow("face not a picture")
            << "POST"
            << "face/create"
            << QStringList{"personId=40001", "faceId=f1", "imgBase64=aGVsbG8gd29ybGQ=", "isEasyWay=-1"} << pw
            << "照片无效";
        QTest::newRow("face not Base64")
            << "POST"
            << "face/create" << QStringList{"personId=40001", "faceId=f1", "imgBase64=**", "isEasyWay=-1"}
            << pw << "Base64";
        QTest::newRow("logo not a picture")
            << "POST"
            << "changeLogo" << QStringList{"imgBase64=aGVsbG8gd29ybGQ="} << pw << "Logo无效";
        QTest::newRow("absurd page size")
            << "GET"
            << "findRecords"
            << QStringList{"personId=-1", "length=100000", "index=0", "startTime=0", "endTime=0"} << pw
            << "length";
        QTest::newRow("negative page")
            << "GET"
            << "findRecords"
            << QStringList{"personId=-1", "length=10", "index=-1", "startTime=0", "endTime=0"} << pw
            << "index";
        QTest::newRow("half a time range") << "GET"
                                           << "findRecords"
                                           << QStringList{"personId=-1", "length=10", "index=0",
                                                          "startTime=2024-01-01 00:00:00", "endTime=0"}
                                           << pw << "startTime";
        QTest::newRow("timestamp not a number")
            << "POST"
            << "setTime" << QStringList{"timestamp=abc"} << pw << "timestamp";
        QTest::newRow("callback not http")
            << "POST"
            << "setIdentifyCallBack" << QStringList{"callbackUrl=ftp://x/y"} << pw << "不是有效的http地址";
        QTest::newRow("time slot out of range")
            << "POST"
            << "person/createPasstime"
            << QStringList{R"(passtime={"personId":"40001","passtime":"25:00:00,26:00:00"})"} << pw
            << "时段格式错误";
        QTest::newRow("reset without a choice")
            << "POST"
            << "device/reset" << QStringList{"delete=maybe"} << pw << "delete";
        QTest::newRow("unknown path") << "POST"
                                      << "nothing/here" << QStringList{} << pw << "404";
        QTest::newRow("wrong verb") << "GET"
                                    << "person/create" << QStringList{} << pw << "405";
    }
    void refusals() {
        QFETCH(QString, verb);
        QFETCH(QString, path);
        QFETCH(QStringList, fields);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        auto admin = Client();
        std::string guid, reData;
        admin->Offline_createPerson("40001", "Refused", "", guid,
                                    reData);  // so refusals are about the input alone

        auto v = Client(password.toStdString());
        std::vector<std::pair<std::string, std::string>> kv;
        for (const QString& f : fields)
            kv.emplace_back(f.section('=', 0, 0).toStdString(), f.section('=', 1).toStdString());
        const std::string p = path.toStdString();
        const vantor::TLanRow row{verb == "GET" ? vantor::THttpVerb::Get : vantor::THttpVerb::Post, p};
        bool ok = true;
        switch (kv.size()) {
            case 0:
                ok = v->LanExchange(row, {});
                break;
            case 1:
                ok = v->LanExchange(row, {{kv[0].first, kv[0].second}});
                break;
            case 4:
                ok = v->LanExchange(row, {{kv[0].first, kv[0].second},
                                          {kv[1].first, kv[1].second},
                                          {kv[2].first, kv[2].second},
                                          {kv[3].first, kv[3].second}});
                break;
            case 5:
                ok = v->LanExchange(row, {{kv[0].first, kv[0].second},
                                          {kv[1].first, kv[1].second},
                                          {kv[2].first, kv[2].second},
                                          {kv[3].first, kv[3].second},
                                          {kv[4].first, kv[4].second}});
                break;
            default:
                QFAIL("table row with an unexpected number of fields");
        }
        QVERIFY(!ok);
        QVERIFY2(QString::fromStdString(v->rltMsg).contains(expected), v->rltMsg.c_str());
        // The terminal is still there and unchanged in what it answers.
        std::string key;
        QVERIFY(admin->Offline_getDeviceKey(key));
        QCOMPARE(key, sim->Terminal(0).DeviceKey());
    }

    // Requests beyond the bounds are refused with a status, not read to the end.
    void oversizedRequests_data() {
        QTest::addColumn<int>("headerBytes");
        QTest::addColumn<int>("bodyBytes");
        QTest::addColumn<int>("status");
        QTest::newRow("header over 16 KiB") << 20000 << 0 << 431;
        QTest::newRow("body over 16 MiB") << 0 << (17 << 20) << 413;
    }
    void oversizedRequests() {
        QFETCH(int, headerBytes);
        QFETCH(int, bodyBytes);
        QFETCH(int, status);
        namespace http = boost::beast::http;
        boost::asio::io_context ioc;
        boost::beast::tcp_stream stream(ioc);
        stream.connect({boost::asio::ip::make_address(kTerminal), 8090});
        http::request<http::string_body> req{http::verb::post, "/setBigScreenInfo", 11};
        req.set(http::field::host, kTerminal);
        req.set(http::field::content_type, "application/x-www-form-urlencoded");
        if (headerBytes) req.set("X-Padding", std::string(static_cast<size_t>(headerBytes), 'x'));
        req.body() = "pass=12345678&info=" + std::string(static_cast<size_t>(bodyBytes), 'y');
        req.prepare_payload();
        boost::beast::error_code ec;
        http::write(stream, req, ec);  // may be cut short once the terminal has answered
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res, ec);
        QVERIFY2(!ec, ec.message().c_str());
        QCOMPARE(res.result_int(), unsigned(status));
    }

    void passwordAndReset() {
        auto v = Client();
        std::string guid, reData;
        QVERIFY(v->Offline_createPerson("50001", "Kept", "", guid, reData));
        QVERIFY2(v->Offline_setPassword("12345678", "24681357", reData), v->rltMsg.c_str());
        QVERIFY(!v->Offline_getDeviceKey(reData));  // the old one no longer opens it
        v->Offline_initialize(kTerminal, "24681357");
        QVERIFY(v->Offline_setScreenOrt(2, reData));
        QVERIFY(!v->Offline_setPassword("12345678", "x", reData));  // wrong old password
        QVERIFY(v->Offline_setIdentifyCallBack(callbackRoot + "/attendance", reData));

        QVERIFY2(v->Offline_reset(reData), v->rltMsg.c_str());
        QCOMPARE(reData, v->rltMsg);
        const Json reset = Parse(reData)["data"];
        QCOMPARE(reset["persons"], Json(0));           // delete "false": persons, faces and records stay
        v->Offline_initialize(kTerminal, "12345678");  // the factory password again
        reData.clear();
        QVERIFY2(v->Offline_findPerson("50001", reData), v->rltMsg.c_str());
        QCOMPARE(Parse(reData)["name"], Json("Kept"));
        QCOMPARE(sim->Terminal(0).CallbackUrl(vantor::sim::TEvent::Kind::Recognition), std::string());
        QVERIFY(v->Offline_deletePerson("50001"));
    }

    // "重启设备" answers, then refuses connections for a while, then serves again.
    void restart() {
        auto v = Client();
        QVERIFY2(v->Offline_restartDevice(), v->rltMsg.c_str());
        std::string key;
        QTRY_VERIFY_WITH_TIMEOUT(!v->Offline_getDeviceKey(key), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(v->Offline_getDeviceKey(key), 5000);
        QCOMPARE(key, sim->Terminal(0).DeviceKey());
    }

    // A linked console gets one record frame per recognition.
    void recordPush() {
        namespace asio = boost::asio;
        asio::io_context ioc;
        asio::ip::tcp::socket link(ioc);
        LinkConsole(link, kTerminal, kPushPort);
        QTRY_COMPARE_WITH_TIMEOUT(sim->Stats().pushClients, size_t(1), 5000);
        std::string error;
        QVERIFY2(sim->Recognize(0, {}, true, false, error), error.c_str());
        asio::streambuf in;
        const size_t n = asio::read_until(link, in, '\n');
        const std::string line(asio::buffers_begin(in.data()),
                               asio::buffers_begin(in.data()) + static_cast<long>(n));
        QVERIFY2(line.size() > 2 && line.substr(line.size() - 2) == "\r\n", line.c_str());
        const Json frame = Parse(line.substr(0, line.size() - 2));
        QCOMPARE(frame["action"], Json(201));
        QCOMPARE(frame["deviceKey"], Json(sim->Terminal(0).DeviceKey()));
        QCOMPARE(frame["personGuid"], Json("stranger"));
        QVERIFY(frame["showTime"].get<std::string>().size() == 19);
    }
};

QTEST_MAIN(CommissioningTest)
#include "test_commissioning.moc"
