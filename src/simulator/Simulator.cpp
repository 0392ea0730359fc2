/*
 * Runs a set of simulated terminals, and optionally a push server, on one io_context served by a
 * thread pool. Start builds the nodes, lays saved state, options and fault rules over them, opens
 * the ports and only then launches the threads; Stop closes everything, joins the pool and saves
 * the state. In between, control requests and the public methods act on a node's terminal and hand
 * the resulting event to Post. Linked consoles are held by weak pointers under their own mutex,
 * apart from the one that guards starting and stopping.
 */
#include "simulator/Simulator.h"

#include "simulator/SimCore.h"  // Asio first

#include <sys/resource.h>

#include <boost/beast/core/error.hpp>
#include <condition_variable>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/FileReplace.h"
#include "core/Text.h"
#include "listener/HttpServing.h"
#include "simulator/PushSession.h"

namespace vantor::sim {

namespace beast = boost::beast;
using namespace std::chrono_literals;

namespace {

bool Flag(const TParams& params, std::string_view name) {
    const std::string* v = Param(params, name);
    return v && (*v == "1" || *v == "true" || *v == "yes");
}

// /sim/faults: GET shows the terminal's faults, POST sets them to what its fields say (a fault it does not
// name is off) and, with seed=N, starts the terminal's draws afresh from N.
TReply FaultsControl(TNode& node, const TRequest& r) {
    if (r.method == "GET") {
        if (!r.params.empty()) return JsonReply(false, "设置故障请用 POST 请求", "", 400);
        return JsonReply(true, "当前故障", FaultsJson(node.faults.Get()));
    }
    if (r.method != "POST") return MethodNotAllowed("接口 /sim/faults 只接受 GET 或 POST 请求", "GET, POST");
    TParams fields;
    std::optional<std::uint64_t> seed;
    for (const auto& [name, value] : r.params) {
        if (name != "seed") {
            fields.emplace_back(name, value);
            continue;
        }
        seed = ParseDecimal<std::uint64_t>(value, false);
        if (!seed) return JsonReply(false, "seed 应为不小于0的整数: " + value, "", 400);
    }
    // Starts from defaults, unlike ApplyFaultRules, which starts from the node's present faults.
    // The node is changed only after every field has passed, so a refused request leaves it as it
    // was.
    TFaults faults;
    std::string why;
    if (!ApplyFaults(fields, faults, why)) return JsonReply(false, why, "", 400);
    node.faults.Set(faults);
    if (seed) node.faults.Reseed(*seed);
    return JsonReply(true, "故障已设置", FaultsJson(faults));
}

}  // namespace

// Handlers on the pool threads refer to this state by plain reference, so it may go only after the
// pool is joined, which ~TSimulator sees to by calling Stop.
struct TSimulator::Impl {
    explicit Impl(TSimOptions o) : core(std::make_unique<TCore>(std::move(o))) {}

    std::unique_ptr<TCore> core;  // first: outlives everything below
    std::vector<std::shared_ptr<TNode>> nodes;
    std::unique_ptr<tcp::acceptor> push;
    unsigned short pushPort = 0;
    std::mutex pushMu;
    std::vector<std::weak_ptr<TPushSession>> pushSessions;
    // Keeps the io_context from running out of work while no handler is pending; Stop releases it.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::vector<std::thread> threads;
    mutable std::mutex runMu;
    bool running = false;
    bool stopped = false;

