// The simulator as a service: its FTP responder against Python's ftplib in active mode, the state file
// across a restart of the program, callbacks that nobody answers (retried, kept, counted, and abandoned
// cleanly at stop), and several terminals on consecutive addresses.
#include <QtTest>

#include <boost/asio.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "RawPeer.h"
#include "SimFixture.h"
#include "client/Catalog.h"
#include "client/Vantor.h"
#include "simulator/Terminal.h"
#include "core/Codec.h"
#include "core/JsonText.h"

using namespace simtest;
using vantor::Json;
using vantor::sim::TSimulator;

namespace {

// Loopback addresses stand in for separate devices. The raw HTTP tests connect to port 8090 and
// the FTP scripts to port 8010 on any address, so two terminals running at once need different
// addresses, not different ports.
const std::string kFtpTerminal = "127.0.50.20";
const std::string kStateTerminal = "127.0.50.21";
const std::string kCallbackTerminal = "127.0.50.22";
const std::string kSilentPeer = "127.0.50.23";    // accepts connections and never answers
const std::string kScriptedPeer = "127.0.50.25";  // answers callbacks as a test says
const std::string kFirstOfMany = "127.0.50.30";
const std::string kSettingsTerminal = "127.0.0.171";
const std::string kBoundTerminal = "127.0.0.172";
const std::string kBoundPeer = "127.0.0.173";  // answers callbacks and notes where they came from
const std::string kHttpTerminal = "127.0.52.1";
const std::string kPassiveTerminal = "127.0.52.2";
const std::string kIntruder = "127.0.52.9";  // another address of this machine

// ftplib in active mode; prints one line per step so a failure shows where it stopped.
const char* kFtplibScript = R"PY(
import ftplib, hashlib, io, sys
host, face = sys.argv[1], sys.argv[2]
f = ftplib.FTP()
f.set_pasv(False)
f.connect(host, 8010, timeout=10)
f.login()
print("pwd", f.pwd())
f.cwd("/face")
print("list", " ".join(sorted(f.nlst())))
print("size", f.size(face))
buf = io.BytesIO()
f.retrbinary("RETR " + face, buf.write)
print("md5", hashlib.md5(buf.getvalue()).hexdigest())
lines = []
f.retrlines("LIST", lines.append)
print("long", len(lines), lines[0].split()[-1] if lines else "")
for step in ("CWD /../../etc", "RETR missing.jpg", "SIZE ../../etc/passwd", "PORT 10,1,2,3,200,10",
             "EPRT |1|10.1.2.3|51000|", "STOR x.jpg", "REST -1"):
    try:
        print("refused", step.split()[0], f.sendcmd(step))
    except ftplib.all_errors as e:
        print("refused", step.split()[0], str(e)[:3])
f.quit()
print("done")
)PY";

// ftplib in passive mode, its default: a listing and a picture, the picture again from byte 100 on (REST),
// REST past the end; then an EPSV port that a connection from another address of this machine tries first.
const char* kPassiveScript = R"PY(
import ftplib, hashlib, io, socket, sys
host, face, intruder = sys.argv[1], sys.argv[2], sys.argv[3]
f = ftplib.FTP()
f.connect(host, 8010, timeout=10)
f.login()
f.cwd("/face")
print("list", " ".join(sorted(f.nlst())))
whole = io.BytesIO()
f.retrbinary("RETR " + face, whole.write)
whole = whole.getvalue()
print("md5", hashlib.md5(whole).hexdigest())
rest = io.BytesIO()
f.retrbinary("RETR " + face, rest.write, rest=100)
print("rest", rest.getvalue() == whole[100:], len(rest.getvalue()))
try:
    f.retrbinary("RETR " + face, rest.write, rest=len(whole) + 1)
except ftplib.error_perm as e:
    print("rest beyond", str(e)[:3])
reply = f.sendcmd("PASV")
print("pasv", reply[:3], reply.split("(")[1].split(",")[:4] == host.split("."))
reply = f.sendcmd("EPSV")
port = int(reply.split("|")[3])
print("epsv", reply[:3], port)
other = socket.create_connection((host, port), timeout=5, source_address=(intruder, 0))
try:
    print("intruder", "closed" if other.recv(1) == b"" else "served")
except ConnectionResetError:
    print("intruder", "closed")
except socket.timeout:
    print("intruder", "kept waiting")
data = socket.create_connection((host, port), timeout=10)
print("retr", f.sendcmd("RETR " + face)[:3])
got = b""
while True:
    piece = data.recv(65536)
    if not piece:
        break
    got += piece
print("epsv md5", hashlib.md5(got).hexdigest(), f.voidresp()[:3])
f.quit()
print("done")
)PY";

