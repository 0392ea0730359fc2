#include "client/HttpClient.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <vector>

namespace vantor {

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t Collect(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// Keeps the status line of the last response header block (a 100 Continue is followed by the real one).
size_t Header(char* data, size_t size, size_t n, void* user) {
    std::string line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        *static_cast<std::string*>(user) = line;
    }
    return size * n;
}

struct SList {
    curl_slist* list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    void Add(const std::string& s) { list = curl_slist_append(list, s.c_str()); }
};

}  // namespace

THttpClient::THttpClient() {
    GlobalInit();
    handle_ = curl_easy_init();
    curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_COOKIEFILE, "");  // in-memory cookie engine
}

THttpClient::~THttpClient() { curl_easy_cleanup(static_cast<CURL*>(handle_)); }

namespace {
long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

// Called often while an exchange runs: enforces "no data for ReadTimeout ms" and honours Abort().
int THttpClient::Progress(void* self, long long, long long dlnow, long long, long long ulnow) {
    auto* c = static_cast<THttpClient*>(self);
    if (c->aborted_) return 1;
    const long long now = NowMs();
    if (dlnow + ulnow != c->seenBytes_) {
        c->seenBytes_ = dlnow + ulnow;
        c->lastMoved_ = now;
    } else if (now - c->lastMoved_ > c->ReadTimeout) {
        c->timedOut_ = true;
        return 1;
    }
    return 0;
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

void THttpClient::Disconnect() { Reopen(); }

bool THttpClient::Request(THttpVerb verb, const std::string& url, const std::string& formBody,
                          std::string& response, std::string& error) {
    CURL* h = static_cast<CURL*>(handle_);
    if (aborted_) {
        error = "Operation aborted";
        return false;
    }
    std::string body, statusLine;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeout));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, Header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &statusLine);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);

    SList headers;
    headers.Add("Accept: " + Accept);
    headers.Add("Expect:");  // the whole body goes at once, as the terminals expect
    if (verb == THttpVerb::Post || verb == THttpVerb::Put)
        headers.Add("Content-Type: application/x-www-form-urlencoded");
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

    lastMoved_ = NowMs();
    seenBytes_ = 0;
    timedOut_ = false;
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    long opened = 0;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &opened);
    connects_ += opened;

    if (rc != CURLE_OK) {
        if (timedOut_)
            error = "Read timed out.";
        else if (aborted_)
            error = "Operation aborted";
        else
            error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        return false;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        error = statusLine.empty() ? "HTTP/1.1 " + std::to_string(status) : statusLine;
        return false;
    }
    response = std::move(body);
    return true;
}

}  // namespace vantor
