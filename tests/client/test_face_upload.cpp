// SendFacePicture against the fake terminal: for each face command it sends, byte for byte, the request the
// command's Offline_ method sends with the picture's Base64 on one line, and it ends the way that method
// ends.
#include <QtTest>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "client/Vantor.h"
#include "core/Codec.h"
#include "core/Text.h"

using testsupport::FakeServer;

namespace {

const std::string kTerminal = "127.0.0.16";
// Every field carries something the form encoding escapes.
const std::string kPass = "p&w 1", kPersonId = "p=1 x", kFaceId = "f+2/";
// Run puts this into reData before each call, so a call that leaves the out-parameter alone can be
// told from one that empties or fills it.
const std::string kUntouched = "caller's";
const std::string kAccept = R"({"success":true,"result":1,"msg":"ok","data":"guid 7"})";
// Carries data just as kAccept does, so refusal() can show that the "guid 8" of a refused reply
// never reaches the caller's reData.
const std::string kRefuse = R"({"success":false,"result":0,"msg":"no face found","data":"guid 8"})";

// A face command's Offline_ method given Base64 text (isEasyWay true); reData is its last out-parameter.
using Method = std::function<bool(TVantor&, const std::string& base64, std::string& reData)>;

// The name serves twice: it labels the test rows, and Both hands it to LanCommand to pick the
// command SendFacePicture sends. It therefore has to be the command's own name, not free text.
struct Command {
    const char* name;
    Method method;
};

const std::vector<Command>& Commands() {
    // Built on the first call and kept for the whole run. The test rows carry just an index into
    // this list, so the order must be the same when rows are made and when they run.
    static const std::vector<Command> commands = {
        {"faceCreate",
         [](TVantor& v, const std::string& b64, std::string& reData) {
             // The guid is dropped and only reData is compared. faceUpdate has no such
             // out-parameter, so its reData stays kUntouched and SendFacePicture has to leave it
             // alone for that command too.
             std::string guid;
             return v.Offline_faceCreate(kPersonId, kFaceId, b64, guid, reData, true);
         }},
        {"faceUpdate", [](TVantor& v, const std::string& b64,
                          std::string&) { return v.Offline_faceUpdate(kPersonId, kFaceId, b64, true); }},
        {"createFace",
         [](TVantor& v, const std::string& b64, std::string& reData) {
             std::string guid;
             return v.Offline_createFace(kPersonId, kFaceId, b64, guid, reData);
         }},
    };
    return commands;
}

// The standard fixes the sequence of mt19937, so a size and seed give the same bytes on every run
// and a failing row can be repeated. Each byte is the low 8 bits of one draw, NULs included.
std::string Random(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
    return bytes;
}

// How an exchange looked on the wire and how it ended.
struct Seen {
    testsupport::RecordedRequest request;
    bool ok = false;
    std::string rltMsg, reData;
    std::optional<vantor::TExchangeEnd> end;
    std::vector<vantor::TActivity> events;
};

}  // namespace

class FaceUploadTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeServer> terminal;

    // Runs one exchange with a client of its own, so that no message or exchange end carries over
    // from an earlier call. The terminal is shared, hence it is cleared first, and the reply is
    // queued before the call that consumes it.
    Seen Run(const std::string& reply, const std::function<bool(TVantor&, std::string&)>& call) {
        TVantor client;
        client.Offline_initialize(kTerminal, kPass);
        Seen seen;
        client.OnActivity = [&seen](vantor::TActivity e) { seen.events.push_back(std::move(e)); };
        seen.reData = kUntouched;
        terminal->clear();
        terminal->push(testsupport::JsonReply(reply));
        seen.ok = call(client, seen.reData);
        // With no request, or more than one, the recorded request stays empty.
        if (terminal->requestCount() == 1) seen.request = terminal->last();
        seen.rltMsg = client.rltMsg;
        seen.end = client.lastExchangeEnd;
        return seen;
    }

    // The Offline_ method with the Base64 text, then SendFacePicture with the bytes.
    std::pair<Seen, Seen> Both(int commandIndex, const std::string& picture, const std::string& reply) {
        const Command& c = Commands()[size_t(commandIndex)];
        const std::string base64 = vantor::Base64Flat(picture);
        const Seen before =
            Run(reply, [&](TVantor& v, std::string& reData) { return c.method(v, base64, reData); });
        const Seen after = Run(reply, [&](TVantor& v, std::string& reData) {
            return v.SendFacePicture(vantor::LanCommand(c.name), kPersonId, kFaceId, picture, reData);
        });
        return {before, after};
    }

    // Takes the Offline_ method's result as the expected one. A failed check returns from this
    // helper only: the test counts as failed, but its caller goes on.
    static void CompareOutcome(const Seen& got, const Seen& want) {
        QCOMPARE(got.ok, want.ok);
        QCOMPARE(QString::fromStdString(got.rltMsg), QString::fromStdString(want.rltMsg));
        QCOMPARE(QString::fromStdString(got.reData), QString::fromStdString(want.reData));
        QVERIFY(got.end.has_value());
        QCOMPARE(int(*got.end), int(*want.end));
        // Both counts are checked before events[0] is read below, and they also pin one activity
        // report per exchange.
        QCOMPARE(got.events.size(), size_t(1));
        QCOMPARE(want.events.size(), size_t(1));
        QCOMPARE(got.events[0].outcome, want.events[0].outcome);
        QCOMPARE(got.events[0].source, want.events[0].source);
        QCOMPARE(got.events[0].target, want.events[0].target);
    }

