#pragma once
// What the upload benchmarks share: a picture of random bytes, a stopwatch, medians, and their stage: a fake
// terminal, a client bound to it and the baseline, a bare libcurl POST of prepared bytes to the same
// terminal.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "client/Vantor.h"

namespace uploadbench {

inline std::string RandomPicture(size_t size) {
    std::mt19937 gen(42);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
    return bytes;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double Millis(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The baseline: one kept-alive libcurl handle posting prepared bytes to `url`, nothing else.
class BarePost {
public:
    explicit BarePost(const std::string& url) {
        curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, Discard);
        headers_ = curl_slist_append(headers_, "Expect:");
        curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    }
    ~BarePost() {
        curl_easy_cleanup(h_);
        curl_slist_free_all(headers_);
    }
    BarePost(const BarePost&) = delete;
    BarePost& operator=(const BarePost&) = delete;

    bool Send(const std::string& body) {
        curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        return curl_easy_perform(h_) == CURLE_OK;
    }

private:
    static size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

    CURL* h_ = curl_easy_init();
    curl_slist* headers_ = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
};

// A fake terminal at `address` that answers every request with `reply`, a client bound to it, and the bare
// POST to its `path`.
struct Stage {
    Stage(const std::string& address, const std::string& path, const std::string& reply)
        : terminal(address, 8090), bare("http://" + address + ":8090/" + path) {
        terminal.setDefault(testsupport::JsonReply(reply));
        client.Offline_initialize(address, "123456");
    }
    testsupport::FakeServer terminal;
    TVantor client;
    BarePost bare;
};

}  // namespace uploadbench
