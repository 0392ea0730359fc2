#pragma once
// Inside the simulator: the shared io_context and bookkeeping (TCore), one terminal's servers (TNode), and
// the registry through which Stop() reaches every open connection and callback in flight.
#include <utility>  // before Asio, whose coroutine header needs std::exchange

#include <atomic>
#include <boost/asio.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>

#include "simulator/Faults.h"
#include "simulator/SimOptions.h"
#include "simulator/Terminal.h"
#include "simulator/Url.h"

namespace vantor::sim {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using TStrand = asio::strand<asio::io_context::executor_type>;

struct TNode;

// Anything Stop() or a restart must close: sessions and callbacks in flight. Close() may be called from any
// thread; it posts to the object's own strand.
class TClosable {
public:
    virtual ~TClosable() = default;
    virtual void Close() = 0;
    TNode* owner = nullptr;  // the terminal it belongs to; nullptr for the push server's sessions
    bool session = true;     // a connection a restart drops (callbacks in flight go on)
};

struct TCounters {
    std::atomic<std::uint64_t> requests{0}, ftpTransfers{0}, offered{0}, delivered{0}, kept{0}, inFlight{0},
        noAddress{0}, heartbeatsOffered{0}, heartbeatsDelivered{0}, pushFrames{0};
};

struct TCore {
    explicit TCore(TSimOptions o) : options(std::move(o)) {}

    const TSimOptions options;
    TCounters counters;

    void Log(const std::string& line) const {
        if (options.log) options.log(line);
    }
    bool Logging() const { return static_cast<bool>(options.log); }

    // False once stopping: the caller closes what it just opened.
    bool Register(const std::shared_ptr<TClosable>& c);
    void Unregister(TClosable* c);
    // Closes every registered object, or only those of one terminal.
    void CloseAll(TNode* owner = nullptr);
    void Keep(TKeptEvent e);
    std::vector<TKeptEvent> Kept() const;
    bool Stopping() const { return stopping.load(); }

    std::atomic<bool> stopping{false};
    // Record frames for the linked consoles, and closing their links (set when the push server runs).
    std::function<void(const std::string& frame)> broadcast;
    std::function<void()> dropLinks;
    // The /sim/... paths.
    std::function<TReply(TNode& node, const TRequest& request)> control;

    mutable std::mutex mu;
    std::unordered_map<TClosable*, std::weak_ptr<TClosable>> open;
    std::deque<TKeptEvent> kept;

    // Last: destroyed first, so handlers it still holds find the members above alive.
    asio::io_context ioc;
};

// One terminal's servers.
struct TNode : std::enable_shared_from_this<TNode> {
    TNode(TCore& c, std::size_t i, const std::string& address)
        : core(c),
          index(i),
          terminal(address, c.options.httpPort, c.options.ftpPort, c.options.password, c.options.limits),
          strand(asio::make_strand(c.ioc)),
          http(strand),
          ftp(strand),
          recognizeTimer(strand),
          heartbeatTimer(strand),
          restartTimer(strand),
          faults(c.options.faultSeed + i) {
        terminal.SetHeartbeatSeconds(c.options.heartbeatEverySeconds.value_or(kDefaultHeartbeatSeconds));
    }

    TCore& core;
    const std::size_t index;
    TTerminal terminal;
    TStrand strand;  // acceptors and timers
    tcp::acceptor http, ftp;
    asio::steady_timer recognizeTimer, heartbeatTimer, restartTimer;
    std::atomic<bool> restarting{false};
    TFaultState faults;

    bool Open(std::string& error);  // binds both ports; false with a readable reason
    void Run(std::size_t count);    // accepts on both ports and starts the timers
    void Shutdown();                // on stop: closes acceptors, cancels timers (posted to the strand)
    void CloseAcceptors();          // on the strand, or before Run
    void BeginRestart();

    // Carries out an event: posts its callback (when an address is set) and sends its record frame.
    void Post(TEvent event);

private:
    std::minstd_rand random_{12345};  // on the strand only
    void AcceptHttp();
    void AcceptFtp();
    // Runs `tick` on `timer` at `at`, then every `seconds` (skipped while restarting), until stop.
    void Every(asio::steady_timer& timer, asio::steady_timer::time_point at, double seconds,
               std::function<void()> tick);
};

// The HTTP interface of one terminal: a session for an accepted connection.
void StartHttpSession(std::shared_ptr<TNode> node, tcp::socket socket);
// The FTP service of one terminal: a session for an accepted control connection.
void StartFtpSession(std::shared_ptr<TNode> node, tcp::socket socket);
// Posts `event`'s callback to `url`, trying again as the options say; an event not delivered is kept.
void StartCallbackPost(std::shared_ptr<TNode> node, TEvent event, THttpUrl url);

bool OpenAcceptor(tcp::acceptor& acceptor, const std::string& address, unsigned short port,
                  std::string& error);

}  // namespace vantor::sim
