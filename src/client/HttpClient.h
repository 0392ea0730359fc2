#pragma once
// The HTTP client a TVantor owns: one libcurl handle, kept-alive connection, in-memory cookies.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "client/CurlWatch.h"
#include "core/Activity.h"
#include "core/Fields.h"
#include "core/JsonText.h"
#include "core/Ports.h"

namespace vantor {

enum class THttpVerb { Get, Post, Put, Delete };

// The clients' time-outs unless set otherwise.
inline constexpr int kConnectTimeoutMs = 5000;
inline constexpr int kReadTimeoutMs = 30000;

struct TRequestParts {
    std::string url;
    std::string body;  // a form for POST and PUT, else empty
};

// A request to `url` with the pairs of `leading`, then those of `fields` (ranges of name/value pairs). GET
// and DELETE carry every pair in the query, empty values too, and leave `form` alone; POST and PUT carry
// them as a form built in `form` (cleared first), from which a pair with an empty value drops out.
template <class Leading, class Fields>
TRequestParts AssembleRequest(THttpVerb verb, std::string url, const Leading& leading, const Fields& fields,
                              TFieldList& form) {
    TRequestParts r;
    if (verb == THttpVerb::Get || verb == THttpVerb::Delete) {
        char separator = '?';
        const auto add = [&](const auto& pair) {
            ((url += separator) += pair.first) += '=';
            url += QueryEncode(pair.second);
            separator = '&';
        };
        for (const auto& pair : leading) add(pair);
        for (const auto& pair : fields) add(pair);
    } else {
        form.Clear();
        for (const auto& [name, value] : leading) form.Set(name, value);
        for (const auto& [name, value] : fields) form.Set(name, value);
        r.body = FormBody(form);
    }
    r.url = std::move(url);
    return r;
}

class THttpClient {
public:
    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    int ConnectTimeout = kConnectTimeoutMs;  // ms to establish the connection
    // ms without any data (status line, headers or body), or with less than kLowSpeedBytesPerSecond, before
    // the exchange fails
    int ReadTimeout = kReadTimeoutMs;
    // A reply body beyond this is refused and the connection closed: a peer that streams without end must
    // not take the process's memory. The largest listing a terminal sends is a few MB. (libcurl bounds
    // the header block itself, at 300 KB, and each of its lines at 100 KB.)
    long long MaxReplyBytes = 64LL << 20;
    std::string Accept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
    std::string UserAgent = "Mozilla/3.0 (compatible; Indy Library)";

    // When set, an exchange hands the request it would send (request line, headers, body) to this hook
    // instead of sending it, and fails with kDryRunText. For showing a command without running it.
    std::function<void(const std::string& request)> OnDryRun;

    // One exchange. POST and PUT send `formBody` as application/x-www-form-urlencoded. On a 2xx reply the
    // body lands in `response` and the result is true. Otherwise `error` holds a readable text: the status
    // line for an HTTP error status, the transport's message for anything else; the body is not delivered.
    // A request goes out at most once: when a kept-alive connection breaks after the request left, the
    // exchange fails instead of being sent again on a new connection. A URL without an http(s) host fails
    // before anything is sent.
    //
    // With a `record`, the exchange is also observed: it gets the request bytes as they left (request line,
    // headers, body) and the reply bytes as they came (status line, headers, body, also when the body was
    // refused or the status is an error), each cut after the record's bound and then marked "…(N bytes)"
    // with the full count, the URL's host:port as target and its path. A call refused before anything was
    // sent leaves it unstarted (untimed, no bytes).
    bool Request(THttpVerb verb, const std::string& url, const std::string& formBody, std::string& response,
                 std::string& error, TExchangeRecord* record = nullptr);

    // Closes the kept-alive connection; cookies stay for the client's life.
    void Disconnect();

    // Makes the exchange in flight (and any later one) fail at once; for shutting down.
    void Abort() { aborted_ = true; }

    // The request as it goes on the wire (request line, headers in libcurl's order, body): what a dry run
    // shows and what an exchange that never connected reports.
    std::string WireRequest(THttpVerb verb, const std::string& url, const std::string& formBody) const;

private:
    bool Exchange(THttpVerb verb, const std::string& url, const std::string& formBody, std::string& response,
                  std::string& error);

    void* handle_ = nullptr;  // CURL*
    std::atomic<bool> aborted_{false};
    TTransferWatch watch_{aborted_};
    // Bookkeeping of the exchange in flight.
    long long bodyBytes_ = 0;  // reply body bytes received
    long long sentBytes_ = 0;  // request bytes handed to the socket
    bool tooLarge_ = false;
    bool resendRefused_ = false;
    bool inHeader_ = false;  // a header block (status line and fields) is coming
    std::string* body_ = nullptr;
    std::string statusLine_;
    TExchangeRecord* record_ = nullptr;  // the exchange in flight, while observed
    void Reopen();
    friend struct THttpCallbacks;  // libcurl's callbacks, in HttpClient.cpp
};

// The failure text of an exchange that was only shown (OnDryRun).
inline constexpr const char* kDryRunText = "not sent (dry run)";

// The start of the failure text for a reply that is no JSON; the parser's text follows.
inline constexpr const char* kNotJsonReply = "返回内容不是有效的JSON: ";

// One request whose reply should be JSON text, and how it ended.
struct TJsonReply {
    enum class TEnd {
        Transport,  // no reply: Request failed, `error` says why
        Empty,      // a 2xx reply without a body
        NotJson,    // a body that does not parse; `error` is the parser's text
        Parsed,     // `json` holds the reply
    };
    TEnd end = TEnd::Transport;
    Json json;
    std::string error;

    TJsonReply() = default;
    TJsonReply(TJsonReply&&) = default;
    TJsonReply& operator=(TJsonReply&&) = default;
    ~TJsonReply() { ReleaseJson(json); }  // a large reply must not be held twice on its way out
};
// Sends through `client.Request` (the reply body lands in `response`, `record` observes) and reads the body
// as JSON, bytes that are not UTF-8 repaired first.
TJsonReply RequestJson(THttpClient& client, THttpVerb verb, const std::string& url, const std::string& body,
                       std::string& response, TExchangeRecord* record = nullptr);

// The FTP client a TVantor owns; each download sets what it needs.
class TFtpClient {
public:
    int Port = kTerminalFtpPort;
    int ConnectTimeout = kConnectTimeoutMs;
    int ReadTimeout = kReadTimeoutMs;  // ms without a byte of data or a reply line, or with a mere trickle
    bool Passive = false;              // the console offers the data port (active mode)
    // When set, a download hands the commands it would send to this hook instead of connecting, and fails
    // with kDryRunText.
    std::function<void(const std::string& commands)> OnDryRun;
    // A picture beyond this is refused like an HTTP reply: a server that sends without end must not fill
    // the disk. The terminals' pictures are a few hundred KB.
    long long MaxReplyBytes = 64LL << 20;
    void Abort() { aborted_ = true; }
    const std::atomic<bool>& AbortFlag() const { return aborted_; }

private:
    std::atomic<bool> aborted_{false};
};

}  // namespace vantor
