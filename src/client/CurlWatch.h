#pragma once
// What the client's HTTP and FTP transfers share on top of libcurl: its one-time global set-up, the watch
// that stops a transfer when asked to abort or when too little has moved for the read time-out, and the
// reply lines a server sends.
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantor {

// libcurl's global set-up, done once per process; call before making a handle.
void CurlGlobalInit();

// A transfer that moves fewer bytes a second than this over a whole read time-out is ended like a silent
// one: a peer that trickles must not hold a command, or a batch job's slot, without end.
inline constexpr long long kLowSpeedBytesPerSecond = 4;

// Watches the transfers of one libcurl handle through its progress call (made at least once a second).
class TTransferWatch {
public:
    explicit TTransferWatch(const std::atomic<bool>& aborted) : aborted_(aborted) {}
    TTransferWatch(const TTransferWatch&) = delete;
    TTransferWatch& operator=(const TTransferWatch&) = delete;

    // Puts the watch on `curl` (a CURL*) for its next transfer: it fails once the abort flag is set, once
    // neither a byte of data nor a reply line (Moved) has come or gone for `readTimeoutMs`, or once a stretch
    // of `readTimeoutMs` has moved fewer bytes than kLowSpeedBytesPerSecond asks for.
    void Watch(void* curl, int readTimeoutMs);
    // A reply line of `bytes` came: the peer is still talking.
    void Moved(std::size_t bytes);
    // Why the watch stopped the last transfer ("Read timed out.", "Operation aborted"), or nothing.
    std::optional<std::string> Stopped() const;

private:
    friend struct TWatchCall;  // libcurl's progress call, in CurlWatch.cpp
    const std::atomic<bool>& aborted_;
    int readTimeoutMs_ = 0;
    long long lastMoved_ = 0;     // ms on the steady clock when something last moved
    long long seenBytes_ = 0;     // data and reply line bytes moved so far, both ways
    long long lineBytes_ = 0;     // reply line bytes so far
    long long stretchStart_ = 0;  // ms when the stretch measured for the low speed began
    long long stretchBytes_ = 0;  // seenBytes_ then
    bool timedOut_ = false;
};

// One reply line as libcurl hands it over, without its line end.
std::string_view ReplyLine(const char* data, std::size_t bytes);

// Why a reply (an HTTP body, an FTP picture) beyond `maxBytes` was refused.
std::string TooLargeReplyText(long long maxBytes);

}  // namespace vantor
