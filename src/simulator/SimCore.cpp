// The simulator's bookkeeping: what Stop() and a restart close, the kept events, and opening a listening
// socket.
#include "simulator/SimCore.h"  // Asio first

#include <boost/beast/core/error.hpp>

#include "core/Text.h"
#include "listener/HttpServing.h"

namespace vantor::sim {

namespace beast = boost::beast;

// The flag is tested under the same lock CloseAll takes. Since Stop() sets it before calling
// CloseAll, an object is either in the map by then or refused here.
bool TCore::Register(const std::shared_ptr<TClosable>& c) {
    std::lock_guard lk(mu);
    if (stopping) return false;
    open[c.get()] = c;
    return true;
}

void TCore::Unregister(TClosable* c) {
    std::lock_guard lk(mu);
    open.erase(c);
}

// Close() runs after the lock is released, on shared pointers gathered under it. Letting go of the
// last pointer can run a destructor that calls Unregister, which takes the same mutex.
void TCore::CloseAll(TNode* owner) {
    std::vector<std::shared_ptr<TClosable>> all;
    {
        std::lock_guard lk(mu);
        for (const auto& [raw, weak] : open) {
            if (owner && (raw->owner != owner || !raw->session)) continue;
            if (auto c = weak.lock()) all.push_back(std::move(c));
        }
    }
    for (auto& c : all) c->Close();
}

// The oldest events go first; a limit of 0 keeps none.
void TCore::Keep(TKeptEvent e) {
    std::lock_guard lk(mu);
    kept.push_back(std::move(e));
    while (kept.size() > options.keptEventsLimit) kept.pop_front();
}

std::vector<TKeptEvent> TCore::Kept() const {
    std::lock_guard lk(mu);
    return {kept.begin(), kept.end()};
}

bool OpenAcceptor(tcp::acceptor& acceptor, const std::string& address, unsigned short port,
                  std::string& error) {
    beast::error_code ec;
    // Captures `ec` by reference, so the message carries the error of the step that just failed.
    const auto fail = [&](const char* what) {
        error = std::string("cannot ") + what + " " + HostPort(address, port) + ": " + ec.message();
        return false;
    };
    const auto addr = asio::ip::make_address(address, ec);
    if (ec) return fail("parse address");
    OpenListening(acceptor, {addr, port}, ec);
    if (ec) return fail("listen on");
    return true;
}

}  // namespace vantor::sim
