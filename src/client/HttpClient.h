#pragma once
// The HTTP client a TVantor owns: one libcurl handle, kept-alive connection, in-memory cookies.
#include <atomic>
#include <string>

namespace vantor {

enum class THttpVerb { Get, Post, Put, Delete };

class THttpClient {
public:
    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    int ConnectTimeout = 5000;  // ms to establish the connection
    int ReadTimeout = 30000;  // ms without any data (status line, headers or body) before the exchange fails
    // A reply body beyond this is refused and the connection closed: a peer that streams without end must
    // not take the process's memory. The largest listing a terminal sends is a few MB. (libcurl bounds
    // the header block itself, at 300 KB.)
    long long MaxReplyBytes = 64LL << 20;
    std::string Accept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
    std::string UserAgent = "Mozilla/3.0 (compatible; Indy Library)";

    // One exchange. POST and PUT send `formBody` as application/x-www-form-urlencoded. On a 2xx reply the
    // body lands in `response` and the result is true. Otherwise `error` holds a readable text: the status
    // line for an HTTP error status, the transport's message for anything else; the body is not delivered.
    // A request goes out at most once: when a kept-alive connection breaks after the request left, the
    // exchange fails instead of being sent again on a new connection. A URL without an http(s) host fails
    // before anything is sent.
    bool Request(THttpVerb verb, const std::string& url, const std::string& formBody, std::string& response,
                 std::string& error);

    // Closes the kept-alive connection; cookies stay for the client's life.
    void Disconnect();

    // Makes the exchange in flight (and any later one) fail at once; for shutting down.
    void Abort() { aborted_ = true; }

    // Connections opened so far; lets callers observe reuse.
    long ConnectsMade() const { return connects_; }

private:
    void* handle_ = nullptr;  // CURL*
    std::atomic<bool> aborted_{false};
    long connects_ = 0;
    // Bookkeeping of the exchange in flight.
    long long lastMoved_ = 0;  // ms on the steady clock when bytes last moved
    long long seenBytes_ = 0;  // body bytes moved so far, both ways
    long long bodyBytes_ = 0;  // reply body bytes received
    long long sentBytes_ = 0;  // request bytes handed to the socket
    bool timedOut_ = false;
    bool tooLarge_ = false;
    bool resendRefused_ = false;
    std::string* body_ = nullptr;
    std::string statusLine_;
    void Reopen();
    friend struct THttpCallbacks;  // libcurl's callbacks, in HttpClient.cpp
};

// The FTP client a TVantor owns; each download sets what it needs.
class TFtpClient {
public:
    int Port = 8010;
    int ConnectTimeout = 5000;
    int ReadTimeout = 30000;
    bool Passive = false;  // the console offers the data port (active mode)
    void Abort() { aborted_ = true; }
    bool Aborted() const { return aborted_; }

private:
    std::atomic<bool> aborted_{false};
};

}  // namespace vantor
