// How long a terminal's real callback waits when the listener's connection slots are all held by peers that
// connected and send nothing. Each round starts a listener (lines printed nowhere), times heartbeats on an
// idle listener (the baseline), then opens as many idle connections as the cap allows plus some more and
// times one heartbeat behind them. The figure is the ratio of the medians; idle connections are cut by the
// header time-out (10 s) at the latest, so that is the worst a heartbeat can wait.
//
//   bench_listener_idle [cap = 4096] [idle beyond the cap = 64] [rounds = 3]
#include <utility>  // before Asio, whose coroutine header needs std::exchange

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "listener/CallbackListener.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

const char* kAddress = "127.0.0.1";

// One heartbeat on a connection of its own: milliseconds from connecting to the listener's close, or -1
// when the reply was no 200.
double Heartbeat(unsigned short port) {
    asio::io_context ioc;
    tcp::socket sock(ioc);
    const auto began = Clock::now();
    boost::system::error_code ec;
    sock.connect({asio::ip::make_address(kAddress), port}, ec);
    const std::string request =
        "GET /heartbeat?deviceKey=B&time=1505802056324&ip=127.0.0.1&personCount=1&faceCount=1 HTTP/1.1\r\n"
        "Host: 127.0.0.1\r\n\r\n";
    if (!ec) asio::write(sock, asio::buffer(request), ec);
    std::string reply;
    if (!ec) asio::read(sock, asio::dynamic_buffer(reply), ec);  // to the close
    if (reply.rfind("HTTP/1.1 200 ", 0) != 0) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned cap = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 4096;
    const unsigned beyond = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 64;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

    // The idle peers and the listener's side of them, in this one process.
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }

    std::vector<double> baseline, behindIdle;
    bool ok = true;
    for (int r = 0; r < rounds; ++r) {
        vantor::TListenerLimits limits;
        limits.maxConnections = cap;
        vantor::TCallbackListener listener(vantor::TPrintSink::Direct([](const vantor::TCallbackEntry&) {}),
                                           limits);
        std::string error;
        if (!listener.Start(kAddress, 0, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const unsigned short port = listener.Port();

        std::vector<double> idle;
        for (int i = 0; i < 21; ++i) idle.push_back(Heartbeat(port));
        const double base = Median(idle);

        asio::io_context ioc;
        std::vector<tcp::socket> held;
        held.reserve(cap + beyond);
        for (unsigned i = 0; i < cap + beyond; ++i) {
            held.emplace_back(ioc);
            boost::system::error_code ec;
            held.back().connect({asio::ip::make_address(kAddress), port}, ec);
            if (ec) {
                std::fprintf(stderr, "idle connection %u: %s\n", i, ec.message().c_str());
                return 1;
            }
        }
        // Time for the listener to take up what it will; a benchmark may wait on the clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double waited = Heartbeat(port);

        unsigned cut = 0;
        for (auto& s : held) {
            s.non_blocking(true);
            char c;
            boost::system::error_code ec;
            s.read_some(asio::buffer(&c, 1), ec);
            if (ec == asio::error::eof || ec == asio::error::connection_reset) ++cut;
        }
        held.clear();
        listener.Stop();

        ok = ok && base >= 0 && waited >= 0;
        baseline.push_back(base);
        behindIdle.push_back(waited);
        std::printf(
            "round %d: heartbeat %.2f ms on an idle listener, %.2f ms behind %u idle connections (cap %u); "
            "%u idle connections cut\n",
            r + 1, base, waited, cap + beyond, cap, cut);
        std::fflush(stdout);
    }
    const double ratio = Median(behindIdle) / Median(baseline);
    std::printf(
        "heartbeat latency, median of %d rounds: %.2f ms behind %u idle connections, %.2f ms without; "
        "ratio %.1f\n",
        rounds, Median(behindIdle), cap + beyond, Median(baseline), ratio);
    return ok ? 0 : 2;
}