// A client on a raw socket: what it sends, and everything that comes back until a condition holds, the
// server closes or the time is up.
class RawClient {
public:
    // Connects synchronously and turns a network error into false. An address that does not parse
    // is not covered by ec: make_address throws for it.
    bool Connect(const std::string& address, unsigned short port) {
        boost::system::error_code ec;
        socket_.connect({boost::asio::ip::make_address(address), port}, ec);
        return !ec;
    }
    // Blocks until the whole buffer is written or the write fails. The error is dropped here, so a
    // failed send shows up later as a reply that is missing from what ReadUntil returns.
    void Send(const QByteArray& bytes) {
        boost::system::error_code ec;
        boost::asio::write(socket_, boost::asio::buffer(bytes.constData(), size_t(bytes.size())), ec);
    }
    // Reads until `enough` holds for what came so far or the server closes; at most 10 s.
    const QByteArray& ReadUntil(const std::function<bool(const QByteArray&)>& enough) {
        // A chain of reads: each completion appends its bytes and calls more() again, which starts
        // another read only while the connection is open and the condition is unmet. When the
        // chain ends, the context has no work left and run_for returns early. The handler refers
        // to locals of this call, so no read may be pending when the function returns.
        std::function<void()> more = [&] {
            if (closed_ || enough(received_)) return;
            socket_.async_read_some(boost::asio::buffer(buf_), [&](boost::system::error_code ec, size_t n) {
                // The bytes are taken before the error is looked at. At the end of the stream n is
                // 0, so the append adds nothing and the flag then stops the chain.
                received_.append(buf_.data(), qsizetype(n));
                if (ec) closed_ = true;
                more();
            });
        };
        more();
        // An io_context that ran out of work stays stopped, and a later run_for would return at
        // once without reading. The restart is what lets one client call ReadUntil again, as
        // methodNotAllowed does for its second reply.
        ioc_.restart();
        ioc_.run_for(std::chrono::seconds(10));
        // Closing the socket cancels the waiting read, but its handler still has to be run. The
        // second run() delivers it while `more` and `enough` exist; closed_ is set first, so the
        // handler starts no further read.
        if (!ioc_.stopped()) {  // time up: the read still waits
            boost::system::error_code ignored;
            socket_.close(ignored);
            closed_ = true;
            ioc_.restart();
            ioc_.run();
        }
        return received_;
    }
    // The condition is never met, so this ends when the server closes or after the 10 s. Requests
    // read this way therefore carry "Connection: close"; on a kept-alive connection the call would
    // use up its full time.
    const QByteArray& ReadToEnd() {
        return ReadUntil([](const QByteArray&) { return false; });
    }
    // True after the server's close or a read error, and also after a timeout, when ReadUntil
    // closes the socket itself.
    bool Closed() const { return closed_; }

private:
    // Must stay declared before socket_: the socket is built on this context and has to be
    // destroyed before it.
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::socket socket_{ioc_};
    std::array<char, 4096> buf_{};
    // Grows over the life of the connection and is not cleared between calls. ReadUntil returns
    // everything received so far, so a caller looking for a second reply has to skip the first one
    // by its length.
    QByteArray received_;
    bool closed_ = false;
};

// The value of the header `name` (lower case) in the header block `head`, or a null array.
QByteArray HeaderValue(const QByteArray& head, const QByteArray& name) {
    // Splitting at the line feed leaves a carriage return at the end of each line, which trimmed()
    // removes from the value. A status line such as "HTTP/1.1 405 Method Not Allowed" has no colon
    // and is passed over.
    for (const QByteArray& line : head.split('\n')) {
        // The first colon separates name and value, so a value with a colon of its own stays
        // whole: "Host: a:80" gives "a:80". If a header appears twice, the first one counts.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name) return line.mid(colon + 1).trimmed();
    }
    return {};
}

// Sets the client up with the factory password. A test that changes the terminal's password has to
// call Offline_initialize again with the new one, as stateKeepsSettings does.
std::unique_ptr<TVantor> Client(const std::string& address) {
    auto v = std::make_unique<TVantor>();
    v->Offline_initialize(address, "12345678");
    return v;
}

// Text that does not parse gives a default Json and the parser's error is dropped, so a broken
// reply shows up as a comparison that fails in the test.
Json Parse(const std::string& text) {
    Json j;
    std::string error;
    return vantor::ParseJson(text, j, error) ? j : Json();
}

// Sends `field`=`value` to `path` and returns the reply's data: what a setting command echoes back.
Json SetAndEcho(TVantor& v, const char* path, const char* field, const std::string& value) {
    // A refused command returns a string starting with "refused: " and the client's message in
    // place of the data object, so the caller must expect an object only from a command that
    // succeeded.
    if (!v.LanExchange({vantor::THttpVerb::Post, path}, {{field, value}})) return "refused: " + v.rltMsg;
    return Parse(v.Response)["data"];
}

// Ends the whole program on failure instead of using QVERIFY, because QVERIFY in a helper only
// returns from the helper and the calling test would go on with a missing or short file.
void WriteState(const QString& file, const QByteArray& json) {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(json) != json.size())
        qFatal("cannot write %s", qPrintable(file));
}

}  // namespace

// The slots run one after the other and each builds its own simulator, which is gone when the slot
// returns. That is why several slots can share an address such as kHttpTerminal or
// kSettingsTerminal. A slot ending in _data fills the table that the slot of the same name without
// the ending reads row by row with QFETCH.
class ServiceTest : public QObject {
    Q_OBJECT

private slots:
    // Every command of the catalog has its behaviour here: its path with its verb is neither an unknown
    // path (404) nor a wrong verb (405).
    // Every command of the catalog is routed, refuses a request that lacks one of its fields by naming that
    // field, and is handled with the catalog's values (the window's: some of them refused, like an empty new
    // password); no handler is reached without the fields it reads.
    void servesEveryCatalogCommand() {
        // The terminal is used directly, without a TSimulator around it: requests go straight into
        // Handle, so no port is opened. Each command gets three requests, first without
        // parameters, then with the password alone, then with the catalog's values.
        vantor::sim::TTerminal terminal("127.0.50.40", 8090, 8010, "12345678");
        for (const vantor::TLanCommand& c : vantor::LanCommands()) {
            const std::string name(c.name);
            vantor::sim::TRequest request{
                c.row.verb == vantor::THttpVerb::Get ? "GET" : "POST", std::string(c.row.path), {}};
            vantor::sim::TEffects effects;
            const int status = terminal.Handle(request, effects).status;
            QVERIFY2(status != 404 && status != 405, name.c_str());

            request.params = {{"pass", "12345678"}};
            const vantor::sim::TReply bare = terminal.Handle(request, effects);
            // rfind with position 0 is a starts-with test. The prefix means "missing parameter"
            // and the field name follows it directly, so "缺少参数config" yields "config", which must
            // be one of the command's own parameters. A command that needs nothing beyond the
            // password does not give this message and skips the check.
            if (bare.msg.rfind("缺少参数", 0) == 0) {
                const std::string field = bare.msg.substr(std::string("缺少参数").size());
                QVERIFY2(std::any_of(c.params.begin(), c.params.end(),
                                     [&](const vantor::TCommandParam& p) { return p.field == field; }),
                         (name + ": " + bare.msg).c_str());
            }

            // Lives outside the loop over the fields so that it lasts while they are copied into
            // the request. A deque also keeps references to its elements valid when more are added
            // at its end. The fields are appended behind the password set for the second request.
            std::deque<std::string> storage;
            for (const auto& [field, value] : vantor::CommandFields(c, {}, storage))
                request.params.emplace_back(std::string(field), std::string(value));
            const vantor::sim::TReply served = terminal.Handle(request, effects);
            // Status 200 means that the command was handled, not that it succeeded: a value the
            // terminal refuses is also answered with 200, so the success flag is deliberately left
            // out of this check.
            QVERIFY2(served.status == 200, (name + ": " + served.msg).c_str());
        }
    }

