#include "client/HttpClient.h"

#include "client/CurlWatch.h"
#include "core/Text.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <QDateTime>

#include <algorithm>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace vantor {

namespace {

struct SList {
    curl_slist* list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    void Add(const std::string& s) { list = curl_slist_append(list, s.c_str()); }
};

bool HasHttpHost(const std::string& url) {
    for (const char* scheme : {"http://", "https://"}) {
        const std::string_view s(scheme);
        if (url.size() > s.size() && url.compare(0, s.size(), s) == 0 && url[s.size()] != '/') return true;
    }
    return false;
}

// The path of the URL and its host:port (the scheme's port when it names none), for an event. The URL
// has an http(s) host: Exchange refuses any other before this is asked.
std::pair<QString, QString> PathAndTarget(std::string_view url) {
    const auto parts = SplitUrl(url);
    if (!parts) return {};
    std::string_view path = parts->rest;
    path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
    const std::string_view port = !parts->port.empty()        ? parts->port
                                  : parts->scheme.size() == 5 ? "443"
                                                              : "80";
    return {path.empty() ? QStringLiteral("/")
                         : QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())),
            QString::fromStdString(HostPort(parts->host, port))};
}

const char* VerbName(THttpVerb verb) {
    switch (verb) {
        case THttpVerb::Get:
            return "GET";
        case THttpVerb::Post:
            return "POST";
        case THttpVerb::Put:
            return "PUT";
        case THttpVerb::Delete:
            return "DELETE";
    }
    return "GET";
}

}  // namespace

struct THttpCallbacks {
    static size_t Collect(char* data, size_t size, size_t n, void* self) {
        auto* c = static_cast<THttpClient*>(self);
        const size_t bytes = size * n;
        c->bodyBytes_ += static_cast<long long>(bytes);
        if (c->bodyBytes_ > c->MaxReplyBytes) {
            c->tooLarge_ = true;
            return 0;  // stops the transfer
        }
        if (c->body_->empty()) {
            // A body that grew step by step would hold its old and its new buffer at once.
            curl_off_t length = -1;
            curl_easy_getinfo(static_cast<CURL*>(c->handle_), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (length > 0 && length <= c->MaxReplyBytes) c->body_->reserve(static_cast<size_t>(length));
        }
        c->body_->append(data, bytes);
        return bytes;
    }

    // Keeps the status line of the last response header block (a 100 Continue is followed by the real
    // one). Header lines count as data for the read time-out.
    static size_t Header(char* data, size_t size, size_t n, void* self) {
        auto* c = static_cast<THttpClient*>(self);
        const size_t bytes = size * n;
        c->watch_.Moved(bytes);
        const std::string_view line = ReplyLine(data, bytes);
        if (line.rfind("HTTP/", 0) == 0) {
            c->statusLine_.assign(line);
            c->inHeader_ = true;
        } else if (line.empty()) {
            c->inHeader_ = false;
        }
        return bytes;
    }

    // Counts what left for the socket: once any request byte went out, this exchange never opens another
    // connection (libcurl would otherwise resend on a fresh one when a kept-alive connection breaks).
    // When observed, also keeps the bytes themselves.
    static int Debug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
        auto* c = static_cast<THttpClient*>(self);
        if (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) {
            c->sentBytes_ += static_cast<long long>(size);
            if (TExchangeRecord* r = c->record_) r->request.Add(data, size);
        } else if (type == CURLINFO_HEADER_IN || type == CURLINFO_DATA_IN) {
            if (TExchangeRecord* r = c->record_) r->reply.Add(data, size);
        }
        return 0;
    }

    static curl_socket_t OpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
        auto* c = static_cast<THttpClient*>(self);
        if (c->sentBytes_ > 0) {
            c->resendRefused_ = true;
            return CURL_SOCKET_BAD;
        }
        return socket(address->family, address->socktype, address->protocol);
    }
};

THttpClient::THttpClient() {
    CurlGlobalInit();
    handle_ = curl_easy_init();
    curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_COOKIEFILE, "");  // in-memory cookie engine
}

THttpClient::~THttpClient() {
    curl_easy_cleanup(static_cast<CURL*>(handle_));
}

void THttpClient::Reopen() {
    // A fresh handle closes the old connection; the cookies move over.
    CURL* old = static_cast<CURL*>(handle_);
    curl_slist* cookies = nullptr;
    curl_easy_getinfo(old, CURLINFO_COOKIELIST, &cookies);
    curl_easy_cleanup(old);
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    for (curl_slist* c = cookies; c; c = c->next) curl_easy_setopt(h, CURLOPT_COOKIELIST, c->data);
    curl_slist_free_all(cookies);
    handle_ = h;
}

void THttpClient::Disconnect() {
    Reopen();
}

