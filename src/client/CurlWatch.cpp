/*
 * Decides during a libcurl transfer whether it may go on, and afterwards says why it was stopped.
 * Watch resets the counters and installs the progress callback, Moved adds reply lines while the
 * transfer runs, and Stopped is asked once it has ended.
 */
#include "client/CurlWatch.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

namespace vantor {

namespace {

// The steady clock keeps a change of the system time from causing or delaying a time-out.
long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void CurlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TWatchCall {
    static int TimedOut(TTransferWatch& w) {
        w.timedOut_ = true;
        return 1;  // fails the transfer
    }

    // A non-zero return makes libcurl fail the transfer. Silence is measured from the last
    // movement, low speed over consecutive stretches.
    static int Progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
        auto* w = static_cast<TTransferWatch*>(self);
        if (w->aborted_) return 1;
        const long long now = NowMs();
        const long long moved = dlnow + ulnow + w->lineBytes_;
        if (moved != w->seenBytes_) {
            w->seenBytes_ = moved;
            w->lastMoved_ = now;
        } else if (now - w->lastMoved_ > w->readTimeoutMs_) {
            return TimedOut(*w);
        }
        if (now - w->stretchStart_ >= w->readTimeoutMs_) {
            // Multiplied out to avoid rounding: with a time-out of 10000 ms the bound is 40000, so
            // 39 bytes end the transfer and 40 start a new stretch.
            if ((moved - w->stretchBytes_) * 1000 < kLowSpeedBytesPerSecond * w->readTimeoutMs_)
                return TimedOut(*w);
            w->stretchStart_ = now;
            w->stretchBytes_ = moved;
        }
        return 0;
    }
};

// Needed before each transfer, since old counts would distort the new one. libcurl keeps the
// pointer to this object, which must outlive the transfer.
void TTransferWatch::Watch(void* curl, int readTimeoutMs) {
    readTimeoutMs_ = readTimeoutMs;
    lastMoved_ = stretchStart_ = NowMs();
    seenBytes_ = lineBytes_ = stretchBytes_ = 0;
    timedOut_ = false;
    CURL* h = static_cast<CURL*>(curl);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, TWatchCall::Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
}

void TTransferWatch::Moved(std::size_t bytes) {
    lastMoved_ = NowMs();
    lineBytes_ += static_cast<long long>(bytes);
}

// A time-out is reported ahead of an abort when both apply.
std::optional<std::string> TTransferWatch::Stopped() const {
    if (timedOut_) return "Read timed out.";
    if (aborted_) return "Operation aborted";
    return std::nullopt;
}

std::string_view ReplyLine(const char* data, std::size_t bytes) {
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

std::string TooLargeReplyText(long long maxBytes) {
    // The shift divides by 1048576 and rounds down, so 67108864 reads as 64 MB.
    return "Reply refused: larger than " + std::to_string(maxBytes >> 20) + " MB.";
}

}  // namespace vantor
