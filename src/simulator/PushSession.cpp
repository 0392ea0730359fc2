/*
 * Sends queued frames to one linked console and reads its lines. The socket and the queue are
 * worked on from handlers run through the socket's executor; Send and Close only post there, so
 * other threads may call them. At most one write is in flight: Send starts it when the queue was
 * empty, and each completion starts the next. Every pending handler holds a shared pointer, so the
 * session lives until its last operation ends.
 */
#include "simulator/PushSession.h"

#include <boost/beast/core/error.hpp>

#include "core/PushLink.h"
#include "core/Text.h"

namespace vantor::sim {

namespace beast = boost::beast;

TPushSession::TPushSession(TCore& core, tcp::socket socket) : core_(core), socket_(std::move(socket)) {
    // Keeps CloseAll for a single terminal from closing this link; a CloseAll without an owner
    // still does.
    session = false;
}

TPushSession::~TPushSession() {
    core_.Unregister(this);
}

bool TPushSession::Start() {
    if (!core_.Register(shared_from_this())) return false;
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->ReadLine(); });
    return true;
}

void TPushSession::Close() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Shutdown(); });
}

void TPushSession::Send(std::string frame) {
    asio::post(socket_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
        if (!self->socket_.is_open()) return;
        // The count includes the frame being written, so the link is dropped when 1000 are
        // outstanding and another comes.
        if (self->out_.size() >= 1000) return self->Shutdown();  // a console that does not read
        self->out_.push_back(std::move(frame));
        if (self->out_.size() == 1) self->WriteNext();
    });
}

void TPushSession::ReadLine() {
    asio::async_read_until(socket_, asio::dynamic_buffer(in_, kMaxPushLineLength + 2), '\n',
                           [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                               if (ec) return self->Shutdown();  // closed, or a line too long
                               const std::string line = TakeLine(self->in_, n);
                               if (self->core_.Logging() && !line.empty())
                                   self->core_.Log("push: console says " + line.substr(0, 200));
                               self->ReadLine();
                           });
}

void TPushSession::WriteNext() {
    asio::async_write(socket_, asio::buffer(out_.front()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec) return self->Shutdown();
                          ++self->core_.counters.pushFrames;
                          // Shut down while the frame was on its way: the queue is already empty.
                          if (self->out_.empty()) return;
                          // asio::buffer only refers to the string, so the frame is popped here,
                          // after the write, not when it starts.
                          self->out_.pop_front();
                          if (!self->out_.empty()) self->WriteNext();
                      });
}

void TPushSession::Shutdown() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    out_.clear();
}

}  // namespace vantor::sim
