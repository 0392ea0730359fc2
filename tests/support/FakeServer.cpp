/*
 * Answers HTTP requests over blocking sockets and keeps a copy of each, so that a test can script
 * replies and check what was sent. One thread accepts connections and starts a session thread for
 * each; a session reads a request, gets its reply from next(), records the request and then
 * answers. The mutex in Impl guards the records, the reply sources and the connection bookkeeping,
 * and its condition variable wakes waiting tests and delayed replies. stop() ends the accepting
 * thread first, then the sessions.
 */
#include "FakeServer.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <deque>
#include <set>
#include <stdexcept>

namespace testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

static bool IEquals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string RecordedRequest::header(const std::string& name) const {
    // The first match wins when a header is repeated. An empty result can also mean a header sent
    // without a value, which hasHeader tells apart.
    for (const auto& [n, v] : headers)
        if (IEquals(n, name)) return v;
    return {};
}

bool RecordedRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return IEquals(h.first, name); });
}

ScriptedReply JsonReply(const std::string& body) {
    ScriptedReply r;
    r.body = body;
    return r;
}

std::string Loopback(int n) {
    return "127.0.0." + std::to_string(n);
}

long PostForm(const std::string& url, const std::string& body, const std::string& from) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (!from.empty()) curl_easy_setopt(h, CURLOPT_INTERFACE, ("host!" + from).c_str());
    // libcurl keeps this pointer instead of copying the text, so body has to outlive the transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
    // Swallows the reply's body, which libcurl would otherwise print to stdout. Returning less
    // than s * n would abort the transfer.
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    long status = 0;
    if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    return status;
}

struct FakeServer::Impl {
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::thread acceptThread;
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::vector<RecordedRequest> recorded;
    std::deque<ScriptedReply> queue;
    ScriptedReply fallback = JsonReply(R"({"success":true,"result":1,"msg":"ok","data":""})");
    std::function<ScriptedReply(const RecordedRequest&)> handler;
    std::vector<std::thread> sessions;
    std::set<int> openFds;
    std::atomic<bool> stopping{false};
    int accepted = 0;

    // A handler beats the queue, and the queue beats the fallback. The connections share one
    // queue, so whichever session asks first takes the front reply.
    ScriptedReply next(const RecordedRequest& req) {
        std::function<ScriptedReply(const RecordedRequest&)> h;
        {
            std::lock_guard lk(mu);
            if (!handler && !queue.empty()) {
                ScriptedReply r = std::move(queue.front());
                queue.pop_front();
                return r;
            }
            if (!handler) return fallback;
            // Copied so that the call below runs without the lock: a handler may call push() or
            // requests() without deadlock, but several sessions can be inside it at once.
            h = handler;
        }
        return h(req);
    }

    void session(tcp::socket sock, int id) {
        // Outlives each pass of the loop because a read can take in the start of the next request,
        // which the next pass must find here.
        beast::flat_buffer buf;
        beast::error_code ec;
        for (;;) {
            http::request_parser<http::string_body> parser;
            // Both limits are raised above Beast's defaults, which would reject a request body
            // over 1 MB.
            parser.body_limit(256u * 1024 * 1024);
            parser.header_limit(64 * 1024);
            http::read(sock, buf, parser, ec);
            if (ec) break;
            auto& req = parser.get();
            RecordedRequest rec;
            rec.method = std::string(req.method_string());
            rec.target = std::string(req.target());
            rec.version = req.version() == 10 ? "1.0" : "1.1";
            for (const auto& f : req)
                rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
            rec.body = req.body();
            rec.connection = id;
            ScriptedReply reply = next(rec);
            {
                std::lock_guard lk(mu);
                // Recorded before anything is sent, so a client that has its reply can count on
                // the request being listed; delayed and dropped requests are listed too. The
                // handler has already run by now and did not see it in requests().
                recorded.push_back(rec);
            }
            cv.notify_all();
            if (reply.delayMs > 0) {
                std::unique_lock lk(mu);
                // Waits on cv instead of sleeping so that stop() can cut the delay short.
                // Notifications for other requests only recheck the predicate.
                cv.wait_for(lk, std::chrono::milliseconds(reply.delayMs), [&] { return stopping.load(); });
                if (stopping) break;
            }
            if (reply.dropWithoutReply) break;
            http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
            if (!reply.reason.empty()) res.reason(reply.reason);
            if (!reply.contentType.empty()) res.set(http::field::content_type, reply.contentType);
            // set() replaces a field of the same name, so a Content-Type given here overrides
            // contentType, and the last of a repeated name stays.
            for (const auto& [n, v] : reply.headers) res.set(n, v);
            res.body() = reply.body;
            res.keep_alive(reply.keepAlive && req.keep_alive());
            res.prepare_payload();
            http::write(sock, res, ec);
            if (ec || !res.keep_alive()) break;
        }
        {
            std::lock_guard lk(mu);
            // Removed before close(), because the system may then give the same number to another
            // socket, which stop() would shut down by mistake.
            openFds.erase(sock.native_handle());
        }
        sock.shutdown(tcp::socket::shutdown_both, ec);
        sock.close(ec);
    }

