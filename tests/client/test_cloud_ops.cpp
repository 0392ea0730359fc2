// Every cloud operation against a fake cloud API: verb, path, parameters in order, and what it hands out,
// for a reply with result 1 and one with result 0.
#include <QtTest>

#include <functional>

#include "test_cloud_fixture.h"

using namespace cloudtest;
using testsupport::JsonReply;

namespace {

constexpr int kHost = 22;

// The caller's out-parameters; "keep" marks a value the operation must not have touched.
struct Outs {
    // A default Outs doubles as the expected value when nothing may be handed out, so `{}` in the
    // last column of Cases() means that all four fields still read "keep".
    std::string reData = "keep";
    std::string guid = "keep";
    std::string imgGuid = "keep";
    std::string TaskId = "keep";
};

// Filled by position in Cases(), so the member order is part of the table's format. The raw
// pointers own nothing: they must point to literals or to storage that outlives the table, as
// kObjectData does.
struct OpCase {
    const char* name;
    std::function<bool(TVantor&, Outs&)> call;
    const char* method;
    const char* target;  // the whole request target, query string included
    const char* body;    // the form body; empty for GET and DELETE
    // Pasted into the reply as it stands, so a text value must bring its own JSON quotes, as in
    // "\"T7\"".
    const char* data;    // the reply's `data` member, as JSON text
    // Not consulted in the result 0 run, which expects a default Outs instead.
    Outs onSuccess;      // out-parameters after a reply with result 1
};

// Sent after versionNo, appId and token in every form body and query string.
#define COMMON "versionNo=v1&appId=app1&token=tok"

// The keys are deliberately out of alphabetical order, so a reply passed through unparsed would
// not equal kObjectText. The three escaped bytes are one UTF-8 character and must come back
// unchanged.
const QByteArray kObjectData = "{\"name\":\"\xE9\x97\xA8\",\"enabled\":true,\"list\":[3,1]}";
// The same object as compact text with its keys sorted: enabled, list, name. Array order is kept,
// so [3,1] stays [3,1].
const char* const kObjectText = "{\"enabled\":true,\"list\":[3,1],\"name\":\"\xE9\x97\xA8\"}";

// Names the one or two fields an operation is expected to fill through pointers to members; the
// others keep "keep", so a write to the wrong out-parameter shows up as a difference.
Outs With(std::string Outs::*field, std::string value, std::string Outs::*field2 = nullptr,
          std::string value2 = {}) {
    Outs o;
    o.*field = std::move(value);
    // A null member pointer stands for "no second field" and must not be dereferenced.
    if (field2) o.*field2 = std::move(value2);
    return o;
}

// The table is built on the first call and lives until the program ends, so references to its
// elements stay valid. It takes a pointer from kObjectData, which is initialised by then because
// the first call comes from a running test.
const std::vector<OpCase>& Cases() {
    // clang-format off
    static const std::vector<OpCase> cases = {
        // Devices.
        {"CreateDevice", [](TVantor& c, Outs&) { return c.CreateDevice("DK1", "Door A", "T1"); },
         "POST", "/v1/app1/device", COMMON "&deviceKey=DK1&name=Door+A&tag=T1", "{}", {}},
        {"CreateDevice without tag", [](TVantor& c, Outs&) { return c.CreateDevice("DK1", "Door", ""); },
         "POST", "/v1/app1/device", COMMON "&deviceKey=DK1&name=Door", "{}", {}},
        {"QueryDevice", [](TVantor& c, Outs& o) { return c.QueryDevice("DK1", o.reData); },
         "GET", "/v1/app1/device/DK1?" COMMON "&deviceKey=DK1", "", kObjectData.constData(),
         With(&Outs::reData, kObjectText)},
        {"UpdateDevice", [](TVantor& c, Outs&) { return c.UpdateDevice("DK1", "Door", "T2"); },
         "PUT", "/v1/app1/device/DK1", COMMON "&deviceKey=DK1&name=Door&tag=T2", "{}", {}},
        {"EnableDevice", [](TVantor& c, Outs&) { return c.EnableDevice("DK1"); },
         "POST", "/v1/app1//device/enabling", COMMON "&deviceKey=DK1", "{}", {}},
        {"DisableDevice", [](TVantor& c, Outs&) { return c.DisableDevice("DK1"); },
         "POST", "/v1/app1//device/disabling", COMMON "&deviceKey=DK1", "{}", {}},
        {"bindingDevice", [](TVantor& c, Outs&) { return c.bindingDevice("DK1"); },
         "POST", "/v1/app1/device/binding", COMMON "&deviceKey=DK1", "{}", {}},
        {"DeleteDevice", [](TVantor& c, Outs&) { return c.DeleteDevice("DK1"); },
         "DELETE", "/v1/app1/device/DK1?" COMMON "&deviceKey=DK1", "", "{}", {}},
        {"SyncDevice", [](TVantor& c, Outs&) { return c.SyncDevice("DK1"); },
         "POST", "/v1/app1/device/synchronization", COMMON "&deviceKey=DK1", "{}", {}},
        {"DevRegPersons", [](TVantor& c, Outs&) { return c.DevRegPersons("DK1", "PG1,PG2"); },
         "POST", "/v1/app1/device/DK1/people", COMMON "&deviceKey=DK1&personGuids=PG1%2CPG2", "{}", {}},
        {"DevDelPersons", [](TVantor& c, Outs&) { return c.DevDelPersons("DK1", "PG1"); },
         "POST", "/v1/app1/device/DK1/people/delete", COMMON "&deviceKey=DK1&personGuids=PG1", "{}", {}},
        {"GetDevSetting", [](TVantor& c, Outs& o) { return c.GetDevSetting("DK1", o.reData); },
         "GET", "/v1/app1/device/DK1/setting?" COMMON "&deviceKey=DK1", "", kObjectData.constData(),
         With(&Outs::reData, kObjectText)},
        // previewModType (3, then 1) and recScore (80) are never sent.
        {"SetDevSetting, no content",
         [](TVantor& c, Outs&) { return c.SetDevSetting("DK1", 1, "", 1, "", 2, "", 0, 3, 80); },
         "PUT", "/v1/app1/device/DK1/setting",
         COMMON "&deviceKey=DK1&ttsModType=1&displayModType=1&comModType=2&recDisModType=0", "{}", {}},
        {"SetDevSetting, custom texts",
         [](TVantor& c, Outs&) {
             // All three contents are non-empty here, so each follows its type in the body, while
             // the row above passes empty ones and expects them left out. Form encoding turns "Hi
             // {name}" into Hi+%7Bname%7D.
             return c.SetDevSetting("DK1", 100, "Hi {name}", 100, "{idNo}", 65535, "x", 6, 1, 80);
         },
         "PUT", "/v1/app1/device/DK1/setting",
         COMMON "&deviceKey=DK1&ttsModType=100&ttsModContent=Hi+%7Bname%7D&displayModType=100"
                "&displayModContent=%7BidNo%7D&comModType=65535&comModContent=x&recDisModType=6",
         "{}", {}},
        {"PersonDevices", [](TVantor& c, Outs&) { return c.PersonDevices("PG1", "DK1"); },
         "POST", "/v1/app1/person/PG1/devices", COMMON "&guid=PG1&deviceKeys=DK1", "{}", {}},
        {"DelPersonDevices", [](TVantor& c, Outs&) { return c.DelPersonDevices("PG1", "DK1"); },
         "POST", "/v1/app1/person/PG1/devices/delete", COMMON "&guid=PG1&deviceKeys=DK1", "{}", {}},
        // Persons and photos.
        {"CreatePerson without phone",
         [](TVantor& c, Outs& o) { return c.CreatePerson("\xE5\xBC\xA0 A", "110", "", o.guid, o.reData); },
         "POST", "/v1/app1/person", COMMON "&name=%E5%BC%A0+A&idNo=110", "{\"name\":\"x\",\"guid\":\"G1\"}",
         With(&Outs::guid, "G1", &Outs::reData, "{\"guid\":\"G1\",\"name\":\"x\"}")},
        {"DeletePerson", [](TVantor& c, Outs&) { return c.DeletePerson("PG1"); },
         "DELETE", "/v1/app1/person/PG1?" COMMON "&guid=PG1", "", "{}", {}},
        {"QueryPerson", [](TVantor& c, Outs& o) { return c.QueryPerson("PG1", o.reData); },
         "GET", "/v1/app1/person/PG1?" COMMON "&guid=PG1", "", kObjectData.constData(),
         With(&Outs::reData, kObjectText)},
        {"CreatePhoto",
         [](TVantor& c, Outs& o) { return c.CreatePhoto("PG1", "/9j+/A==", 1, o.imgGuid, o.reData); },
         "POST", "/v1/app1/person/PG1/face", COMMON "&guid=PG1&img=%2F9j%2B%2FA%3D%3D&type=1",
         "{\"state\":0,\"guid\":\"F1\"}",
         With(&Outs::imgGuid, "F1", &Outs::reData, "{\"guid\":\"F1\",\"state\":0}")},
        {"QueryPhoto", [](TVantor& c, Outs& o) { return c.QueryPhoto("PG1", o.reData); },
         "GET", "/v1/app1/person/PG1/faces?" COMMON "&guid=PG1", "", "[{\"url\":\"a/b\",\"guid\":\"F1\"}]",
         With(&Outs::reData, "[{\"guid\":\"F1\",\"url\":\"a/b\"}]")},
        {"DeletePhoto", [](TVantor& c, Outs&) { return c.DeletePhoto("PG1", "PH1"); },
         "DELETE", "/v1/app1/person/PG1/face/PH1?" COMMON "&guid=PH1&personGuid=PG1", "", "{}", {}},
        {"PhotoState", [](TVantor& c, Outs& o) { return c.PhotoState("PG1", "PH1", o.reData); },
         "GET", "/v1/app1/person/PG1/face/PH1/state?" COMMON "&personGuid=PG1&guid=PH1", "",
         kObjectData.constData(), With(&Outs::reData, kObjectText)},
        {"RegisterationState",
         [](TVantor& c, Outs& o) { return c.RegisterationState("PG1", "DK1", o.TaskId); },
         "POST", "/v1/app1/person/PG1/device/DK1/registeration/state", COMMON "&deviceKey=DK1&personGuid=PG1",
         "\"T7\"", With(&Outs::TaskId, "T7")},
        {"Registeration", [](TVantor& c, Outs&) { return c.Registeration("PG1", "DK1", "T7"); },
         "POST", "/v1/app1/person/PG1/device/DK1/registeration",
         COMMON "&deviceKey=DK1&personGuid=PG1&taskId=T7", "\"T8\"", {}},
    };
    // clang-format on
    return cases;
}

// Joins the four fields in a fixed order, so that one comparison covers them all and a failure
// prints the whole set.
QString ShowOuts(const Outs& o) {
    return QStringList{Q(o.reData), Q(o.guid), Q(o.imgGuid), Q(o.TaskId)}.join(" | ");
}

}  // namespace

