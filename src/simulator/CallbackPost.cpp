// A callback on its way from a terminal to the address the console set: sent from the terminal's own address,
// posted as a form, tried again after the pauses of the options while the peer cannot be reached or answers
// 5xx, then kept.
#include "simulator/SimCore.h"  // Asio first

#include <netinet/in.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <vector>

#include "core/Fields.h"
#include "core/Text.h"

namespace vantor::sim {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Keeps itself alive: each pending handler holds a shared_ptr to it, so it lives as long as some
// step is outstanding. Stream, resolver and timer all run on strand_, so the state the handlers
// share needs no lock.
class TPost : public TClosable, public std::enable_shared_from_this<TPost> {
public:
    TPost(std::shared_ptr<TNode> node, TEvent event, THttpUrl url)
        : node_(std::move(node)),
          core_(node_->core),
          event_(std::move(event)),
          url_(std::move(url)),
          strand_(asio::make_strand(core_.ioc)),
          resolver_(strand_),
          timer_(strand_),
          from_(asio::ip::make_address(node_->terminal.Address())) {
        owner = node_.get();
        session = false;
        // Each post adds one to offered and inFlight here; Finish takes it off inFlight and adds
        // it to delivered or kept, so nothing offered goes uncounted.
        ++core_.counters.offered;
        ++core_.counters.inFlight;
        if (event_.kind == TEvent::Kind::Heartbeat) ++core_.counters.heartbeatsOffered;
    }
    ~TPost() override {
        // Handlers destroyed without being run, as when the io_context goes away, release the last
        // reference with no result yet. The event is then still counted and kept.
        if (!done_) Finish(false, "abandoned at stop");
        core_.Unregister(this);
    }

    // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
    // object.
    void Start() {
        if (!core_.Register(shared_from_this())) return Finish(false, "simulator stopping");
        asio::dispatch(strand_, [self = shared_from_this()] { self->Attempt(); });
    }

    void Close() override {
        // Posted to the strand because the caller may be on another thread while a handler uses
        // the stream.
        asio::post(strand_, [self = shared_from_this()] {
            self->closed_ = true;
            self->timer_.cancel();
            self->resolver_.cancel();
            if (self->stream_) self->stream_->close();
        });
    }

private:
    void Attempt() {
        if (done_) return;
        // Cancelling the timer does not recall a wait that has already expired and whose handler
        // is queued, so closing is checked again before a new attempt.
        if (closed_ || core_.Stopping()) return Finish(false, "simulator stopping");
        ++attempts_;
        // Nothing of the last attempt carries over: what a broken answer left unread is no part of the next.
        buffer_.clear();
        // A parser reads one message only; Send makes a new one for each attempt.
        res_.reset();
        stream_.emplace(strand_);
        // Set once per attempt, not per step: connecting to any number of endpoints, sending and
        // reading share this one allowance, and time spent resolving the name counts against it.
        stream_->expires_after(core_.options.callbackTimeout);
        beast::error_code ec;
        const auto addr = asio::ip::make_address(url_.host, ec);
        // A host that is already a literal address skips the resolver and gives a list of one
        // endpoint.
        if (!ec) return Connect(std::vector<tcp::endpoint>{{addr, url_.port}});
        resolver_.async_resolve(
            url_.host, std::to_string(url_.port),
            [self = shared_from_this()](beast::error_code e, tcp::resolver::results_type results) {
                if (e) return self->Failed("cannot resolve " + self->url_.host + ": " + e.message());
                self->Connect(std::vector<tcp::endpoint>(results.begin(), results.end()));
            });
    }

    // Tries the endpoints in turn, each from the terminal's own address when it is of the same family: the
    // listener sees the callback come from the terminal it names, as it would on a site.
    void Connect(std::vector<tcp::endpoint> endpoints, std::size_t next = 0) {
        if (next >= endpoints.size()) return Failed("connect: no address to try");
        const tcp::endpoint to = endpoints[next];
        beast::error_code ec;
        tcp::socket& socket = stream_->socket();
        // After a failed endpoint the socket is still open, perhaps for the other address family,
        // and open() would refuse it.
        socket.close(ec);
        socket.open(to.protocol(), ec);
        if (ec) return Failed("connect: " + ec.message());
        if (from_.is_v4() == to.address().is_v4()) {
#ifdef IP_BIND_ADDRESS_NO_PORT
            // The port is chosen at connect, per peer: a busy rig does not run out of ports per address.
            const int on = 1;
            ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
#endif
            // Port 0 leaves the choice of port to the system; only the address is fixed.
            socket.bind({from_, 0}, ec);
            if (ec) return Failed("bind to " + from_.to_string() + ": " + ec.message());
        }
        // `to` is a copy, so moving the list into the handler does not disturb the connect that is
        // starting.
        stream_->async_connect(to, [self = shared_from_this(), endpoints = std::move(endpoints),
                                    next](beast::error_code e) mutable {
            if (!e) return self->Send();
            // Moving to the next endpoint is not a new attempt. With two endpoints, a failure at
            // index 0 goes on to index 1; a failure there ends the attempt, and only that last
            // error is reported.
            if (next + 1 < endpoints.size()) return self->Connect(std::move(endpoints), next + 1);
            self->Failed("connect: " + e.message());
        });
    }