    void ftplibActiveMode() {
        TSimulator sim(Options(kFtpTerminal));
        std::string error, guid, faceGuid, reData;
        QVERIFY2(sim.Start(error), error.c_str());
        auto v = Client(kFtpTerminal);
        const std::string picture = Picture("JPG", 7);
        // The person comes first because the face is stored under its id. The picture goes in as
        // Base64 over HTTP and is fetched as raw bytes over FTP, so the size and MD5 compared
        // below are those of the decoded picture. Its file name is the face id plus the format's
        // extension, ftpface.jpg.
        QVERIFY(v->Offline_createPerson("60001", "Ftp", "", guid, reData));
        QVERIFY2(v->Offline_createFace("60001", "ftpface", vantor::Base64Flat(picture), faceGuid, reData),
                 v->rltMsg.c_str());

        QProcess py;
        py.start("/usr/bin/python3",
                 {"-c", kFtplibScript, QString::fromStdString(kFtpTerminal), "ftpface.jpg"});
        // This blocks the test thread while the script talks to the simulator in the same process,
        // so the simulator has to serve without the help of this thread or its event loop.
        QVERIFY(py.waitForFinished(30000));
        const QString out = QString::fromUtf8(py.readAllStandardOutput());
        QVERIFY2(py.exitCode() == 0, qPrintable(out + py.readAllStandardError()));
        const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
        const QStringList expected = {
            "pwd /",
            "list ftpface.jpg",
            "size " + QString::number(picture.size()),
            "md5 " + QString::fromStdString(vantor::Md5Hex(picture)),
            "long 1 ftpface.jpg",
            "refused CWD 550",
            "refused RETR 550",
            "refused SIZE 550",
            "refused PORT 501",
            "refused EPRT 501",
            "refused STOR 550",
            "refused REST 501",
            "done",
        };
        QCOMPARE(lines, expected);
    }