// Qt Test runs a slot once per row of the slot with the same name plus "_data". Each run creates
// its own fixture, so request counts start at zero and rows may run alone or in any order.
class CloudOpsTest : public QObject {
    Q_OBJECT
private slots:
    // A row carries the index into Cases(), not the case itself. The values streamed in must
    // follow the order of the columns: index, then result.
    void operation_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("result");
        for (int i = 0; i < int(Cases().size()); ++i) {
            QTest::addRow("%s, result 1", Cases()[size_t(i)].name) << i << 1;
            QTest::addRow("%s, result 0", Cases()[size_t(i)].name) << i << 0;
        }
    }
    void operation() {
        QFETCH(int, index);
        QFETCH(int, result);
        const OpCase& c = Cases()[size_t(index)];
        CloudFixture f(kHost);
        f.Ready();
        // An old message is planted so that the later comparison proves the operation replaced it,
        // whatever the result.
        f.client.rltMsg = "earlier";
        const std::string msg = "msg of " + std::string(c.name);
        // The case name goes into the JSON unescaped, so a name in Cases() must not contain quotes
        // or backslashes. The code stays 7 in both runs, so only `result` can account for the
        // differing return value.
        f.cloud.push(JsonReply("{\"code\":7,\"result\":" + std::to_string(result) + ",\"msg\":\"" + msg +
                               "\",\"data\":" + c.data + "}"));

        Outs outs;
        QCOMPARE(c.call(f.client, outs), result == 1);

        // Must come before last(), which needs a recorded request; it also rules out repeated
        // requests.
        QCOMPARE(f.cloud.requestCount(), size_t(1));
        // Ready() has already set a token, so the operation has no reason to ask the
        // authentication server for one.
        QCOMPARE(f.authServer.requestCount(), size_t(0));
        const auto req = f.cloud.last();
        QCOMPARE(Q(req.method), QString(c.method));
        // Compares the raw target, so parameter order, escaping and the doubled slash in
        // "/v1/app1//device/enabling" all count.
        QCOMPARE(Q(req.target), QString(c.target));
        QCOMPARE(Q(req.body), QString(c.body));
        // POST and PUT carry their parameters in the body; GET and DELETE carry them in the query
        // string and must send no Content-Type.
        const bool form = std::string(c.method) == "POST" || std::string(c.method) == "PUT";
        QCOMPARE(Q(req.header("Content-Type")),
                 form ? QString("application/x-www-form-urlencoded") : QString());
        QCOMPARE(Q(f.client.rltMsg), Q(msg));
        // The result 0 reply carries the same `data`, so this also shows it is ignored:
        // CreatePerson receives guid "G1" but must leave "keep".
        QCOMPARE(ShowOuts(outs), ShowOuts(result == 1 ? c.onSuccess : Outs{}));
    }

    // A `data` of the wrong kind after result 1: the success stands, the out-parameters stay as they were.
    void wrongKindOfData_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("data");  // empty: no `data` member
        // An array is not searched for an object inside it, although this one holds a guid.
        QTest::newRow("CreatePerson, array") << "CreatePerson" << QByteArray("[{\"guid\":\"G\"}]");
        QTest::newRow("CreatePerson, text") << "CreatePerson" << QByteArray("\"G\"");
        QTest::newRow("CreatePhoto, missing") << "CreatePhoto" << QByteArray();
        // The value is a JSON string whose text happens to be an object. It must not be parsed a
        // second time and accepted.
        QTest::newRow("QueryPerson, text") << "QueryPerson" << QByteArray("\"{}\"");
        QTest::newRow("QueryPhoto, number") << "QueryPhoto" << QByteArray("5");
        QTest::newRow("RegisterationState, missing") << "RegisterationState" << QByteArray();
    }
    void wrongKindOfData() {
        QFETCH(QString, op);
        QFETCH(QByteArray, data);
        CloudFixture f(kHost);
        f.Ready();
        // With an empty column the reply is just {"result":1,"msg":"m"}, which is how the
        // "missing" rows are made.
        f.cloud.push(JsonReply("{\"result\":1,\"msg\":\"m\"" +
                               (data.isEmpty() ? std::string() : ",\"data\":" + data.toStdString()) + "}"));
        Outs o;
        // An op name that matches none of the branches sends nothing, so the request count below
        // fails instead of the row passing unnoticed.
        bool ok = false;
        if (op == "CreatePerson") ok = f.client.CreatePerson("n", "i", "p", o.guid, o.reData);
        if (op == "CreatePhoto") ok = f.client.CreatePhoto("P", "img", 1, o.imgGuid, o.reData);
        if (op == "QueryPerson") ok = f.client.QueryPerson("P", o.reData);
        if (op == "QueryPhoto") ok = f.client.QueryPhoto("P", o.reData);
        if (op == "RegisterationState") ok = f.client.RegisterationState("P", "D", o.TaskId);
        QCOMPARE(f.cloud.requestCount(), size_t(1));
        QVERIFY(ok);
        QCOMPARE(Q(f.client.rltMsg), QString("m"));
        QCOMPARE(ShowOuts(o), ShowOuts(Outs{}));
    }

    // A text `data` is handed out without quotes; any other value as its JSON text.
    void taskIdIsDataAsText_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("taskId");
        QTest::newRow("text") << QByteArray("\"T7\"") << "T7";
        // On the wire this is "a\"b" with a JSON escape; the caller gets the three characters a"b.
        QTest::newRow("text with quotes") << QByteArray("\"a\\\"b\"") << "a\"b";
        QTest::newRow("number") << QByteArray("42") << "42";
        // The object text comes out compact with sorted keys, so b, a becomes a, b.
        QTest::newRow("object") << QByteArray("{\"b\":1,\"a\":2}") << "{\"a\":2,\"b\":1}";
    }
    void taskIdIsDataAsText() {
        QFETCH(QByteArray, data);
        QFETCH(QString, taskId);
        CloudFixture f(kHost);
        f.Ready();
        f.cloud.push(JsonReply("{\"result\":1,\"data\":" + data.toStdString() + "}"));
        std::string out = "keep";
        // The reply has no msg member, and the operation must succeed all the same.
        QVERIFY(f.client.RegisterationState("P", "D", out));
        QCOMPARE(Q(out), taskId);
    }
};

// Supplies a main() with a QCoreApplication, so no display is needed. The moc include after it
// must stay, because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(CloudOpsTest)
#include "test_cloud_ops.moc"