    void Send() {
        // Assigning a whole new request drops the headers and body of the attempt before. It is a
        // member because the asynchronous write needs it to outlive this call.
        req_ = {http::verb::post, url_.target, 11};
        req_.set(http::field::host, HostPort(url_.host, url_.port));
        req_.set(http::field::user_agent, "terminal-simulator");
        req_.set(http::field::content_type, "application/x-www-form-urlencoded");
        TFieldList fields;
        for (const auto& [k, v] : event_.fields) fields.Set(k, v);
        req_.body() = FormBody(fields);
        req_.keep_alive(false);
        // Sets Content-Length from the body, so it has to come after the body is filled.
        req_.prepare_payload();
        http::async_write(*stream_, req_, [self = shared_from_this()](beast::error_code e, std::size_t) {
            if (e) return self->Failed("send: " + e.message());
            self->res_.emplace();
            // An answer body above 1 MiB makes the read fail, which counts as no answer and is
            // tried again.
            self->res_->body_limit(1u << 20);
            http::async_read(*self->stream_, self->buffer_, *self->res_,
                             [self](beast::error_code e2, std::size_t) { self->OnReply(e2); });
        });
    }

    void OnReply(beast::error_code ec) {
        if (ec) return Failed("no answer: " + ec.message());
        // The status decides what follows: 204 is delivered, 503 goes to Failed for another try,
        // and anything else, such as 302 or 404, is kept at once.
        const unsigned status = res_->get().result_int();
        beast::error_code ignored;
        stream_->socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_->close();
        if (status >= 200 && status < 300) return Finish(true, {});
        if (status >= 500) return Failed("status " + std::to_string(status));
        Finish(false, "refused with status " + std::to_string(status));  // retrying would not change it
    }

    void Failed(const std::string& why) {
        if (stream_) stream_->close();
        const auto& pauses = core_.options.retryPauses;
        // The first try has no pause, so n pauses allow n + 1 attempts. With two pauses, attempts
        // 1 and 2 wait pauses[0] and pauses[1], and attempt 3 ends here since 3 > 2. No pauses
        // means a single try.
        if (closed_ || core_.Stopping() || attempts_ > pauses.size()) return Finish(false, why);
        timer_.expires_after(pauses[attempts_ - 1]);
        timer_.async_wait([self = shared_from_this(), why](beast::error_code e) {
            // The wait was cancelled by Close; the event is kept with the reason of the attempt
            // that failed, not with the cancellation.
            if (e) return self->Finish(false, why);
            self->Attempt();
        });
    }

    void Finish(bool delivered, const std::string& why) {
        // The first result stands, so the counters move once however many paths lead here, the
        // destructor included.
        if (done_) return;
        done_ = true;
        --core_.counters.inFlight;
        const std::string& address = node_->terminal.Address();
        if (delivered) {
            ++core_.counters.delivered;
            if (event_.kind == TEvent::Kind::Heartbeat) ++core_.counters.heartbeatsDelivered;
            if (core_.Logging())
                core_.Log(address + " " + event_.summary + " -> " + event_.url + " delivered" +
                          (attempts_ > 1 ? " (attempt " + std::to_string(attempts_) + ")" : ""));
            return;
        }
        ++core_.counters.kept;
        core_.Keep({address, event_.summary, event_.url, why});
        if (core_.Logging())
            core_.Log(address + " " + event_.summary + " -> " + event_.url + " kept after " +
                      std::to_string(attempts_) + " attempt(s): " + why);
    }

    // Declaration order matters: the constructor moves its argument into node_ and then reads
    // core_ and from_ through it, and strand_ must exist before the resolver and timer built on
    // it.
    std::shared_ptr<TNode> node_;
    TCore& core_;
    TEvent event_;
    THttpUrl url_;
    TStrand strand_;
    tcp::resolver resolver_;
    asio::steady_timer timer_;
    const asio::ip::address from_;  // the terminal's
    std::optional<beast::tcp_stream> stream_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> req_;
    std::optional<http::response_parser<http::string_body>> res_;
    // Raised as an attempt begins, so it is at least 1 when Failed indexes the pauses; it stays 0
    // when Start is refused.
    std::size_t attempts_ = 0;
    bool closed_ = false;
    bool done_ = false;
};

}  // namespace

// The local pointer is gone on return; from then on the queued handlers own the post.
void StartCallbackPost(std::shared_ptr<TNode> node, TEvent event, THttpUrl url) {
    std::make_shared<TPost>(std::move(node), std::move(event), std::move(url))->Start();
}

}  // namespace vantor::sim