bool THttpClient::Request(THttpVerb verb, const std::string& url, const std::string& formBody,
                          std::string& response, std::string& error, TExchangeRecord* record) {
    if (!record) return Exchange(verb, url, formBody, response, error);

    std::tie(record->path, record->target) = PathAndTarget(url);
    if (record->onStart) record->onStart(*record);
    record_ = record;
    struct Detach {
        TExchangeRecord*& r;
        ~Detach() { r = nullptr; }
    } detach{record_};
    const bool ok = Exchange(verb, url, formBody, response, error);
    // A request that never left (no connection) still shows what was to be sent.
    if (record->started && record->request.total == 0) {
        const std::string wire = WireRequest(verb, url, formBody);
        record->request.Add(wire.data(), wire.size());
    }
    return ok;
}

std::string THttpClient::WireRequest(THttpVerb verb, const std::string& url,
                                     const std::string& formBody) const {
    // As libcurl writes it: the headers in its order, the port in Host only when the URL names one.
    const bool form = verb == THttpVerb::Post || verb == THttpVerb::Put;
    const auto parts = SplitUrl(url);
    const std::string_view rest = parts && !parts->rest.empty() ? parts->rest : "/";
    std::string text = std::string(VerbName(verb)) + " " + std::string(rest) + " HTTP/1.1\r\n";
    if (parts) {
        std::string host = HostPort(parts->host, parts->port);
        if (parts->port.empty()) host.pop_back();  // the ':' before no port
        text += "Host: " + host + "\r\n";
    }
    text += "User-Agent: " + UserAgent + "\r\nAccept: " + Accept + "\r\n";
    if (form)
        text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(formBody.size()) + "\r\n";
    text += "\r\n";
    if (form) text += formBody;
    return text;
}

bool THttpClient::Exchange(THttpVerb verb, const std::string& url, const std::string& formBody,
                           std::string& response, std::string& error) {
    if (aborted_) {
        error = "Operation aborted";
        return false;
    }
    // libcurl would take a bare path for a host name ("person/create" goes to host "person").
    if (!HasHttpHost(url)) {
        error = "No terminal address: the URL \"" + url + "\" names no host";
        return false;
    }
    const bool form = verb == THttpVerb::Post || verb == THttpVerb::Put;
    if (OnDryRun) {
        OnDryRun(WireRequest(verb, url, formBody));
        error = kDryRunText;
        return false;
    }
    CURL* h = static_cast<CURL*>(handle_);
    std::string body;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeout));
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MaxReplyBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, THttpCallbacks::Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, THttpCallbacks::Header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    watch_.Watch(h, ReadTimeout);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);  // feeds Debug; nothing is printed
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, THttpCallbacks::Debug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, THttpCallbacks::OpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);

    SList headers;
    headers.Add("Accept: " + Accept);
    headers.Add("Expect:");  // the whole body goes at once, as the terminals expect
    if (form) headers.Add("Content-Type: application/x-www-form-urlencoded");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_USERAGENT, UserAgent.c_str());

    switch (verb) {
        case THttpVerb::Get:
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
            break;
        case THttpVerb::Delete:
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
        case THttpVerb::Post:
        case THttpVerb::Put:
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, formBody.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(formBody.size()));
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb == THttpVerb::Put ? "PUT" : nullptr);
            break;
    }

    bodyBytes_ = sentBytes_ = 0;
    tooLarge_ = resendRefused_ = false;
    inHeader_ = true;
    body_ = &body;
    statusLine_.clear();
    if (record_) record_->started = true;
    const CURLcode rc = curl_easy_perform(h);
    body_ = nullptr;
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

    if (rc != CURLE_OK) {
        if (const auto stopped = watch_.Stopped())
            error = *stopped;
        else if (resendRefused_)
            error = "Connection closed by the terminal after the request was sent; it was not sent again.";
        else if (tooLarge_ || rc == CURLE_FILESIZE_EXCEEDED)
            error = TooLargeReplyText(MaxReplyBytes);
        else if (rc == CURLE_OUT_OF_MEMORY && inHeader_)  // how libcurl refuses an overlong header line
            error =
                "Reply refused: header larger than " + std::to_string(CURL_MAX_HTTP_HEADER >> 10) + " KB.";
        else
            error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        return false;
    }
    // libcurl keeps speaking HTTP/1.0 on a connection whose server answered 1.0; a new connection keeps
    // every request at 1.1.
    long version = 0, status = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (version == CURL_HTTP_VERSION_1_0) Reopen();
    if (status < 200 || status > 299) {
        error = statusLine_.empty() ? "HTTP/1.1 " + std::to_string(status) : statusLine_;
        return false;
    }
    response = std::move(body);
    return true;
}

TJsonReply RequestJson(THttpClient& client, THttpVerb verb, const std::string& url, const std::string& body,
                       std::string& response, TExchangeRecord* record) {
    TJsonReply r;
    if (!client.Request(verb, url, body, response, r.error, record)) return r;
    if (response.empty())
        r.end = TJsonReply::TEnd::Empty;
    else
        r.end = ParseRepairedJson(response, r.json, r.error) ? TJsonReply::TEnd::Parsed
                                                             : TJsonReply::TEnd::NotJson;
    return r;
}

}  // namespace vantor
