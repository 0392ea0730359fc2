// The callback listener against real HTTP clients: libcurl for well-formed requests, a raw socket for the
// rest. Lines are printed by a QObject on this (the GUI) thread through queued calls, as in the window.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <QtTest>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>

#include "CallbackCases.h"
#include "core/Activity.h"
#include "core/TimeConv.h"
#include "listener/CallbackListener.h"
#include "core/ShowTime.h"

using namespace vantor;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// ---- The window's side: a log on the GUI thread, fed through the listener's queued sink.

class LogWindow : public QObject {
public:
    QStringList lines;
    TGuiHandOff gui{this};
    TPrintSink sink = TPrintSink::Queued(
        gui, [this](const TCallbackEntry& entry) { lines << QString::fromStdString(entry.line); });
};

// Counts the prints handed over, so a test can wait for a hand-off without letting the GUI thread print it.
// The listener is given `sink`.
class CountingSink {
public:
    explicit CountingSink(const TPrintSink& inner)
        : sink{[this, post = inner.post](TPrintSink::TStep step) {
                   post(std::move(step));
                   {
                       std::lock_guard lk(mu_);
                       ++posts_;
                   }
                   cv_.notify_all();
               },
               inner.print} {}
    const TPrintSink sink;
    bool waitPosts(int count, int timeoutMs = 10000) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return posts_ >= count; });
    }
    int posts() {
        std::lock_guard lk(mu_);
        return posts_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int posts_ = 0;
};

// A window as the console builds it: it owns the listener and stops it first when it closes.
class OwningWindow : public LogWindow {
public:
    explicit OwningWindow(TListenerLimits limits) : counting(sink), listener(counting.sink, limits) {}
    ~OwningWindow() override { listener.Stop(); }
    CountingSink counting;
    TCallbackListener listener;
};

// ---- libcurl client.

struct HttpRequest {
    HttpRequest(QByteArray m, QByteArray t, QByteArray type = {}, QByteArray b = {})
        : method(std::move(m)), target(std::move(t)), contentType(std::move(type)), body(std::move(b)) {}
    QByteArray method;
    QByteArray target;       // path and query, sent as written
    QByteArray contentType;  // empty: no Content-Type header
    QByteArray body;
    QByteArray host = "127.0.0.1";
    QList<QByteArray> extraHeaders;
};

struct HttpResult {
    CURLcode code = CURLE_OK;
    long status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;  // of the final response; names lower-cased
    QByteArray body;
    QByteArray header(const QByteArray& name) const {
        for (const auto& h : headers)
            if (h.first == name) return h.second;
        return {};
    }
    bool hasHeader(const QByteArray& name) const {
        return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
    }
};

size_t CollectBody(char* data, size_t size, size_t n, void* out) {
    static_cast<HttpResult*>(out)->body.append(data, static_cast<qsizetype>(size * n));
    return size * n;
}

size_t CollectHeader(char* data, size_t size, size_t n, void* out) {
    auto* r = static_cast<HttpResult*>(out);
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(size * n)).trimmed();
    if (line.startsWith("HTTP/")) {
        r->headers.clear();  // a 100 Continue comes before the real answer
    } else if (const auto colon = line.indexOf(':'); colon > 0) {
        r->headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return size * n;
}

HttpResult Curl(const HttpRequest& r, quint16 port) {
    HttpResult result;
    CURL* c = curl_easy_init();
    const QByteArray host = r.host.contains(':') ? "[" + r.host + "]" : r.host;
    const QByteArray url = "http://" + host + ":" + QByteArray::number(port) + r.target;
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(c, CURLOPT_EXPECT_100_TIMEOUT_MS, 60000L);  // a listener that never says 100 stalls
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &result);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &result);
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Content-Type: " + r.contentType).constData());  // empty: none
    for (const auto& h : r.extraHeaders) headers = curl_slist_append(headers, h.constData());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (r.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (r.method != "GET" || !r.body.isEmpty()) {
        if (r.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.constData());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.constData());
    }
    result.code = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    return result;
}