private slots:
    // One server serves all the tests. Offline_initialize is given an address but no port, so the
    // server must listen on the port the client uses by itself.
    void initTestCase() { terminal = std::make_unique<FakeServer>(kTerminal, 8090); }

    void sameRequest_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("picture");
        // Sizes cover each padding case and both special characters: FB EF BE splits into four
        // groups of 111110, giving "++++", and FF FF FF gives "////". 57 bytes make 76 characters,
        // a full MIME line, while 58 make 80 and would wrap. The single NUL needs its explicit
        // length, since a plain literal would end at it.
        const std::vector<std::pair<const char*, std::string>> pictures = {
            {"empty", ""},  // no imgBase64 field at all
            {"1 byte, '=' pads", std::string("\x00", 1)},
            {"2 bytes, '/' before '='", "\xFF\xF0"},
            {"3 bytes, all '+'", "\xFB\xEF\xBE"},
            {"3 bytes, all '/'", "\xFF\xFF\xFF"},
            {"4 bytes, '+' in the tail", "abc\xFB"},
            {"5 bytes, '/' in the tail", "abc\xFF\xFF"},
            {"57 bytes, one line when wrapped", Random(57, 1)},
            {"58 bytes", Random(58, 2)},
            {"4001 bytes", Random(4001, 3)},
            {"65536 bytes", Random(65536, 4)},
        };
        // Crosses 3 commands with 11 pictures, 33 rows in all.
        for (int c = 0; c < int(Commands().size()); ++c)
            for (const auto& [name, bytes] : pictures)
                QTest::addRow("%s / %s", Commands()[size_t(c)].name, name)
                    << c << QByteArray::fromStdString(bytes);
    }
    void sameRequest() {
        QFETCH(int, command);
        QFETCH(QByteArray, picture);
        const auto [before, after] = Both(command, picture.toStdString(), kAccept);

        QCOMPARE(QString::fromStdString(after.request.method), QString::fromStdString(before.request.method));
        QCOMPARE(QString::fromStdString(after.request.target), QString::fromStdString(before.request.target));
        QCOMPARE(after.request.headers, before.request.headers);
        QCOMPARE(QByteArray::fromStdString(after.request.body),
                 QByteArray::fromStdString(before.request.body));
        CompareOutcome(after, before);
        QVERIFY(after.ok);

        // And the picture is in it: the terminal reads back the same bytes.
        const std::string& body = after.request.body;
        const size_t at = body.find("&imgBase64=");
        // An empty picture must leave the field out, and any other must have it.
        QCOMPARE(at == std::string::npos, picture.isEmpty());
        if (at != std::string::npos) {
            // 11 is the length of "&imgBase64=". If the field is the last one, find returns npos
            // and min cuts that to the end of the body.
            const size_t from = at + 11, to = std::min(body.find('&', from), body.size());
            // Undoes the encodings in reverse order: form escapes first, as they cover the '+',
            // '/' and '=' of the Base64 text, then Base64 itself.
            const auto bytes = vantor::FromBase64(vantor::DecodePercent(body.substr(from, to - from), true));
            QVERIFY(bytes.has_value());
            QCOMPARE(QByteArray::fromStdString(*bytes), picture);
        }
    }

    void refusal_data() {
        QTest::addColumn<int>("command");
        for (int c = 0; c < int(Commands().size()); ++c) QTest::newRow(Commands()[size_t(c)].name) << c;
    }
    void refusal() {
        QFETCH(int, command);
        const auto [before, after] = Both(command, Random(3000, 5), kRefuse);
        QCOMPARE(QByteArray::fromStdString(after.request.body),
                 QByteArray::fromStdString(before.request.body));
        CompareOutcome(after, before);
        QVERIFY(!after.ok);
        QCOMPARE(after.reData, kUntouched);
        QCOMPARE(int(*after.end), int(vantor::TExchangeEnd::Refused));
        QCOMPARE(after.events[0].outcome, vantor::Verdict(false));
    }

    // A command without a picture field is refused before anything is sent.
    void commandWithoutPicture() {
        // An accepting reply is queued on purpose: were a request sent after all, the call could
        // succeed and the checks below would show it.
        const Seen seen = Run(kAccept, [](TVantor& v, std::string& reData) {
            // The picture is not empty, so the refusal is down to the command.
            return v.SendFacePicture(vantor::LanCommand("deleteFace"), kPersonId, kFaceId, "\xFF", reData);
        });
        QVERIFY(!seen.ok);
        QCOMPARE(terminal->requestCount(), size_t(0));
        QVERIFY(!seen.rltMsg.empty());
        QCOMPARE(seen.reData, kUntouched);
        // No exchange took place, so none is reported, whereas a refusal by the terminal does give
        // one event.
        QVERIFY(seen.events.empty());
    }
};

QTEST_GUILESS_MAIN(FaceUploadTest)
#include "test_face_upload.moc"