    // A refused method is told which methods its path takes, and a HEAD gets the header alone: the reply to
    // the next request on the same connection starts right after it.
    void methodNotAllowed_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("allow");
        QTest::newRow("HEAD of a GET command")
            << QByteArray("HEAD") << QByteArray("/getDeviceKey?pass=12345678") << QByteArray("GET");
        QTest::newRow("HEAD of a POST command")
            << QByteArray("HEAD") << QByteArray("/setConfig") << QByteArray("POST");
        QTest::newRow("POST of a GET command")
            << QByteArray("POST") << QByteArray("/getDeviceKey") << QByteArray("GET");
        QTest::newRow("GET of a POST command")
            << QByteArray("GET") << QByteArray("/setConfig") << QByteArray("POST");
        // This path takes two methods. Allow is compared as text, so the order of the names and
        // the comma with its space are part of what is expected.
        QTest::newRow("PUT of the faults")
            << QByteArray("PUT") << QByteArray("/sim/faults") << QByteArray("GET, POST");
        QTest::newRow("HEAD of the faults")
            << QByteArray("HEAD") << QByteArray("/sim/faults") << QByteArray("GET, POST");
    }
    void methodNotAllowed() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, allow);
        TSimulator sim(Options(kHttpTerminal));
        std::string error;
        QVERIFY2(sim.Start(error), error.c_str());
        RawClient c;
        QVERIFY(c.Connect(kHttpTerminal, 8090));
        // A POST or PUT states that its body is empty, so that the reply can be about the method
        // and not about a missing length. GET and HEAD are sent without the header.
        const QByteArray length = method == "HEAD" || method == "GET" ? "" : "Content-Length: 0\r\n";
        c.Send(method + " " + target + " HTTP/1.1\r\nHost: " + QByteArray::fromStdString(kHttpTerminal) +
               "\r\n" + length + "\r\n");
        // Waits for the end of the header only. Some, all or none of the body may have arrived
        // with it; the rest is appended by the later ReadToEnd, which is why the next reply is
        // located by length and not by what is here now.
        const QByteArray first = c.ReadUntil([](const QByteArray& got) { return got.contains("\r\n\r\n"); });
        // If the blank line never came, indexOf gives -1 and headEnd is 3, which the check on the
        // next line rejects before the header is cut out.
        const qsizetype headEnd = first.indexOf("\r\n\r\n") + 4;
        QVERIFY2(headEnd > 4, first.constData());
        const QByteArray head = first.left(headEnd);
        QVERIFY2(head.startsWith("HTTP/1.1 405 "), head.constData());
        QCOMPARE(HeaderValue(head, "allow"), allow);
        // A missing Content-Length gives a null array, which converts to 0 and fails the check
        // below.
        const qsizetype bodyLength = HeaderValue(head, "content-length").toLongLong();
        QVERIFY(bodyLength > 0);  // a HEAD is told the length all the same

        // Sent on the same connection, so it also shows that a 405 leaves the connection open.
        // "Connection: close" makes the server end it after this reply, and ReadToEnd returns
        // without waiting for its time limit.
        c.Send("GET /getDeviceKey?pass=12345678 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        const QByteArray all = c.ReadToEnd();
        QVERIFY(c.Closed());
        // With a header of 150 bytes and a Content-Length of 60, the second reply starts at 210
        // after a POST but at 150 after a HEAD. A body wrongly sent for a HEAD would stand at 150
        // and fail the check for the status line.
        const QByteArray next = all.mid(headEnd + (method == "HEAD" ? 0 : bodyLength));
        QVERIFY2(next.startsWith("HTTP/1.1 200 OK\r\n"), all.constData());
        QVERIFY2(next.contains("\"success\":true"), next.constData());
    }

    // A target that is a whole URL is served as its path; "*", a path without its "/" and a URL of another
    // scheme are no path of the terminal.
    void absoluteFormTarget_data() {
        QTest::addColumn<QByteArray>("requestLine");
        QTest::addColumn<QByteArray>("form");  // the body; empty: none
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<bool>("success");
        const QByteArray host = QByteArray::fromStdString(kHttpTerminal);
        // This URL carries the port and the next ones leave it out; both forms are accepted.
        QTest::newRow("GET of a URL") << "GET http://" + host + ":8090/getDeviceKey?pass=12345678 HTTP/1.1"
                                      << QByteArray() << QByteArray("HTTP/1.1 200 OK") << true;
        // The scheme is in capitals because URL schemes are not case-sensitive. The body decodes
        // to config={}, a change that sets nothing and still succeeds.
        QTest::newRow("POST of a URL, form body")
            << "POST HTTP://" + host + "/setConfig HTTP/1.1" << QByteArray("pass=12345678&config=%7B%7D")
            << QByteArray("HTTP/1.1 200 OK") << true;
        // The path is taken out of the URL before the method is judged, so the result is 405 for a
        // known path and not 404.
        QTest::newRow("wrong method of a URL")
            << "POST http://" + host + "/getDeviceKey HTTP/1.1" << QByteArray()
            << QByteArray("HTTP/1.1 405 Method Not Allowed") << false;
        QTest::newRow("asterisk") << QByteArray("OPTIONS * HTTP/1.1") << QByteArray()
                                  << QByteArray("HTTP/1.1 404 Not Found") << false;
        QTest::newRow("path without its slash")
            << QByteArray("GET getDeviceKey?pass=12345678 HTTP/1.1") << QByteArray()
            << QByteArray("HTTP/1.1 404 Not Found") << false;
        QTest::newRow("another scheme") << "GET ftp://" + host + "/getDeviceKey?pass=12345678 HTTP/1.1"
                                        << QByteArray() << QByteArray("HTTP/1.1 404 Not Found") << false;
    }
    void absoluteFormTarget() {
        QFETCH(QByteArray, requestLine);
        QFETCH(QByteArray, form);
        QFETCH(QByteArray, statusLine);
        QFETCH(bool, success);
        TSimulator sim(Options(kHttpTerminal));
        std::string error;
        QVERIFY2(sim.Start(error), error.c_str());
        RawClient c;
        QVERIFY(c.Connect(kHttpTerminal, 8090));
        // The Host header is "x" in every row and so differs from the host in the URL; the
        // terminal is expected to go by the path all the same. The form headers are added only
        // when there is a body, and the length is computed from it.
        c.Send(requestLine + "\r\nHost: x\r\nConnection: close\r\n" +
               (form.isEmpty() ? QByteArray()
                               : "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                     QByteArray::number(form.size()) + "\r\n") +
               "\r\n" + form);
        const QByteArray reply = c.ReadToEnd();
        QVERIFY2(reply.startsWith(statusLine + "\r\n"), reply.constData());
        // Checked apart from the status, because a command that is refused can also come with
        // status 200.
        QCOMPARE(reply.contains("\"success\":true"), success);
    }

    void ftplibPassiveMode() {
        auto o = Options(kPassiveTerminal);
        // A range of ten ports, both ends included. It gives the test fixed limits to hold the
        // announced EPSV port against.
        o.passivePortFirst = 30510;
        o.passivePortLast = 30519;
        TSimulator sim(o);
        std::string error, guid, faceGuid, reData;
        QVERIFY2(sim.Start(error), error.c_str());
        auto v = Client(kPassiveTerminal);
        const std::string picture = Picture("BMP", 5);
        // The script resumes at byte 100, so the picture must be clearly longer than that for the
        // remainder to mean anything. A picture of 1000 bytes would give "rest True 900".
        QVERIFY(picture.size() > 200);
        QVERIFY(v->Offline_createPerson("60002", "Pasv", "", guid, reData));
        QVERIFY2(v->Offline_createFace("60002", "pasvface", vantor::Base64Flat(picture), faceGuid, reData),
                 v->rltMsg.c_str());

        QProcess py;
        py.start("/usr/bin/python3", {"-c", kPassiveScript, QString::fromStdString(kPassiveTerminal),
                                      "pasvface.bmp", QString::fromStdString(kIntruder)});
        QVERIFY(py.waitForFinished(60000));
        const QString out = QString::fromUtf8(py.readAllStandardOutput());
        QVERIFY2(py.exitCode() == 0, qPrintable(out + py.readAllStandardError()));
        QStringList lines = out.split('\n', Qt::SkipEmptyParts);
        const QString md5 = QString::fromStdString(vantor::Md5Hex(picture));
        // The EPSV port is the run's: any of its range that was free.
        const qsizetype epsv = lines.indexOf(QRegularExpression("^epsv 229 \\d+$"));
        // indexOf gives -1 when no line matches, so this has to come before lines[epsv] is used.
        QVERIFY2(epsv >= 0, qPrintable(out));
        // Section 2 is the third word: "epsv 229 30514" gives 30514. Once the range is checked,
        // the line is replaced by a fixed text so that the whole output can be compared exactly.
        const int port = lines[epsv].section(' ', 2).toInt();
        QVERIFY2(port >= 30510 && port <= 30519, qPrintable(lines[epsv]));
        lines[epsv] = "epsv 229 PORT";
        // The order of the last lines matters. The connection from the other address is closed,
        // yet the same port then accepts the client's own connection, and RETR sends the complete
        // picture over it. So a stray connection must not use up the passive port.
        const QStringList expected = {
            "list pasvface.bmp",
            "md5 " + md5,
            "rest True " + QString::number(picture.size() - 100),
            "rest beyond 554",
            "pasv 227 True",
            "epsv 229 PORT",
            "intruder closed",
            "retr 150",
            "epsv md5 " + md5 + " 226",
            "done",
        };
        QCOMPARE(lines, expected);
    }

    // Persons, faces and records written at stop come back at the next start, pictures byte for byte.
    void stateRoundTrip() {
        // Declared outside the inner block so that the directory, and the state file in it,
        // outlives the first simulator and is there for the second.
        QTemporaryDir dir;
        const std::string file = dir.filePath("terminals.json").toStdString();
        const std::string picture = Picture("BMP", 3);
        std::string recordPath;
        {
            auto o = Options(kStateTerminal);
            o.stateFile = file;
            TSimulator sim(o);
            std::string error, guid, faceGuid, reData;
            QVERIFY2(sim.Start(error), error.c_str());
            auto v = Client(kStateTerminal);
            QVERIFY(v->Offline_createPerson("70001", "Stored", "12345", guid, reData));
            QVERIFY(v->Offline_createPasstime("70001", "08:00:00,18:00:00", "", ""));
            QVERIFY(
                v->Offline_createFace("70001", "keptface", vantor::Base64Flat(picture), faceGuid, reData));
            QVERIFY2(sim.Recognize(0, "70001", false, false, error), error.c_str());
            QVERIFY(v->Offline_findRecords("70001", 10, 0, "0", "0", reData));
            // Kept as the mark of this record. After the restart the same path must come back for
            // it, and a record made later must have another.
            recordPath = Parse(reData)["records"][0]["path"].get<std::string>();
        }  // stops and saves
        QVERIFY(QFile::exists(QString::fromStdString(file)));

        auto o = Options(kStateTerminal);
        o.stateFile = file;
        TSimulator sim(o);
        std::string error, reData;
        QVERIFY2(sim.Start(error), error.c_str());
        auto v = Client(kStateTerminal);
        QVERIFY2(v->Offline_findPerson("70001", reData), v->rltMsg.c_str());
        const Json person = Parse(reData);
        QCOMPARE(person["idcardNum"], Json("12345"));
        QCOMPARE(person["passtime"], Json("08:00:00,18:00:00"));
        QTemporaryDir work;
        // The host in this URL is "x", not the terminal, so the client has to connect to the
        // address it was initialized with and take the picture's place from the call.
        QVERIFY2(v->Offline_DownloadImg("ftp://x/face/keptface.bmp", "keptface.bmp",
                                        work.filePath("f.bmp").toStdString()),
                 v->rltMsg.c_str());
        QFile f(work.filePath("f.bmp"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Compares the bytes themselves, so a change in the picture made by saving it as text in
        // the JSON file and reading it back would be seen.
        QCOMPARE(f.readAll(), QByteArray::fromStdString(picture));
        reData.clear();
        QVERIFY(v->Offline_findRecords("70001", 10, 0, "0", "0", reData));
        QCOMPARE(Parse(reData)["records"][0]["path"], Json(recordPath));
        // New records do not reuse the numbers of the loaded ones.
        QVERIFY(sim.Recognize(0, "70001", false, false, error));
        reData.clear();
        QVERIFY(v->Offline_findRecords("70001", 10, 0, "0", "0", reData));
        // The loaded record keeps index 0 and the new one follows at index 1. A counter that
        // started over after the restart would give the new record the path of the loaded one.
        QCOMPARE(Parse(reData)["pageInfo"]["total"], Json(2));
        QVERIFY(Parse(reData)["records"][1]["path"] != Json(recordPath));
    }

    // The password, the settings, the identify modes, the callback addresses and the heartbeat interval
    // come back at the next start; an interval given at that start beats the kept one.
    void stateKeepsSettings() {
        using Kind = vantor::sim::TEvent::Kind;
        QTemporaryDir dir;
        const std::string file = dir.filePath("terminals.json").toStdString();
        // Here the callback addresses are only stored and compared after the restart; no part of
        // the test depends on a callback reaching them.
        const std::string root = "http://127.0.0.1:9/";
        {
            auto o = Options(kSettingsTerminal);
            // An interval given in the options is saved with the state, which is how the first
            // pass of the loop below finds 7 without being given one.
            o.heartbeatEverySeconds = 7;
            o.stateFile = file;
            TSimulator sim(o);
            std::string error, reData;
            QVERIFY2(sim.Start(error), error.c_str());
            auto v = Client(kSettingsTerminal);
            QVERIFY2(v->Offline_setPassword("12345678", "13572468", reData), v->rltMsg.c_str());
            // The terminal takes the new password from here on, so the client must be set up again
            // or the commands that follow would be refused.
            v->Offline_initialize(kSettingsTerminal, "13572468");
            QCOMPARE(
                SetAndEcho(*v, "setConfig", "config", R"({"companyName":"东门","recRank":3})")["recRank"],
                Json(3));
            QCOMPARE(SetAndEcho(*v, "device/setIdentifyModel", "config",
                                R"({"recModeCardEnable":2})")["recModeCardEnable"],
                     Json(2));
            QVERIFY(v->Offline_setIdentifyCallBack(root + "attendance", reData));
            QVERIFY(v->Offline_setDeviceHeartBeat(root + "heartbeat", reData));
            QVERIFY(v->Offline_setImgRegCallBack(root + "imgreg", reData));
        }  // stops and saves

        // The order of the passes matters. Each simulator saves to the same file when it stops, so
        // the pass with the interval of 0 would replace the kept 7; it has to run last.
        for (const bool given : {false, true}) {
            auto o = Options(kSettingsTerminal);
            // Clears whatever Options() may have set, since an interval given at the start would
            // win over the one in the file. Only the second pass then gives one.
            o.heartbeatEverySeconds.reset();
            if (given) o.heartbeatEverySeconds = 0;
            o.stateFile = file;
            TSimulator sim(o);
            std::string error, key;
            QVERIFY2(sim.Start(error), error.c_str());
            QVERIFY(!Client(kSettingsTerminal)->Offline_getDeviceKey(key));  // the factory password no longer
            auto v = Client(kSettingsTerminal);
            v->Offline_initialize(kSettingsTerminal, "13572468");
            QVERIFY2(v->Offline_getDeviceKey(key), v->rltMsg.c_str());
            // An empty change echoes every setting as it stands.
            const Json config = SetAndEcho(*v, "setConfig", "config", "{}");
            QCOMPARE(config["companyName"], Json("东门"));
            QCOMPARE(config["recRank"], Json(3));
            QCOMPARE(config["identifyScores"], Json(80));  // untouched: still the factory's
            QCOMPARE(SetAndEcho(*v, "device/setIdentifyModel", "config", "{}")["recModeCardEnable"], Json(2));
            QCOMPARE(sim.Terminal(0).CallbackUrl(Kind::Recognition), root + "attendance");
            QCOMPARE(sim.Terminal(0).CallbackUrl(Kind::Heartbeat), root + "heartbeat");
            QCOMPARE(sim.Terminal(0).CallbackUrl(Kind::ImgReg), root + "imgreg");
            QCOMPARE(sim.Terminal(0).HeartbeatSeconds(), given ? 0.0 : 7.0);
        }
    }

    // A state file of an earlier simulator (persons, faces and records only) loads; the rest is the
    // factory's.
    void oldStateFileLoads() {
        QTemporaryDir dir;
        WriteState(dir.filePath("old.json"), R"({"terminals":[{"persons":[{"id":"90001","name":"Old"}]}]})");
        auto o = Options(kSettingsTerminal);
        // Without this an interval from Options() could hide the default that is compared at the
        // end.
        o.heartbeatEverySeconds.reset();
        o.stateFile = dir.filePath("old.json").toStdString();
        TSimulator sim(o);
        std::string error, reData;
        QVERIFY2(sim.Start(error), error.c_str());
        auto v = Client(kSettingsTerminal);
        QVERIFY2(v->Offline_findPerson("90001", reData), v->rltMsg.c_str());
        QCOMPARE(SetAndEcho(*v, "setConfig", "config", "{}")["companyName"], Json("模拟终端"));
        QCOMPARE(sim.Terminal(0).CallbackUrl(vantor::sim::TEvent::Kind::Recognition), std::string());
        QCOMPARE(sim.Terminal(0).HeartbeatSeconds(), vantor::sim::kDefaultHeartbeatSeconds);
    }

    // Settings the terminal itself would refuse are refused in a state file too, and nothing starts.
    void badSettingsInStateAreRefused_data() {
        // `terminal` is the JSON of a single entry of the terminals list, and `reason` is a piece
        // of text that the error must contain, so that the message points to the setting at fault.
        QTest::addColumn<QByteArray>("terminal");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty password") << QByteArray(R"({"password":""})") << "password";
        QTest::newRow("unknown setting") << QByteArray(R"({"config":{"volume":3}})") << "volume";
        QTest::newRow("score out of range")
            << QByteArray(R"({"config":{"identifyScores":300}})") << "identifyScores";
        // The value is the text "1" and not the number 1; it is refused and not converted.
        QTest::newRow("identify mode as text")
            << QByteArray(R"({"identifyModel":{"recModeFaceEnable":"1"}})") << "recModeFaceEnable";
        QTest::newRow("callback not http")
            << QByteArray("{\"callbacks\":{\"heartbeat\":\"ftp://127.0.0.1/\"}}") << "heartbeat callback";
        QTest::newRow("negative heartbeat") << QByteArray(R"({"heartbeatEverySeconds":-1})") << "heartbeat";
    }
    void badSettingsInStateAreRefused() {
        QFETCH(QByteArray, terminal);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        WriteState(dir.filePath("bad.json"), R"({"terminals":[)" + terminal + "]}");
        auto o = Options(kSettingsTerminal);
        o.stateFile = dir.filePath("bad.json").toStdString();
        TSimulator sim(o);
        std::string error;
        // One bad setting stops the start as a whole: Start returns false, says why in `error`,
        // and leaves the simulator not running, instead of falling back to the factory's value.
        QVERIFY(!sim.Start(error));
        QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
        QVERIFY(!sim.Running());
    }

    void brokenStateFileIsRefused() {
        QTemporaryDir dir;
        const QString file = dir.filePath("bad.json");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // This is well-formed JSON; what is refused is the person's id, which contains slashes and
        // dots. The file is therefore rejected for its content, not for its syntax.
        f.write(R"({"terminals":[{"persons":[{"id":"../../x","name":"a"}]}]})");
        // Flushes the buffered text to disk. The simulator opens the file by its name and would
        // otherwise find it empty.
        f.close();
        auto o = Options(kStateTerminal);
        o.stateFile = file.toStdString();
        TSimulator sim(o);
        std::string error;
        QVERIFY(!sim.Start(error));
        QVERIFY2(QString::fromStdString(error).contains("valid id"), error.c_str());
        QVERIFY(!sim.Running());
    }

    // An address where nothing listens: each event is tried 1 + retries times, then kept and counted.
    void unansweredCallbacksAreKept() {
        TSimulator sim(Options(kCallbackTerminal));
        std::string error, reData;
        QVERIFY2(sim.Start(error), error.c_str());
        auto v = Client(kCallbackTerminal);
        QVERIFY(v->Offline_setIdentifyCallBack("http://127.0.50.24:9/attendance", reData));  // nobody there
        QVERIFY(sim.Recognize(0, {}, true, false, error));
        QVERIFY(sim.Recognize(0, {}, true, true, error));
        // An event is counted as kept only after its last attempt has failed, so waiting for two
        // means that both events have used up their retries. The macro polls for up to 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(sim.Stats().kept, std::uint64_t(2), 5000);
        // The counters add up: offered 2 = delivered 0 + kept 2 + in flight 0. An event that was
        // lost would leave the sum short.
        const auto stats = sim.Stats();
        QCOMPARE(stats.offered, std::uint64_t(2));
        QCOMPARE(stats.delivered, std::uint64_t(0));
        QCOMPARE(stats.inFlight, std::uint64_t(0));
        const auto kept = sim.Kept();
        QCOMPARE(kept.size(), size_t(2));
        QVERIFY2(QString::fromStdString(kept[0].reason).contains("connect"), kept[0].reason.c_str());
        QCOMPARE(kept[0].url, std::string("http://127.0.50.24:9/attendance"));
        QVERIFY(v->Offline_getDeviceKey(reData));  // commands were served all along
    }

    // A first answer with a broken status line: each retry starts afresh, so a later good answer counts as
    // delivered, and a later refusal is what the kept event says.
    void retriesStartClean_data() {
        QTest::addColumn<QByteArray>("later");  // the answer to every attempt after the first
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("reason");  // of the kept event; empty: delivered
        // Two attempts here: the broken answer, then the 200 that ends the retries. In the next
        // row the broken answer is followed by two 503 replies, which makes three attempts and
        // uses up the limit.
        QTest::newRow("then 200") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << 2
                                  << QString();
        QTest::newRow("then 503") << QByteArray("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n") << 3
                                  << "status 503";
    }
    void retriesStartClean() {
        QFETCH(QByteArray, later);
        QFETCH(int, attempts);
        QFETCH(QString, reason);
        // Port 0 lets the system choose a free port, which peer.port() then supplies for the
        // callback address. The handler refers to `peer` itself; it first runs on a connection,
        // and the address is not handed out before the peer is built. Declared before the
        // simulator, the peer is also destroyed after it.
        testsupport::RawPeer peer(kScriptedPeer, 0, [&](testsupport::RawPeer::Socket& s, int index) {
            if (peer.ReadRequest(s).empty()) return;
            // The index starts at 1, so the first request gets a status line whose code is not a
            // number, and later requests get the row's answer.
            testsupport::RawPeer::Write(s, index == 1 ? "HTTP/1.1 2x0 Broken\r\n\r\n" : later.toStdString());
        });
        TSimulator sim(Options(kCallbackTerminal));  // three attempts
        std::string error, reData;
        QVERIFY2(sim.Start(error), error.c_str());
        auto v = Client(kCallbackTerminal);
        const std::string url = "http://" + kScriptedPeer + ":" + std::to_string(peer.port()) + "/attendance";
        QVERIFY(v->Offline_setIdentifyCallBack(url, reData));
        QVERIFY(sim.Recognize(0, {}, true, false, error));
        QTRY_COMPARE_WITH_TIMEOUT(sim.Stats().inFlight, std::uint64_t(0), 5000);
        // The peer's own count of requests, as a check independent of the simulator's statistics:
        // no attempt is left out, and none follows a good answer.
        QCOMPARE(peer.requests(), attempts);
        const auto stats = sim.Stats();
        QCOMPARE(stats.delivered, std::uint64_t(reason.isEmpty() ? 1 : 0));
        QCOMPARE(stats.kept, std::uint64_t(reason.isEmpty() ? 0 : 1));
        // The reason must be that of the last attempt. If something of the first attempt's broken
        // reply were carried over, it would show here instead of "status 503".
        if (!reason.isEmpty()) QCOMPARE(QString::fromStdString(sim.Kept().at(0).reason), reason);
    }

    // A callback leaves from the terminal's own address, not from the one the machine would pick
    // (127.0.0.1 on loopback): the listener sees the terminal it names.
    void callbackComesFromTheTerminal() {
        // The handler of the peer runs on another thread, so the list needs a lock. Both are
        // declared before the peer so that they still exist while its handlers may be running.
        std::mutex mu;
        QStringList peers;
        testsupport::RawPeer peer(kBoundPeer, 0, [&](testsupport::RawPeer::Socket& s, int) {
            {
                // The lock covers only the entry in the list and is released before the request is
                // read. The address is noted before the answer is written, so once both callbacks
                // count as delivered, both entries are in the list.
                std::lock_guard lk(mu);
                peers << QString::fromStdString(s.remote_endpoint().address().to_string());
            }
            if (!peer.ReadRequest(s).empty())
                testsupport::RawPeer::Write(s, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        });
        TSimulator sim(Options(kBoundTerminal));
        std::string error, reData;
        QVERIFY2(sim.Start(error), error.c_str());
        auto v = Client(kBoundTerminal);
        const std::string root = "http://" + kBoundPeer + ":" + std::to_string(peer.port());
        QVERIFY(v->Offline_setIdentifyCallBack(root + "/attendance", reData));
        QVERIFY(v->Offline_setDeviceHeartBeat(root + "/heartbeat", reData));
        QVERIFY(sim.Recognize(0, {}, true, false, error));
        // Sends a heartbeat right away, without waiting for an interval, so that two kinds of
        // callback are covered.
        sim.Heartbeat(0);
        QTRY_COMPARE_WITH_TIMEOUT(sim.Stats().delivered, std::uint64_t(2), 5000);
        std::lock_guard lk(mu);
        // The list must hold exactly two entries, both the terminal's address: one connection for
        // the recognition and one for the heartbeat.
        QCOMPARE(peers, QStringList(2, QString::fromStdString(kBoundTerminal)));
    }

    // A peer that accepts and never answers holds many callbacks at once; Stop() does not wait for it.
    void stopWhileCallbacksInFlight() {
        namespace asio = boost::asio;
        asio::io_context peerIoc;
        asio::ip::tcp::acceptor silent(peerIoc, {asio::ip::make_address(kSilentPeer), 0});
        // Holds the accepted sockets open. If they were dropped, the connections would close and
        // the callbacks would fail early instead of staying in flight.
        std::vector<asio::ip::tcp::socket> held;
        // Each accepted connection starts the next accept, so there is no limit on how many
        // callbacks can wait at once. An error ends the chain.
        std::function<void()> accept = [&] {
            silent.async_accept([&](boost::system::error_code ec, asio::ip::tcp::socket s) {
                if (ec) return;
                held.push_back(std::move(s));
                accept();
            });
        };
        accept();
        // The peer accepts on its own thread, because the test thread is busy polling the
        // statistics and later blocked in Stop().
        std::thread peer([&] { peerIoc.run(); });

        auto o = Options(kCallbackTerminal);
        // One minute, far more than the 2 s allowed to Stop() below, so the calls cannot have
        // ended by their own timeout when the clock is read.
        o.callbackTimeout = std::chrono::milliseconds(60000);
        auto sim = std::make_unique<TSimulator>(o);
        std::string error, reData;
        QVERIFY2(sim->Start(error), error.c_str());
        auto v = Client(kCallbackTerminal);
        const std::string url =
            "http://" + kSilentPeer + ":" + std::to_string(silent.local_endpoint().port()) + "/attendance";
        QVERIFY(v->Offline_setIdentifyCallBack(url, reData));
        for (int i = 0; i < 40; ++i) QVERIFY(sim->Recognize(0, {}, true, false, error));
        // All 40 must be in flight together before Stop() is called; otherwise the test would not
        // cover stopping with many open calls.
        QTRY_COMPARE_WITH_TIMEOUT(sim->Stats().inFlight, std::uint64_t(40), 5000);

        QElapsedTimer clock;
        clock.start();
        sim->Stop();
        QVERIFY2(clock.elapsed() < 2000,
                 qPrintable(QString::number(clock.elapsed())));  // nobody was waited for
        // The statistics can still be read after Stop(). The calls that were cut off move from in
        // flight to kept, 40 of them, so stopping loses no event.
        const auto stats = sim->Stats();
        QCOMPARE(stats.inFlight, std::uint64_t(0));
        QCOMPARE(stats.kept, std::uint64_t(40));
        QVERIFY(!sim->Running());
        QVERIFY(!v->Offline_getDeviceKey(reData));  // the port is closed
        sim.reset();

        asio::post(peerIoc, [&] { silent.close(); });
        // The waiting accept would keep run() going, so the context is stopped before the join.
        // The join then makes sure that the thread is done before the acceptor and the held
        // sockets it works on are destroyed.
        peerIoc.stop();
        peer.join();
    }

    // Terminals on consecutive addresses, each with its own device key and state.
    void consecutiveTerminals() {
        auto o = Options(kFirstOfMany);
        o.count = 3;
        TSimulator sim(o);
        std::string error;
        QVERIFY2(sim.Start(error), error.c_str());
        QCOMPARE(sim.Count(), size_t(3));
        std::set<std::string> keys;
        for (int i = 0; i < 3; ++i) {
            // The 30 is the last number of kFirstOfMany and has to be changed together with it.
            const std::string address = "127.0.50." + std::to_string(30 + i);
            QCOMPARE(sim.Terminal(static_cast<size_t>(i)).Address(), address);
            auto v = Client(address);
            std::string key, guid, reData;
            QVERIFY2(v->Offline_getDeviceKey(key), v->rltMsg.c_str());
            // A set drops duplicates, so its size is 3 at the end only if the three device keys
            // differ.
            keys.insert(key);
            // Only the middle terminal gets a person. The counts after the loop, 0 for the first
            // and 1 for the second, show that they do not share their persons.
            if (i == 1) QVERIFY(v->Offline_createPerson("80001", "Only here", "", guid, reData));
        }
        QCOMPARE(keys.size(), size_t(3));
        QCOMPARE(sim.Terminal(0).PersonCount(), size_t(0));
        QCOMPARE(sim.Terminal(1).PersonCount(), size_t(1));
        std::vector<std::string> range;
        QVERIFY(!vantor::sim::ConsecutiveAddresses("255.255.255.254", 3, range, error));
    }
};

// Supplies main(), which runs the private slots as tests. The class is defined in this source file
// and not in a header, so its moc output has to be included below it.
QTEST_MAIN(ServiceTest)
#include "test_service.moc"
