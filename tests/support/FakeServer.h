#pragma once
// A scripted HTTP/1.1 server on a loopback address for tests and benchmarks: thread per connection,
// records every request and answers from a queue of scripted replies (or a handler).
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::string version;  // "1.1" or "1.0"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int connection = 0;  // 1 for the first accepted connection, 2 for the next, ...
    std::string header(const std::string& name) const;  // case-insensitive, empty when absent
    bool hasHeader(const std::string& name) const;
};

struct ScriptedReply {
    int status = 200;
    std::string reason;  // empty: the standard reason phrase
    std::string body;
    std::string contentType = "application/json;charset=UTF-8";
    bool keepAlive = true;
    int delayMs = 0;                // wait before answering
    bool dropWithoutReply = false;  // close the connection instead of answering
    std::vector<std::pair<std::string, std::string>> headers;
};

ScriptedReply JsonReply(const std::string& body);

class FakeServer {
public:
    // Binds `address`:`port` (port 0: any free port) and starts accepting; throws when it cannot bind.
    FakeServer(const std::string& address, unsigned short port);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    unsigned short port() const { return port_; }
    std::string address() const { return address_; }
    std::string url() const;  // "http://address:port/"

    void push(ScriptedReply reply);        // answers the next request that finds the queue non-empty
    void setDefault(ScriptedReply reply);  // answers when the queue is empty
    void setHandler(std::function<ScriptedReply(const RecordedRequest&)> handler);  // wins over both

    std::vector<RecordedRequest> requests() const;
    RecordedRequest last() const;
    size_t requestCount() const;
    bool waitForRequests(size_t count, int timeoutMs = 5000) const;
    int connectionsAccepted() const;
    void clear();  // forgets recorded requests and the queue
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string address_;
    unsigned short port_ = 0;
};

// Loopback address 127.0.0.N, so that fixed ports of several tests never collide.
std::string Loopback(int n);

// Posts a form with libcurl (a peer this project did not write) and returns the reply's status, 0 when the
// exchange failed. With `from`, from that local address, as a terminal there would post it.
long PostForm(const std::string& url, const std::string& body, const std::string& from = {});

}  // namespace testsupport