    void AcceptPush();
    void Broadcast(const std::string& frame);
    void DropLinks();
    bool ApplyFaultRules(std::string& error);
    TReply Control(TNode& node, const TRequest& r);
    bool Load(std::string& error);
    bool Save(std::string& error);
    TSimStats Stats();
};

// The list gets only a weak pointer: the session's own pending operations keep it alive, and it is
// gone once they end. A session refused by Register because of a stop is not listed.
void TSimulator::Impl::AcceptPush() {
    AcceptEach(*push, core->ioc, [this](tcp::socket socket) {
        if (core->Stopping()) return false;
        auto s = std::make_shared<TPushSession>(*core, std::move(socket));
        if (s->Start()) {
            std::lock_guard lk(pushMu);
            pushSessions.push_back(s);
            core->Log("push: console linked");
        }
        return true;
    });
}

// Prunes sessions that have gone, then sends from a local list of shared pointers, so pushMu is
// not held during the sends and no session can die midway.
void TSimulator::Impl::Broadcast(const std::string& frame) {
    std::vector<std::shared_ptr<TPushSession>> live;
    {
        std::lock_guard lk(pushMu);
        std::erase_if(pushSessions, [](const std::weak_ptr<TPushSession>& w) { return w.expired(); });
        for (auto& w : pushSessions)
            if (auto s = w.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) s->Send(frame);
}

void TSimulator::Impl::DropLinks() {
    std::vector<std::shared_ptr<TPushSession>> live;
    {
        std::lock_guard lk(pushMu);
        for (auto& w : pushSessions)
            if (auto s = w.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) s->Close();
}

// Rules build on each other in order: one with an empty address reaches every node, and a later
// one for a single address is applied to what that node already has. A rule that matches no node
// is an error, so a mistyped address stops the start.
bool TSimulator::Impl::ApplyFaultRules(std::string& error) {
    for (const TFaultRule& rule : core->options.faults) {
        bool matched = false;
        for (auto& n : nodes) {
            if (!rule.terminal.empty() && n->terminal.Address() != rule.terminal) continue;
            matched = true;
            TFaults faults = n->faults.Get();
            std::string why;
            if (!ApplyFaults(rule.fields, faults, why)) {
                error = "faults of " + n->terminal.Address() + ": " + why;
                return false;
            }
            n->faults.Set(std::move(faults));
        }
        if (!matched) {
            error = "faults for " + rule.terminal + ": no terminal of this run has that address";
            return false;
        }
    }
    return true;
}

TReply TSimulator::Impl::Control(TNode& node, const TRequest& r) {
    if (r.path == "sim/recognize") {
        const std::string* personId = Param(r.params, "personId");
        TEvent e;
        std::string error;
        if (!node.terminal.Recognize(personId ? *personId : std::string(), Flag(r.params, "stranger"),
                                     Flag(r.params, "card"), e, error))
            return JsonReply(false, error);
        // The reply's data is copied out before the event is moved into Post.
        const Json data = {{"personId", e.personGuid}, {"time", e.showTime}, {"callback", e.url}};
        node.Post(std::move(e));
        return JsonReply(true, "已触发识别", data);
    }
    if (r.path == "sim/heartbeat") {
        TEvent e = node.terminal.Heartbeat();
        const Json data = {{"callback", e.url}};
        node.Post(std::move(e));
        return JsonReply(true, "已触发心跳", data);
    }
    if (r.path == "sim/save") {
        std::string error;
        if (core->options.stateFile.empty()) return JsonReply(false, "未指定状态文件(--state)");
        if (!Save(error)) return JsonReply(false, "状态文件保存失败: " + error);
        return JsonReply(true, "状态已保存", core->options.stateFile);
    }
    if (r.path == "sim/faults") return FaultsControl(node, r);
    if (r.path == "sim/stats") {
        const TSimStats s = Stats();
        return JsonReply(true, "模拟器计数",
                         {{"requests", s.requests},
                          {"ftpTransfers", s.ftpTransfers},
                          {"offered", s.offered},
                          {"delivered", s.delivered},
                          {"kept", s.kept},
                          {"inFlight", s.inFlight},
                          {"noAddress", s.noAddress},
                          {"heartbeatsOffered", s.heartbeatsOffered},
                          {"heartbeatsDelivered", s.heartbeatsDelivered},
                          {"pushFrames", s.pushFrames},
                          {"pushClients", s.pushClients},
                          {"persons", node.terminal.PersonCount()},
                          {"faces", node.terminal.FaceCount()},
                          {"records", node.terminal.RecordCount()}});
    }
    return JsonReply(false, "未知的模拟器路径: /" + r.path, "", 404);
}

// An empty path or a missing file counts as success and leaves the nodes as constructed.
bool TSimulator::Impl::Load(std::string& error) {
    const std::string& file = core->options.stateFile;
    if (file.empty() || !std::filesystem::exists(file)) return true;  // a new file is written at stop
    const TFileRead read = ReadWholeFile(QString::fromStdString(file));
    Json state;
    std::string why;
    if (!read) why = read.reason.toStdString();
    if (!read || !ParseJson(std::string_view(read.bytes.constData(), static_cast<size_t>(read.bytes.size())),
                            state, why)) {
        error = "cannot read state file " + file + ": " + why;
        return false;
    }
    const Json* terminals = Member(state, "terminals");
    if (!terminals || !terminals->is_array()) {
        error = "state file " + file + " has no \"terminals\" list";
        return false;
    }
    // Entries are matched by position, not address, in the order Save writes them. With 3 saved
    // entries and 2 nodes the first two are loaded; with 1 entry the second node keeps its initial
    // state.
    for (std::size_t i = 0; i < nodes.size() && i < terminals->size(); ++i)
        if (!nodes[i]->terminal.LoadState((*terminals)[i], error)) return false;
    return true;
}

// Expects a state file to be set; the callers test for that first.
bool TSimulator::Impl::Save(std::string& error) {
    const std::string& file = core->options.stateFile;
    Json terminals = Json::array();
    for (auto& n : nodes) terminals.push_back(n->terminal.SaveState());
    const Json state = {{"terminals", std::move(terminals)}};
    // The replace handler swaps invalid UTF-8 for a replacement character; the default one would
    // throw and lose the whole save.
    const std::string text = state.dump(1, ' ', false, Json::error_handler_t::replace) + '\n';
    const TFileReplaced written =
        WriteFileReplacing(QString::fromStdString(file), QByteArray::fromStdString(text));
    if (!written) {
        const char* what = written.fault == TFileReplaced::TFault::Replace ? "cannot replace state file "
                                                                           : "cannot write state file ";
        error = what + file + ": " + written.reason.toStdString();
        return false;
    }
    return true;
}

// The counters are read one after another while handlers may be changing them, so the figures need
// not match one exact moment.
TSimStats TSimulator::Impl::Stats() {
    const TCounters& c = core->counters;
    TSimStats s;
    s.requests = c.requests;
    s.ftpTransfers = c.ftpTransfers;
    s.offered = c.offered;
    s.delivered = c.delivered;
    s.kept = c.kept;
    s.inFlight = c.inFlight;
    s.noAddress = c.noAddress;
    s.heartbeatsOffered = c.heartbeatsOffered;
    s.heartbeatsDelivered = c.heartbeatsDelivered;
    s.pushFrames = c.pushFrames;
    std::lock_guard lk(pushMu);
    for (auto& w : pushSessions)
        if (auto p = w.lock(); p && p->Open()) ++s.pushClients;
    return s;
}

TSimulator::TSimulator(TSimOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

TSimulator::~TSimulator() {
    Stop();
}

// A failed start sets neither flag and can be tried again; a simulator that has been stopped
// cannot.
bool TSimulator::Start(std::string& error) {
    std::lock_guard lk(impl_->runMu);
    Impl& m = *impl_;
    if (m.running || m.stopped) {
        error = "the simulator runs once";
        return false;
    }
    const TSimOptions& o = m.core->options;
    std::vector<std::string> addresses;
    if (o.count == 1 && o.address.find(':') != std::string::npos)
        addresses = {o.address};
    else if (!ConsecutiveAddresses(o.address, o.count, addresses, error))
        return false;

    // Two listening sockets per terminal, and room for their connections.
    rlimit rl{};
    // For 100 terminals the wanted limit is 100 * 4 + 256 = 656 descriptors. A lower soft limit is
    // raised to the hard one; if that fails, the start goes on regardless.
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max && rl.rlim_cur < o.count * 4 + 256) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }

    for (std::size_t i = 0; i < addresses.size(); ++i)
        m.nodes.push_back(std::make_shared<TNode>(*m.core, i, addresses[i]));
    const auto undo = [&] {
        for (auto& n : m.nodes) n->CloseAcceptors();
        m.nodes.clear();
        m.push.reset();
        return false;
    };
    // The order matters: the saved state comes first, a given heartbeat then replaces the saved
    // one, and samples go only to terminals still without records.
    if (!m.Load(error)) return undo();
    if (o.heartbeatEverySeconds)  // given now: it beats what the state file kept
        for (auto& n : m.nodes) n->terminal.SetHeartbeatSeconds(*o.heartbeatEverySeconds);
    if (o.seed)
        for (auto& n : m.nodes)
            if (n->terminal.RecordCount() == 0) n->terminal.Seed();
    if (!m.ApplyFaultRules(error)) return undo();
    for (auto& n : m.nodes)
        if (!n->Open(error)) return undo();
    if (o.pushPort) {
        m.push = std::make_unique<tcp::acceptor>(asio::make_strand(m.core->ioc));
        if (!OpenAcceptor(*m.push, addresses.front(), o.pushPort, error)) return undo();
        m.pushPort = m.push->local_endpoint().port();
        // These callbacks are set before the pool exists, so handlers can read them without a
        // lock.
        m.core->broadcast = [&m](const std::string& frame) { m.Broadcast(frame); };
        m.core->dropLinks = [&m] { m.DropLinks(); };
        asio::post(m.push->get_executor(), [&m] { m.AcceptPush(); });
    }
    m.core->control = [&m](TNode& node, const TRequest& r) { return m.Control(node, r); };
    for (auto& n : m.nodes) n->Run(m.nodes.size());
    m.guard.emplace(m.core->ioc.get_executor());
    for (unsigned i = 0; i < std::max(1u, o.threads); ++i)
        m.threads.emplace_back([&m] {
            RunIoThread(m.core->ioc, [&m](const std::exception& e) {
                m.core->Log(std::string("simulator: ") + e.what());
            });
        });
    m.running = true;
    return true;
}

// Must not be called from a handler: it joins the pool threads, and a thread cannot join itself. A
// second call, or one before a successful Start, returns at once.
void TSimulator::Stop() {
    std::lock_guard lk(impl_->runMu);
    Impl& m = *impl_;
    if (!m.running) return;
    m.running = false;
    m.stopped = true;
    m.core->stopping = true;
    for (auto& n : m.nodes) n->Shutdown();
    // An acceptor is not safe to use from two threads at once, so it is closed on its own strand.
    if (m.push)
        asio::post(m.push->get_executor(), [&m] {
            beast::error_code ec;
            m.push->close(ec);
        });
    m.core->CloseAll();
    // Released after the closing work is posted; from here the pool ends when its last handler has
    // run.
    m.guard.reset();
    // Everything is closed, so the pool runs out of work by itself; a stuck handler is cut short.
    std::mutex doneMu;
    std::condition_variable doneCv;
    bool done = false;
    // Waits up to 3 seconds for the joins below; if `done` is still false then, ioc.stop() makes
    // the threads return without running what is left.
    std::thread watchdog([&] {
        std::unique_lock wl(doneMu);
        if (!doneCv.wait_for(wl, 3s, [&] { return done; })) m.core->ioc.stop();
    });
    for (auto& t : m.threads) t.join();
    m.threads.clear();
    {
        std::lock_guard dl(doneMu);
        done = true;
    }
    doneCv.notify_all();
    watchdog.join();
    // Saved after the joins, when no handler can change a terminal any more. A failure is only
    // logged, as Stop has no way to return it.
    if (!m.core->options.stateFile.empty()) {
        std::string error;
        if (!m.Save(error)) m.core->Log(error);
    }
}

bool TSimulator::Running() const {
    std::lock_guard lk(impl_->runMu);
    return impl_->running;
}

std::size_t TSimulator::Count() const {
    return impl_->nodes.size();
}

// An index out of range throws std::out_of_range here, while Recognize reports it and Heartbeat
// ignores it.
TTerminal& TSimulator::Terminal(std::size_t index) {
    return impl_->nodes.at(index)->terminal;
}

unsigned short TSimulator::PushPort() const {
    return impl_->pushPort;
}

// Takes the same path as /sim/recognize. True means the event was handed to Post, not that its
// callback was delivered.
bool TSimulator::Recognize(std::size_t index, const std::string& personId, bool stranger, bool card,
                           std::string& error) {
    if (index >= impl_->nodes.size()) {
        error = "no terminal " + std::to_string(index);
        return false;
    }
    TNode& node = *impl_->nodes[index];
    TEvent e;
    if (!node.terminal.Recognize(personId, stranger, card, e, error)) return false;
    node.Post(std::move(e));
    return true;
}

void TSimulator::Heartbeat(std::size_t index) {
    if (index >= impl_->nodes.size()) return;
    impl_->nodes[index]->Post(impl_->nodes[index]->terminal.Heartbeat());
}

bool TSimulator::SaveState(std::string& error) {
    if (impl_->core->options.stateFile.empty()) {
        error = "no state file given";
        return false;
    }
    return impl_->Save(error);
}

TSimStats TSimulator::Stats() const {
    return impl_->Stats();
}

std::vector<TKeptEvent> TSimulator::Kept() const {
    return impl_->core->Kept();
}

// Counts on across octets: after an address ending in .0.255 comes one ending in .1.0. `out` is
// replaced only once the input has passed.
bool ConsecutiveAddresses(const std::string& first, std::size_t count, std::vector<std::string>& out,
                          std::string& error) {
    beast::error_code ec;
    const auto start = asio::ip::make_address_v4(first, ec);
    if (ec) {
        error = "not an IPv4 address: " + first;
        return false;
    }
    // Widened to 64 bits so that a range running past the last address shows as too large instead
    // of wrapping at 32 bits: the highest IPv4 address passes with a count of 1 and fails with 2.
    if (count == 0 || std::uint64_t(start.to_uint()) + count - 1 > 0xFFFFFFFFull) {
        error = "the range of " + std::to_string(count) + " addresses from " + first + " does not fit";
        return false;
    }
    out.clear();
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(asio::ip::address_v4(start.to_uint() + static_cast<std::uint32_t>(i)).to_string());
    return true;
}

}  // namespace vantor::sim