// Sends from a worker while this thread keeps serving queued prints, as the GUI thread does.
HttpResult Exchange(const HttpRequest& r, quint16 port) {
    HttpResult result;
    QEventLoop loop;
    std::thread worker([&] {
        result = Curl(r, port);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return result;
}

// Sends from a worker without this thread serving anything: the GUI thread is busy.
std::future<HttpResult> SendWhileBusy(const HttpRequest& r, quint16 port) {
    return std::async(std::launch::async, [r, port] { return Curl(r, port); });
}

bool Ready(std::future<HttpResult>& f, int timeoutMs = 0) {
    return f.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

// ---- Raw socket client.

struct RawResult {
    QByteArray received;
    bool closedByPeer = false;  // the listener ended the connection within the time allowed
};

RawResult Raw(quint16 port, const QByteArray& send, int timeoutMs = 5000) {
    RawResult result;
    asio::io_context ioc;
    tcp::socket sock(ioc);
    boost::system::error_code ec;
    sock.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return result;
    asio::write(sock, asio::buffer(send.constData(), static_cast<size_t>(send.size())), ec);
    std::array<char, 4096> buf{};
    std::function<void()> readMore = [&] {
        sock.async_read_some(asio::buffer(buf), [&](const boost::system::error_code& e, size_t n) {
            result.received.append(buf.data(), static_cast<qsizetype>(n));
            if (e) {
                result.closedByPeer = true;
                return;
            }
            readMore();
        });
    };
    readMore();
    ioc.run_for(std::chrono::milliseconds(timeoutMs));
    return result;
}

// The same from a worker while this thread serves queued prints, so a recognition event gets its answer.
RawResult RawWhileServing(quint16 port, const QByteArray& send) {
    RawResult result;
    QEventLoop loop;
    std::thread worker([&] {
        result = Raw(port, send);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return result;
}

// "Mon, 15 Dec 2025 10:50:00 GMT", naming the current time and its weekday.
bool IsHttpDateNow(const QByteArray& value) {
    if (!value.endsWith(" GMT")) return false;
    const QDateTime t =
        QDateTime::fromString(QString::fromLatin1(value.chopped(4) + " +0000"), Qt::RFC2822Date);
    return t.isValid() && qAbs(t.secsTo(QDateTime::currentDateTimeUtc())) < 300 &&
           value.startsWith(QLocale::c().toString(t.toUTC(), "ddd, dd MMM yyyy").toLatin1());
}

bool Ipv6LoopbackAvailable() {
    asio::io_context ioc;
    tcp::acceptor a(ioc);
    boost::system::error_code ec;
    a.open(tcp::v6(), ec);
    if (!ec) a.bind({asio::ip::address_v6::loopback(), 0}, ec);
    return !ec;
}

}  // namespace

class ListenerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<LogWindow> window_;
    std::unique_ptr<CountingSink> counting_;
    std::unique_ptr<TCallbackListener> listener_;
    quint16 port_ = 0;

    static TListenerLimits SmallLimits() {
        TListenerLimits l;
        l.maxHeaderBytes = 4096;
        l.maxBodyBytes = 64 * 1024;
        l.maxParams = 50;
        return l;
    }

    void startListener(TListenerLimits limits = SmallLimits()) {
        cleanup();
        window_ = std::make_unique<LogWindow>();
        counting_ = std::make_unique<CountingSink>(window_->sink);
        listener_ = std::make_unique<TCallbackListener>(counting_->sink, limits, BracketedTime);
        std::string error;
        QVERIFY2(listener_->Start(0, error), error.c_str());
        port_ = listener_->Port();
    }

    // Stopping ends every listener thread; handed-over lines still print once queued calls run, so after
    // this the log is final.
    void settle() {
        listener_->Stop();
        QCoreApplication::sendPostedEvents();
    }

    // Starts the listener again with an OnEntry hook that holds every `kept` handle in `held`.
    bool RestartKeeping(std::mutex& mu, std::vector<TCallbackListener::TKept>& held) {
        listener_->Stop();
        listener_->OnEntry = [&mu, &held](const TCallbackEntry&, TCallbackListener::TKept kept) {
            std::lock_guard lk(mu);
            held.push_back(std::move(kept));
        };
        std::string error;
        const bool started = listener_->Start(0, error);
        if (!started) qWarning("%s", error.c_str());
        return started;
    }

private slots:
    void initTestCase() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    void cleanupTestCase() { curl_global_cleanup(); }
    void init() { startListener(); }
    void cleanup() {
        listener_.reset();
        counting_.reset();
        window_.reset();
    }

    // Every row: the reply a terminal sees and what the log shows afterwards.
    void paths_data() { AddPathRows(); }
    void paths() {
        const auto [method, target, contentType, body, status, replyBody, completed, log] = FetchPathRow();

        const auto before = std::chrono::system_clock::now();
        const HttpResult r = Exchange({method, target, contentType, body}, port_);
        const auto after = std::chrono::system_clock::now();
        QCOMPARE(r.code, CURLE_OK);
        QCOMPARE(r.status, long(status));
        QCOMPARE(r.body, replyBody);
        QCOMPARE(r.header("content-length"), QByteArray::number(replyBody.size()));
        QCOMPARE(r.header("connection").toLower(), QByteArray("close"));
        QVERIFY2(IsHttpDateNow(r.header("date")), r.header("date").constData());
        if (completed) {
            QCOMPARE(r.header("server"), QByteArray("IIS/6.0"));
            QCOMPARE(r.header("cache-control"), QByteArray("no-cache"));
            QCOMPARE(r.header("pragma"), QByteArray("no-cache"));
        } else {
            QVERIFY(r.hasHeader("server"));
            QVERIFY(r.header("server") != "IIS/6.0");
            QVERIFY(!r.hasHeader("cache-control"));
            QVERIFY(!r.hasHeader("pragma"));
        }
        if (replyBody == kSuccessBody) {
            QCOMPARE(r.body.size(), 27);
            QCOMPARE(r.header("content-type"), QByteArray("text/html; charset=ISO-8859-1"));
        }
        settle();
        // Received between the two, whichever second that showed.
        if (window_->lines != WithReceived(log, before)) QCOMPARE(window_->lines, WithReceived(log, after));
    }

    // HEAD reaches the handler: the event prints, the headers announce the 27 bytes, none follow.
    void headAttendance() {
        const HttpResult r = Exchange({"HEAD", "/attendance?time=7"}, port_);
        QCOMPARE(r.code, CURLE_OK);
        QCOMPARE(r.status, 200L);
        QCOMPARE(r.header("content-length"), QByteArray("27"));
        QCOMPARE(r.header("server"), QByteArray("IIS/6.0"));
        QVERIFY(r.body.isEmpty());
        settle();
        QCOMPARE(window_->lines, QStringList{"time=7"});
    }

    // A callback whose target is a whole URL, as a client that speaks to proxies sends it, is served as its
    // path; "*" and a bare authority are no path of ours, and a method other than GET, HEAD and POST keeps
    // its plain answer whatever the target.
    void absoluteForm_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("log");
        const QByteArray form = "Content-Type: application/x-www-form-urlencoded\r\n";
        QTest::newRow("recognition event, form body")
            << "POST http://127.0.0.1:9901/attendance HTTP/1.1\r\nHost: 127.0.0.1:9901\r\n" + form +
                   "Content-Length: 6\r\n\r\ntime=5"
            << QByteArray("HTTP/1.1 200 OK\r\n") << kSuccessBody << QStringList{"time=5"};
        QTest::newRow("heartbeat, query, capital scheme")
            << QByteArray(
                   "GET HTTP://127.0.0.1/heartbeat?time=0&personCount=1&faceCount=2 HTTP/1.1\r\n"
                   "Host: x\r\n\r\n")
            << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray()
            << QStringList{"心跳：<1970-01-01 08:00:00>   1 2"};
        QTest::newRow("another path in a URL")
            << QByteArray("GET http://127.0.0.1:9901/index.html?time=1 HTTP/1.1\r\nHost: x\r\n\r\n")
            << QByteArray("HTTP/1.1 404 Not Found\r\n") << QByteArray() << QStringList{};
        QTest::newRow("asterisk") << QByteArray("GET * HTTP/1.1\r\nHost: x\r\n\r\n")
                                  << QByteArray("HTTP/1.1 404 Not Found\r\n") << QByteArray()
                                  << QStringList{};
        QTest::newRow("authority")
            << QByteArray("POST 127.0.0.1:9901 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
            << QByteArray("HTTP/1.1 404 Not Found\r\n") << QByteArray() << QStringList{};
        QTest::newRow("OPTIONS asterisk")
            << QByteArray("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n") << QByteArray("HTTP/1.1 200 OK\r\n")
            << QByteArray() << QStringList{};
    }
    void absoluteForm() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, log);
        const RawResult r = RawWhileServing(port_, request);
        QVERIFY2(r.received.startsWith(statusLine), r.received.left(200).constData());
        const qsizetype end = r.received.indexOf("\r\n\r\n");
        QVERIFY(end > 0);
        QCOMPARE(r.received.mid(end + 4), body);
        settle();
        QCOMPARE(window_->lines, log);
    }

    // The parameter list as /attendance prints it: decoding, order, and where parameters come from.
    void parameters_data() { AddParameterRows(); }
    void parameters() {
        const auto [method, contentType, body, query, printed] = FetchParameterRow();
        const HttpResult r = Exchange({method, "/attendance?" + query, contentType, body}, port_);
        QCOMPARE(r.status, 200L);
        QCOMPARE(r.body, kSuccessBody);
        settle();
        QCOMPARE(window_->lines, QStringList{printed});
    }

    // A large form body announced with Expect: 100-continue is invited in, not left waiting.
    void expectContinue() {
        const QByteArray big(20000, 'q');
        HttpRequest request{"POST", "/attendance", "application/x-www-form-urlencoded",
                            "time=3&photo=" + big};
        request.extraHeaders << "Expect: 100-continue";
        const HttpResult r = Exchange(request, port_);
        QCOMPARE(r.code, CURLE_OK);
        QCOMPARE(r.body, kSuccessBody);
        settle();
        QCOMPARE(window_->lines, QStringList{"time=3\r\nphoto=" + QString::fromLatin1(big)});
    }

    // Requests refused before the handler: nothing is printed, the connection is answered or closed.
    void refused_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");  // empty: closed without an answer

        const QByteArray longValue(5000, 'a');
        QByteArray manyParams = "time=1";
        for (int i = 0; i < 60; ++i) manyParams += "&p" + QByteArray::number(i) + "=1";
        QByteArray bigChunk =
            QByteArray::number(70000, 16) + "\r\n" + QByteArray(70000, 'x') + "\r\n0\r\n\r\n";

        QTest::newRow("garbage") << QByteArray("GARBAGE\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
        QTest::newRow("header line without colon")
            << QByteArray("GET /attendance?time=1 HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n")
            << QByteArray("HTTP/1.1 400 ");
        QTest::newRow("header too large")
            << "GET /attendance?time=1 HTTP/1.1\r\nHost: x\r\nX-Pad: " + longValue + "\r\n\r\n"
            << QByteArray("HTTP/1.1 431 ");
        QTest::newRow("body announced too large")
            << QByteArray("POST /attendance?time=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n")
            << QByteArray("HTTP/1.1 413 ");
        QTest::newRow("chunked body too large")
            << "POST /attendance?time=1 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + bigChunk
            << QByteArray("HTTP/1.1 413 ");
        QTest::newRow("too many parameters")
            << "GET /attendance?" + manyParams + " HTTP/1.1\r\nHost: x\r\n\r\n"
            << QByteArray("HTTP/1.1 413 ");
        QTest::newRow("closed before a request")
            << QByteArray("GET /attendance?time=1 HTTP/1.1\r\nHo") << QByteArray();
    }
    void refused() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        RawResult r;
        if (statusLine.isEmpty()) {
            // Half a header, then the peer gives up: nothing to answer.
            asio::io_context ioc;
            tcp::socket s(ioc);
            s.connect({asio::ip::make_address("127.0.0.1"), port_});
            asio::write(s, asio::buffer(request.constData(), size_t(request.size())));
            s.close();
        } else {
            r = Raw(port_, request);
            QVERIFY2(r.received.startsWith(statusLine), r.received.left(200).constData());
            QVERIFY(r.closedByPeer);
            QVERIFY(!r.received.contains("IIS/6.0"));
        }
        // The listener still serves, and the refused request left no line.
        QCOMPARE(Exchange({"GET", "/attendance?time=2"}, port_).body, kSuccessBody);
        settle();
        QCOMPARE(window_->lines, QStringList{"time=2"});
    }

    // An observer sees each answered request once, with the bytes exactly as received and as written.
    void activity_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("recognition event, answered after its print")
            << QByteArray("GET /attendance?time=1&deviceKey=D HTTP/1.1\r\nHost: x\r\n\r\n") << "成功";
        QTest::newRow("heartbeat with a form body")
            << QByteArray(
                   "POST /heartbeat HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded"
                   "\r\nContent-Length: 49\r\n\r\ndeviceKey=D&time=1&ip=I&personCount=1&faceCount=2")
            << "成功";
        QTest::newRow("expect 100-continue: both replies")
            << QByteArray(
                   "POST /attendance HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Type: "
                   "application/x-www-form-urlencoded\r\nContent-Length: 6\r\n\r\ntime=1")
            << "成功";
        QTest::newRow("head: header only")
            << QByteArray("HEAD /heartbeat HTTP/1.1\r\nHost: x\r\n\r\n") << "成功";
        QTest::newRow("unknown path")
            << QByteArray("GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n") << "404 Not Found";
        QTest::newRow("refused") << QByteArray("GARBAGE\r\n\r\n") << "400 Bad Request";
    }
    void activity() {
        QFETCH(QByteArray, request);
        QFETCH(QString, outcome);
        cleanup();
        window_ = std::make_unique<LogWindow>();
        counting_ = std::make_unique<CountingSink>(window_->sink);
        listener_ = std::make_unique<TCallbackListener>(counting_->sink, SmallLimits(), BracketedTime);
        std::mutex mutex;
        std::vector<TActivity> events;
        listener_->OnActivity = [&](const TActivity& a) {
            std::lock_guard lk(mutex);
            events.push_back(a);
        };
        std::string error;
        QVERIFY2(listener_->Start(0, error), error.c_str());
        port_ = listener_->Port();

        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        auto sent = std::async(std::launch::async, [&] { return Raw(port_, request); });
        QTRY_VERIFY_WITH_TIMEOUT(sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 10000);
        const RawResult r = sent.get();
        QVERIFY(r.closedByPeer);
        settle();

        std::lock_guard lk(mutex);
        QCOMPARE(events.size(), size_t(1));
        const TActivity& a = events.front();
        QCOMPARE(a.source, QStringLiteral("回调"));
        QVERIFY2(QRegularExpression("^127\\.0\\.0\\.1:[0-9]+$").match(a.target).hasMatch(),
                 qPrintable(a.target));
        QCOMPARE(a.outcome, outcome);
        QCOMPARE(a.request, request);
        QCOMPARE(a.reply, r.received);
        QVERIFY(a.startedMs >= before && a.startedMs <= QDateTime::currentMSecsSinceEpoch());
        QVERIFY(a.durationMs >= 0 && a.durationMs < 10000);
    }

    // A request over the recorded bound is cut, with its real length noted.
    void activityCutsLongRequests() {
        cleanup();
        window_ = std::make_unique<LogWindow>();
        counting_ = std::make_unique<CountingSink>(window_->sink);
        TListenerLimits roomy = SmallLimits();
        roomy.maxBodyBytes = 1024 * 1024;
        roomy.maxParams = 100000;
        listener_ = std::make_unique<TCallbackListener>(counting_->sink, roomy, BracketedTime);
        std::mutex mutex;
        std::vector<TActivity> events;
        listener_->OnActivity = [&](const TActivity& a) {
            std::lock_guard lk(mutex);
            events.push_back(a);
        };
        std::string error;
        QVERIFY2(listener_->Start(0, error), error.c_str());
        const QByteArray body = "time=1&pad=" + QByteArray(100000, 'x');
        const QByteArray request =
            "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Type: "
            "application/x-www-form-urlencoded\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n" + body;
        const RawResult r = Raw(listener_->Port(), request);
        QVERIFY(r.received.startsWith("HTTP/1.1 404 "));
        settle();
        std::lock_guard lk(mutex);
        QCOMPARE(events.size(), size_t(1));
        const QByteArray noted = "…(" + QByteArray::number(request.size()) + " bytes)";
        QCOMPARE(events.front().request, request.left(64 * 1024) + noted);
    }

    // Peers that open a connection and then stall lose it when the time is up.
    void stalledPeersTimeOut_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("half a header") << QByteArray("GET /heartbeat?time=1 HTTP/1.1\r\nHost:");
        QTest::newRow("part of the body") << QByteArray(
            "POST /attendance HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 20\r\n\r\ntime=1");
    }
    void stalledPeersTimeOut() {
        QFETCH(QByteArray, sent);
        TListenerLimits quick = SmallLimits();
        quick.headerTimeout = std::chrono::milliseconds(300);
        quick.requestTimeout = std::chrono::milliseconds(600);
        startListener(quick);
        const RawResult r = Raw(port_, sent, 10000);
        QVERIFY(r.closedByPeer);
        QVERIFY(r.received.isEmpty());
        settle();
        QVERIFY(window_->lines.isEmpty());
    }

    // With every connection slot taken the listener stops accepting, and takes up the waiting connections
    // as slots come free.
    void connectionCapQueuesAndResumes() {
        TListenerLimits one = SmallLimits();
        one.maxConnections = 1;
        startListener(one);
        // A recognition event waiting for the busy GUI thread holds the only slot.
        auto att = SendWhileBusy({"GET", "/attendance?time=1"}, port_);
        QVERIFY(counting_->waitPosts(1));

        std::vector<std::future<HttpResult>> replies;
        for (int i = 0; i < 5; ++i)
            replies.push_back(SendWhileBusy(
                {"GET", "/heartbeat?time=1&personCount=1&faceCount=" + QByteArray::number(i)}, port_));
        for (auto& f : replies) QVERIFY(!Ready(f));
        QCOMPARE(counting_->posts(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(Ready(att), 15000);  // printing frees the slot
        for (auto& f : replies) {
            QTRY_VERIFY_WITH_TIMEOUT(Ready(f), 15000);
            QCOMPARE(f.get().status, 200L);
        }
        settle();
        QCOMPARE(window_->lines.size(), 6);
    }

    // With every slot taken, mostly by peers that connected and said nothing, a terminal's callback is still
    // answered at once: the connection idle the longest gives way. One with a whole request never does.
    void idlePeersGiveWayAtTheCap() {
        TListenerLimits four = SmallLimits();
        four.maxConnections = 4;
        four.headerTimeout = std::chrono::milliseconds(120000);  // idle peers are not cut by time here
        four.requestTimeout = four.headerTimeout;
        startListener(four);
        // A recognition event waiting for the busy GUI thread: a whole request, the oldest connection.
        auto att = SendWhileBusy({"GET", "/attendance?time=1"}, port_);
        QVERIFY(counting_->waitPosts(1));
        asio::io_context ioc;
        std::vector<tcp::socket> idle;
        for (int i = 0; i < 3; ++i) {
            idle.emplace_back(ioc);
            idle.back().connect({asio::ip::make_address("127.0.0.1"), port_});
            idle.back().non_blocking(true);
        }
        const auto cut = [](tcp::socket& s) {
            char c;
            boost::system::error_code ec;
            s.read_some(asio::buffer(&c, 1), ec);
            return ec == asio::error::eof || ec == asio::error::connection_reset;
        };

        auto hb = SendWhileBusy({"GET", "/heartbeat?time=1&personCount=1&faceCount=2"}, port_);
        QVERIFY2(Ready(hb, 10000), "the heartbeat waited behind idle connections");
        QCOMPARE(hb.get().status, 200L);
        QTRY_VERIFY(cut(idle.front()));               // the longest idle
        QVERIFY(!cut(idle.back()));                   // the newest still waits for its request
        QTRY_VERIFY_WITH_TIMEOUT(Ready(att), 15000);  // printed now, its connection kept all along
        QCOMPARE(att.get().body, kSuccessBody);
    }

    // The terminal's answer to a recognition event follows its print: while the GUI thread is busy the
    // reply is held back, and it goes out once the line is in the log.
    void attendanceReplyFollowsPrint() {
        auto reply = SendWhileBusy({"GET", "/attendance?time=1&deviceKey=DK"}, port_);
        QVERIFY(counting_->waitPosts(1));
        QVERIFY(!Ready(reply));  // not printed, so not answered
        QVERIFY(window_->lines.isEmpty());
        QTRY_VERIFY(Ready(reply));  // the event loop runs the print
        QCOMPARE(window_->lines, QStringList{"time=1\r\ndeviceKey=DK"});
        QCOMPARE(reply.get().body, kSuccessBody);
    }

    // Heartbeats and registrations are answered at once; their line waits for the GUI thread.
    void heartbeatAnsweredWhileGuiBusy() {
        auto hb =
            SendWhileBusy({"GET", "/heartbeat?deviceKey=D&time=0&ip=I&personCount=1&faceCount=2"}, port_);
        auto reg = SendWhileBusy({"GET", "/imgreg?deviceKey=D&time=0&personId=P"}, port_);
        QVERIFY(Ready(hb, 15000));
        QVERIFY(Ready(reg, 15000));
        QCOMPARE(hb.get().status, 200L);
        QCOMPARE(reg.get().status, 200L);
        QVERIFY(window_->lines.isEmpty());
        QTRY_COMPARE(window_->lines.size(), 2);
        window_->lines.sort();
        QCOMPARE(window_->lines, (QStringList{"心跳：<1970-01-01 08:00:00> I D 1 2",
                                              "注册回调：<1970-01-01 08:00:00>  D P   "}));
    }

    // Stopping while a recognition event waits for a GUI thread that is busy: Stop returns, the event is
    // neither printed nor confirmed to the terminal; lines of heartbeats already answered still print.
    void stopWhileGuiBusy() {
        auto hb =
            SendWhileBusy({"GET", "/heartbeat?deviceKey=D&time=0&ip=I&personCount=1&faceCount=2"}, port_);
        QVERIFY(Ready(hb, 15000));
        auto att = SendWhileBusy({"GET", "/attendance?time=1"}, port_);
        QVERIFY(counting_->waitPosts(2));

        QElapsedTimer clock;
        clock.start();
        listener_->Stop();
        QVERIFY2(clock.elapsed() < 5000, "Stop waited for the GUI thread");
        QVERIFY(!listener_->Active());

        QVERIFY(Ready(att, 15000));
        const HttpResult r = att.get();
        QCOMPARE(r.code, CURLE_GOT_NOTHING);
        QVERIFY(r.body.isEmpty());
        QCOMPARE(hb.get().status, 200L);

        QCoreApplication::sendPostedEvents();
        QCOMPARE(window_->lines, QStringList{"心跳：<1970-01-01 08:00:00> I D 1 2"});

        // It starts again and prints once per event.
        std::string error;
        QVERIFY2(listener_->Start(0, error), error.c_str());
        QCOMPARE(Exchange({"GET", "/attendance?time=4"}, listener_->Port()).body, kSuccessBody);
        QCOMPARE(window_->lines.size(), 2);
        QCOMPARE(window_->lines.last(), QString("time=4"));
    }

    // Closing the window while callbacks wait for it: no hang, no crash, no print.
    void windowClosedWhileCallbacksWait() {
        auto window = std::make_unique<OwningWindow>(SmallLimits());
        std::string error;
        QVERIFY2(window->listener.Start(0, error), error.c_str());
        const quint16 port = window->listener.Port();
        auto att = SendWhileBusy({"GET", "/attendance?time=1"}, port);
        auto hb =
            SendWhileBusy({"GET", "/heartbeat?deviceKey=D&time=0&ip=I&personCount=1&faceCount=2"}, port);
        QVERIFY(window->counting.waitPosts(2));
        QVERIFY(Ready(hb, 15000));

        QElapsedTimer clock;
        clock.start();
        window.reset();
        QVERIFY2(clock.elapsed() < 5000, "closing the window waited for a callback");
        QCoreApplication::sendPostedEvents();  // the dropped prints must not run against the closed window
        QVERIFY(Ready(att, 15000));
        QCOMPARE(att.get().code, CURLE_GOT_NOTHING);
        QCOMPARE(hb.get().status, 200L);
    }

    // The object that runs the prints goes away while a recognition event waits: its queued print is dropped,
    // which releases the wait; the terminal gets the plain failure answer, not the success body.
    void droppedPrintReleasesTheWait() {
        QStringList lines;
        auto context = std::make_unique<QObject>();
        TGuiHandOff gui(context.get());
        CountingSink counting(TPrintSink::Queued(
            gui, [&](const TCallbackEntry& entry) { lines << QString::fromStdString(entry.line); }));
        TCallbackListener listener(counting.sink, SmallLimits());
        std::string error;
        QVERIFY2(listener.Start(0, error), error.c_str());
        auto att = SendWhileBusy({"GET", "/attendance?time=1"}, listener.Port());
        QVERIFY(counting.waitPosts(1));

        context.reset();
        QVERIFY(Ready(att, 15000));
        const HttpResult r = att.get();
        QCOMPARE(r.code, CURLE_OK);
        QCOMPARE(r.status, 200L);
        QVERIFY(r.body.isEmpty());
        QVERIFY(r.header("server") != "IIS/6.0");
        listener.Stop();
        QCoreApplication::sendPostedEvents();
        QVERIFY(lines.isEmpty());
    }

    // With an OnEntry hook every reply waits until the hook's owner has kept the entry, whatever its print
    // does: no thread waits meanwhile. A handle let go uncalled answers too; one called after Stop does
    // nothing.
    void replyWaitsUntilKept() {
        std::mutex mu;
        std::vector<TCallbackListener::TKept> held;
        QVERIFY(RestartKeeping(mu, held));
        const auto heldCount = [&] {
            std::lock_guard lk(mu);
            return held.size();
        };
        auto reg = SendWhileBusy({"GET", "/imgreg?deviceKey=D&time=0&personId=P"}, listener_->Port());
        QTRY_COMPARE(heldCount(), std::size_t(1));
        auto att = SendWhileBusy({"GET", "/attendance?time=1"}, listener_->Port());
        QTRY_COMPARE(heldCount(), std::size_t(2));
        QTRY_COMPARE(window_->lines.size(), 2);  // both printed ...
        QVERIFY(!Ready(reg, 200));               // ... and neither answered
        QVERIFY(!Ready(att, 0));
        TCallbackListener::TKept regKept, attKept;
        {
            std::lock_guard lk(mu);
            regKept = std::move(held[0]);
            attKept = std::move(held[1]);
            held.clear();
        }
        regKept();
        QVERIFY(Ready(reg, 15000));
        QCOMPARE(reg.get().status, 200L);
        QVERIFY(!Ready(att, 0));
        attKept = nullptr;  // let go uncalled: the owner could not keep it
        QVERIFY(Ready(att, 15000));
        QCOMPARE(att.get().body, kSuccessBody);

        auto late = SendWhileBusy({"GET", "/attendance?time=2"}, listener_->Port());
        QTRY_COMPARE(heldCount(), std::size_t(1));
        listener_->Stop();
        QVERIFY(Ready(late, 15000));
        QCOMPARE(late.get().code, CURLE_GOT_NOTHING);  // not answered: the terminal posts again
        std::lock_guard lk(mu);
        held[0]();  // after the run has gone
    }

    // A handle called on another thread while the listener stops: the session it was the last hold on ends
    // before Stop returns, never after the run has gone (that crashed a listener at stop, now and then).
    // Repeated, since the two meet at a random point; AddressSanitizer sees any use after the run.
    void keptWhileStopping() {
        for (int round = 0; round < 20; ++round) {
            std::mutex mu;
            std::vector<TCallbackListener::TKept> held;
            QVERIFY(RestartKeeping(mu, held));
            auto sent = SendWhileBusy({"GET", "/attendance?time=1"}, listener_->Port());
            QTRY_VERIFY([&] {
                std::lock_guard lk(mu);
                return !held.empty();
            }());
            TCallbackListener::TKept kept;
            {
                std::lock_guard lk(mu);
                kept = std::move(held.front());
            }
            std::atomic<bool> go{false};
            std::thread keeper([&] {
                while (!go) std::this_thread::yield();
                for (int spin = 0; spin < round * 150; ++spin) std::this_thread::yield();
                kept();
                kept = nullptr;
            });
            go = true;
            listener_->Stop();
            keeper.join();
            QVERIFY(Ready(sent, 15000));
        }
    }

    // Under concurrent load every answered event is in the log exactly once.
    void concurrentCallbacksPrintOnce() {
        constexpr int kClients = 6, kEach = 20;
        std::atomic<int> answered{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                for (int i = 0; i < kEach; ++i) {
                    const QByteArray key = QByteArray::number(c) + "-" + QByteArray::number(i);
                    const QByteArray target =
                        i % 4 == 0 ? "/attendance?time=1&k=" + key
                                   : "/heartbeat?time=1&personCount=1&faceCount=1&deviceKey=" + key;
                    if (Curl({"GET", target}, port_).status == 200) ++answered;
                }
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(answered.load(), kClients * kEach, 60000);
        for (auto& t : clients) t.join();
        settle();
        QCOMPARE(window_->lines.size(), kClients * kEach);
        QCOMPARE(QSet<QString>(window_->lines.begin(), window_->lines.end()).size(), kClients * kEach);
    }

    // The listener answers on every local IPv4 address and on IPv6 where the machine has it.
    void allLocalAddresses_data() {
        QTest::addColumn<QByteArray>("host");
        QTest::newRow("127.0.0.1") << QByteArray("127.0.0.1");
        QTest::newRow("127.0.0.2") << QByteArray("127.0.0.2");
        QTest::newRow("::1") << QByteArray("::1");
    }
    void allLocalAddresses() {
        QFETCH(QByteArray, host);
        if (host.contains(':') && !Ipv6LoopbackAvailable()) QSKIP("no IPv6 loopback on this machine");
        HttpRequest r{"GET", "/attendance?time=1"};
        r.host = host;
        QCOMPARE(Exchange(r, port_).body, kSuccessBody);
    }

    // Both acceptors fail while the process is out of descriptors; each recovers by itself once
    // descriptors are free again.
    void descriptorShortageRecoversBothFamilies() {
#ifdef __SANITIZE_ADDRESS__
        // The sanitizers' own checks open descriptors (a pipe to probe memory) and report nonsense without.
        QSKIP("not under the sanitizers: their runtime needs free descriptors itself");
#endif
        if (!Ipv6LoopbackAvailable()) QSKIP("no IPv6 loopback on this machine");
        asio::io_context ioc;
        tcp::socket s4(ioc), s6(ioc);
        s4.open(tcp::v4());
        s6.open(tcp::v6());
        const std::vector<std::uint64_t> before = listener_->AcceptRetries();
        QCOMPARE(before.size(), size_t(2));
        std::vector<int> fillers;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
        s4.connect({asio::ip::make_address("127.0.0.1"), port_});
        s6.connect({asio::ip::make_address("::1"), port_});
        // Both acceptors fail and re-arm their retries a few times before descriptors come free.
        const bool retried = QTest::qWaitFor(
            [&] {
                const std::vector<std::uint64_t> now = listener_->AcceptRetries();
                return now.size() == 2 && now[0] >= before[0] + 2 && now[1] >= before[1] + 2;
            },
            10000);
        for (const int fd : fillers) ::close(fd);
        QVERIFY2(retried, "the acceptors did not fail and retry while out of descriptors");
        for (tcp::socket* s : {&s4, &s6}) {
            asio::write(*s, asio::buffer(std::string("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n")));
            std::string got;
            std::array<char, 512> buf{};
            s->async_read_some(asio::buffer(buf), [&](const boost::system::error_code&, size_t n) {
                got.assign(buf.data(), n);
            });
            ioc.restart();
            ioc.run_for(std::chrono::seconds(5));
            QVERIFY2(got.rfind("HTTP/1.1 404", 0) == 0, s == &s4 ? "IPv4 not served" : "IPv6 not served");
        }
    }

    void portTaken() {
        CountingSink other(window_->sink);
        TCallbackListener second(other.sink);
        std::string error;
        QVERIFY(!second.Start(port_, error));
        QVERIFY(!second.Active());
        QCOMPARE(second.Port(), quint16(0));
        QVERIFY2(QString::fromStdString(error).contains("Cannot listen on port " + QString::number(port_)),
                 error.c_str());
        QCOMPARE(Exchange({"GET", "/attendance?time=1"}, port_).body,
                 kSuccessBody);  // the first one is unharmed
    }

    // A stopped listener gives its port back at once, so start, stop, start works on the same port.
    void restartOnSamePort() {
        const quint16 port = port_;
        for (int round = 0; round < 2; ++round) {
            listener_->Stop();
            QVERIFY(!listener_->Active());
            QCOMPARE(listener_->Port(), quint16(0));
            QCOMPARE(Curl({"GET", "/attendance?time=1"}, port).code, CURLE_COULDNT_CONNECT);
            std::string error;
            QVERIFY2(listener_->Start(port, error), error.c_str());
            QVERIFY(listener_->Active());
            QCOMPARE(listener_->Port(), port);
            QCOMPARE(Exchange({"GET", "/attendance?time=" + QByteArray::number(round)}, port).body,
                     kSuccessBody);
        }
        QCOMPARE(window_->lines, (QStringList{"time=0", "time=1"}));
    }

    void startedLine_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("line");
        QTest::newRow("9901") << 9901 << "2024-01-02 03:04:05 http服务已开启，端口9901";
        QTest::newRow("80") << 80 << "2024-01-02 03:04:05 http服务已开启，端口80";
    }
    void startedLine() {
        QFETCH(int, port);
        QFETCH(QString, line);
        QCOMPARE(
            QString::fromStdString(ListenerStartedLine(MakeDateTime(2024, 1, 2, 3, 4, 5), quint16(port))),
            line);
    }

    // showTime: the locale's short date and long time; the zone that some long formats name is left out,
    // since the terminal's times carry none.
    void localeDateTime_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("C") << "C"
                           << "19 Sep 2017 14:20:56";
        QTest::newRow("zh_CN") << "zh_CN"
                               << "2017/9/19 14:20:56";
        QTest::newRow("en_US") << "en_US"
                               << "9/19/17 2:20:56 PM";
        QTest::newRow("de_DE") << "de_DE"
                               << "19.09.17 14:20:56";
        QTest::newRow("ja_JP") << "ja_JP"
                               << "2017/09/19 14時20分56秒";
    }
    void localeDateTime() {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(LocaleDateTimeText(QLocale(locale), UnixMsToDateTime(1505802056324))),
                 text);
    }

    // Without a formatter of its own the listener shows times in the user's regional format.
    void defaultShowTimeIsRegional() {
        const QLocale before;
        QLocale::setDefault(QLocale::c());  // the program's locale, whatever the machine's
        LogWindow window;
        TCallbackListener listener(window.sink, SmallLimits());
        std::string error;
        QVERIFY2(listener.Start(0, error), error.c_str());
        QCOMPARE(Exchange({"GET", "/heartbeat?deviceKey=D&time=1505802056324&ip=I&personCount=1&faceCount=2"},
                          listener.Port())
                     .status,
                 200L);
        QTRY_COMPARE(window.lines, QStringList{"心跳：19 Sep 2017 14:20:56 I D 1 2"});
        QLocale::setDefault(before);
    }
};

QTEST_GUILESS_MAIN(ListenerTest)
#include "test_listener.moc"
