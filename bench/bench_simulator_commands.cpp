// Commands per second served by one simulated terminal (getDeviceKey: password check, reply JSON, log off)
// against a bare asynchronous Beast server on the same pool size that answers every request with the same
// empty 200. Keep-alive clients on loopback; alternating rounds; the figure is the ratio of the medians.
//
//   bench_simulator_commands [seconds per round = 3] [client threads = 4] [rounds = 3]
#include <utility>  // before Asio, whose coroutine header needs std::exchange

#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "simulator/Simulator.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Both servers are reached on port 8090, so each needs a loopback address of its own.
const std::string kSimAddress = "127.0.50.100";
const std::string kBareAddress = "127.0.50.101";
// Given to the simulator as its thread count and used for the bare server's pool, so the ratio
// compares work per request and not pool size.
constexpr unsigned kPoolThreads = 2;

// The baseline: Beast's asynchronous server shape, nothing behind it.
class BareSession : public std::enable_shared_from_this<BareSession> {
public:
    explicit BareSession(tcp::socket s) : stream_(std::move(s)) {}
    // Each pending operation holds a shared_ptr to the session. When a read or write fails, or the
    // client asked not to keep alive, no new operation starts, the last reference goes and the
    // socket closes.
    void Read() {
        // Beast needs a message without earlier contents to read into. buffer_ is kept, since it
        // may already hold bytes of the next request.
        req_ = {};
        http::async_read(
            stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) return;
                // async_write only refers to the response, so the handler's copy of the pointer
                // keeps it alive until the write is done.
                auto res = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
                res->keep_alive(self->req_.keep_alive());
                // Sets the zero Content-Length by which a keep-alive client knows the reply has
                // ended.
                res->prepare_payload();
                http::async_write(self->stream_, *res, [self, res](beast::error_code e, std::size_t) {
                    if (!e && res->keep_alive()) self->Read();
                });
            });
    }

private:
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> req_;
};

class BareServer {
public:
    BareServer() : acceptor_(ioc_, {asio::ip::make_address(kBareAddress), 8090}) {
        // The first accept is queued before the threads start; run() returns at once on a context
        // without work.
        Accept();
        for (unsigned i = 0; i < kPoolThreads; ++i) threads_.emplace_back([this] { ioc_.run(); });
    }
    ~BareServer() {
        // An accept is always pending, so without stop() run() would not return and the joins
        // would hang.
        ioc_.stop();
        for (auto& t : threads_) t.join();
    }

private:
    void Accept() {
        // A strand per connection keeps one session's handlers from running at once on the two
        // pool threads.
        acceptor_.async_accept(asio::make_strand(ioc_), [this](beast::error_code ec, tcp::socket s) {
            if (!ec) std::make_shared<BareSession>(std::move(s))->Read();
            Accept();
        });
    }
    // Declared before the acceptor, which is built on it and must be destroyed first.
    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    std::vector<std::thread> threads_;
};

// Requests per second from `clients` keep-alive connections for `seconds`.
double Measure(const std::string& address, int clients, double seconds) {
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            asio::io_context ioc;
            beast::tcp_stream stream(ioc);
            stream.connect({asio::ip::make_address(address), 8090});
            beast::flat_buffer buffer;
            http::request<http::empty_body> req{http::verb::get, "/getDeviceKey?pass=12345678", 11};
            req.set(http::field::host, address);
            // The flag is read only between requests, so a request under way when time is up is
            // still finished and counted.
            while (!stop) {
                http::write(stream, req);
                http::response<http::string_body> res;
                http::read(stream, buffer, res);
                // Any other status ends the benchmark, so a rate never includes refused commands.
                if (res.result_int() != 200) std::abort();
                ++done;
            }
        });
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    // Divides by the time up to the last join, not the nominal seconds: 30000 replies in 3.01 s
    // give 9967/s.
    return done / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Needs at least one value. With an even count it takes the upper middle one: index 2 of 4.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 4;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    // Must be set before the application object, which picks its platform plugin when built;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    vantor::sim::TSimOptions o;
    o.address = kSimAddress;
    o.heartbeatEverySeconds = 0;
    o.threads = kPoolThreads;
    vantor::sim::TSimulator sim(o);
    std::string error;
    if (!sim.Start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    BareServer bare;

    std::vector<double> simRates, bareRates;
    for (int r = 0; r < rounds; ++r) {
        // Both servers stay up throughout but are loaded in turn, so a slow spell of the machine
        // tends to touch both figures.
        bareRates.push_back(Measure(kBareAddress, clients, seconds));
        simRates.push_back(Measure(kSimAddress, clients, seconds));
        std::printf("round %d: bare %.0f/s, simulated terminal %.0f/s\n", r + 1, bareRates.back(),
                    simRates.back());
    }
    const double ratio = Median(simRates) / Median(bareRates);
    std::printf("commands/s: simulated terminal %.0f, bare Beast server %.0f, ratio %.2f (goal >= 0.5)\n",
                Median(simRates), Median(bareRates), ratio);
    sim.Stop();
    // Exit code 2 means the goal was missed, 1 that the simulator did not start. For example,
    // 45000/s against 60000/s is 0.75 and passes.
    return ratio >= 0.5 ? 0 : 2;
}