    void acceptLoop() {
        for (;;) {
            beast::error_code ec;
            tcp::socket sock{ioc};
            acceptor.accept(sock, ec);
            // Tested before ec, since stop() makes accept() fail and retrying on that error would
            // never end.
            if (stopping) break;
            if (ec) continue;
            std::lock_guard lk(mu);
            const int id = ++accepted;
            openFds.insert(sock.native_handle());
            sessions.emplace_back([this, s = std::move(sock), id]() mutable { session(std::move(s), id); });
        }
    }
};

FakeServer::FakeServer(const std::string& address, unsigned short port)
    : impl_(std::make_unique<Impl>()), address_(address) {
    const tcp::endpoint ep{asio::ip::make_address(address), port};
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    beast::error_code ec;
    impl_->acceptor.bind(ep, ec);
    if (ec)
        throw std::runtime_error("FakeServer cannot bind " + address + ":" + std::to_string(port) + ": " +
                                 ec.message());
    impl_->acceptor.listen(asio::socket_base::max_listen_connections);
    // Asks the socket, because port 0 has by now become the port the system chose.
    port_ = impl_->acceptor.local_endpoint().port();
    // Started last, so that a failed bind throws while there is no thread to join.
    impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

FakeServer::~FakeServer() {
    stop();
}

void FakeServer::stop() {
    if (impl_->stopping.exchange(true)) return;
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    // Once this thread is joined, sessions cannot grow, so the loop below walks it without mu,
    // which the sessions need in order to finish.
    if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
    {
        // Taken after stopping is set, so a delayed reply either sees the flag or is already
        // waiting when the notification comes.
        std::lock_guard lk(impl_->mu);
        for (int fd : impl_->openFds) ::shutdown(fd, SHUT_RDWR);
    }
    impl_->cv.notify_all();
    for (auto& t : impl_->sessions)
        if (t.joinable()) t.join();
    beast::error_code ec;
    impl_->acceptor.close(ec);
}

std::string FakeServer::url() const {
    return "http://" + address_ + ":" + std::to_string(port_) + "/";
}

void FakeServer::push(ScriptedReply reply) {
    std::lock_guard lk(impl_->mu);
    impl_->queue.push_back(std::move(reply));
}

void FakeServer::setDefault(ScriptedReply reply) {
    std::lock_guard lk(impl_->mu);
    impl_->fallback = std::move(reply);
}

void FakeServer::setHandler(std::function<ScriptedReply(const RecordedRequest&)> handler) {
    std::lock_guard lk(impl_->mu);
    impl_->handler = std::move(handler);
}

std::vector<RecordedRequest> FakeServer::requests() const {
    std::lock_guard lk(impl_->mu);
    return impl_->recorded;
}

RecordedRequest FakeServer::last() const {
    std::lock_guard lk(impl_->mu);
    return impl_->recorded.empty() ? RecordedRequest{} : impl_->recorded.back();
}

size_t FakeServer::requestCount() const {
    std::lock_guard lk(impl_->mu);
    return impl_->recorded.size();
}

bool FakeServer::waitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock lk(impl_->mu);
    // Counts everything recorded since the last clear(), not just what arrives during the wait.
    return impl_->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                              [&] { return impl_->recorded.size() >= count; });
}

int FakeServer::connectionsAccepted() const {
    std::lock_guard lk(impl_->mu);
    return impl_->accepted;
}

void FakeServer::clear() {
    std::lock_guard lk(impl_->mu);
    // The handler, the default reply and the connection count stay: after three connections the
    // next is still number 4.
    impl_->recorded.clear();
    impl_->queue.clear();
}

}  // namespace testsupport
