// The terminal's FTP service: anonymous, read-only, serving the picture tree of TTerminal, in active mode
// (PORT, EPRT) and passive mode (PASV, EPSV), with REST for a resumed RETR. Active data connections go only
// to the address of the control connection's own peer, never to a port below 1024, so the service cannot be
// used to reach a third party; a passive data port listens on the terminal's own address, on a port of the
// run's range, and takes a connection only from that same peer. With the ftp-stall fault, a transfer's data
// connection opens and nothing comes on it until the client aborts, quits or goes idle.
#include "simulator/SimCore.h"  // Asio first

#include <boost/beast/core/error.hpp>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "core/Text.h"
#include "core/TimeConv.h"

namespace vantor::sim {

namespace {

using namespace std::chrono_literals;
using error_code = boost::system::error_code;

constexpr std::size_t kMaxLine = 1024;
constexpr auto kIdleTimeout = 120s;
constexpr auto kDataTimeout = 15s;

// `arg` taken from `cwd`: an absolute path without "." or "..", or nothing when it would leave the tree
// or holds characters no picture name has.
std::optional<std::string> Resolve(const std::string& cwd, const std::string& arg) {
    if (arg.find('\\') != std::string::npos || arg.find('\0') != std::string::npos) return std::nullopt;
    std::vector<std::string> parts;
    const std::string full = (!arg.empty() && arg.front() == '/') ? arg : cwd + "/" + arg;
    for (const std::string_view piece : SplitOn(full, '/')) {
        if (piece == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.emplace_back(piece);
        }
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

std::string ListTime(std::int64_t ms) {
    const auto p = SplitDateTime(UnixMsToDateTime(ms));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s %2u %02d:%02d", MonthAbbreviation(p.month), p.day, p.hour, p.minute);
    return buf;
}

class TFtpSession : public TClosable, public std::enable_shared_from_this<TFtpSession> {
public:
    TFtpSession(std::shared_ptr<TNode> node, tcp::socket socket)
        : node_(std::move(node)),
          ctrl_(std::move(socket)),
          data_(ctrl_.get_executor()),
          pasv_(ctrl_.get_executor()),
          idle_(ctrl_.get_executor()),
          dataTimer_(ctrl_.get_executor()) {
        owner = node_.get();
    }
    ~TFtpSession() override { node_->core.Unregister(this); }

    void Start() {
        if (!node_->core.Register(shared_from_this())) {
            error_code ec;
            ctrl_.close(ec);
            return;
        }
        asio::dispatch(ctrl_.get_executor(), [self = shared_from_this()] {
            error_code ec;
            self->peer_ = self->ctrl_.remote_endpoint(ec).address();
            self->ctrlLocal_ = self->ctrl_.local_endpoint(ec);
            // Clients send ABOR as urgent data, its last byte out of band: kept in line, the command ends.
            self->ctrl_.set_option(asio::socket_base::out_of_band_inline(true), ec);
            self->Reply("220 Terminal FTP service ready", [self] { self->ReadCommand(); });
        });
    }

    void Close() override {
        asio::post(ctrl_.get_executor(), [self = shared_from_this()] { self->Shutdown(); });
    }

private:
    template <class Then>
    void Reply(std::string line, Then then) {
        auto text = std::make_shared<std::string>(std::move(line) + "\r\n");
        asio::async_write(ctrl_, asio::buffer(*text),
                          [self = shared_from_this(), text, then](error_code ec, std::size_t) {
                              if (ec) return self->Shutdown();
                              then();
                          });
    }
    void Answer(std::string line) {
        Reply(std::move(line), [self = shared_from_this()] { self->ReadCommand(); });
    }

    void ReadCommand() {
        idle_.expires_after(kIdleTimeout);
        idle_.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec) self->Shutdown();
        });
        asio::async_read_until(ctrl_, asio::dynamic_buffer(in_, kMaxLine + 2), '\n',
                               [self = shared_from_this()](error_code ec, std::size_t n) {
                                   self->idle_.cancel();
                                   if (ec == asio::error::not_found)
                                       return self->Reply("500 Command line too long",
                                                          [self] { self->Shutdown(); });
                                   if (ec) return self->Shutdown();
                                   const std::string line = TakeLine(self->in_, n);
                                   self->Command(line);
                               });
    }

    void Command(const std::string& line) {
        const size_t blank = line.find(' ');
        const std::string verb = AsciiUpper(line.substr(0, blank));
        const std::string arg = blank == std::string::npos ? std::string() : line.substr(blank + 1);

        if (verb == "QUIT") return Reply("221 Goodbye", [self = shared_from_this()] { self->Shutdown(); });
        if (verb == "USER") {
            const std::string user = AsciiUpper(arg);
            if (user != "ANONYMOUS" && user != "FTP") return Answer("530 Only anonymous login is offered");
            userGiven_ = true;
            return Answer("331 Anonymous login: any password will do");
        }
        if (verb == "PASS") {
            if (!userGiven_) return Answer("503 Login with USER first");
            loggedIn_ = true;
            return Answer("230 Logged in, read-only");
        }
        if (verb == "NOOP") return Answer("200 OK");
        if (verb == "SYST") return Answer("215 UNIX Type: L8");
        if (verb == "FEAT")
            return Answer(
                "211-Features:\r\n EPRT\r\n EPSV\r\n SIZE\r\n MDTM\r\n REST STREAM\r\n UTF8\r\n211 End");
        if (verb == "OPTS") return Answer("200 OK");
        if (!loggedIn_) return Answer("530 Please login with USER and PASS");
        // A restart offset holds for the command right after REST only.
        const std::uint64_t restAt = std::exchange(restAt_, 0);

        if (verb == "PWD" || verb == "XPWD") {
            std::string quoted;
            for (const char c : cwd_) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            return Answer("257 \"" + quoted + "\" is the current directory");
        }
        if (verb == "CWD" || verb == "XCWD" || verb == "CDUP" || verb == "XCUP") {
            const auto path = Resolve(cwd_, verb == "CDUP" || verb == "XCUP" ? std::string("..") : arg);
            if (!path) return Answer("550 Path outside the served tree");
            if (node_->terminal.Lookup(*path).kind != TFtpNode::Kind::Dir)
                return Answer("550 No such directory: " + arg);
            cwd_ = *path;
            return Answer("250 Directory changed to " + cwd_);
        }
        if (verb == "TYPE") {
            const std::string t = AsciiUpper(arg);
            if (t == "I" || t == "L 8") {
                binary_ = true;
                return Answer("200 Type set to I");
            }
            if (t == "A" || t == "A N") {
                binary_ = false;
                return Answer("200 Type set to A (pictures are sent unchanged)");
            }
            return Answer("504 Type not offered");
        }
        if (verb == "MODE") return Answer(AsciiUpper(arg) == "S" ? "200 Mode S" : "504 Only stream mode");
        if (verb == "STRU")
            return Answer(AsciiUpper(arg) == "F" ? "200 Structure F" : "504 Only file structure");
        if (verb == "SIZE" || verb == "MDTM") {
            const auto path = Resolve(cwd_, arg);
            if (!path) return Answer("550 Path outside the served tree");
            const TFtpNode n = node_->terminal.Lookup(*path);
            if (n.kind != TFtpNode::Kind::File) return Answer("550 No such file: " + arg);
            if (verb == "SIZE") return Answer("213 " + std::to_string(n.bytes->size()));
            const auto p = SplitDateTime(UnixMsToDateTime(n.timeMs));
            char buf[32];
            std::snprintf(buf, sizeof buf, "213 %04d%02u%02u%02d%02d%02d", p.year, p.month, p.day, p.hour,
                          p.minute, p.second);
            return Answer(buf);
        }
        if ((verb == "PORT" || verb == "EPRT" || verb == "PASV") && epsvOnly_)
            return Answer("501 Only EPSV after EPSV ALL");
        if (verb == "PORT") return Answer(SetPort(arg));
        if (verb == "EPRT") return Answer(SetEprt(arg));
        if (verb == "PASV") return Answer(OpenPassive(false));
        if (verb == "EPSV") {
            if (AsciiUpper(arg) == "ALL") {
                epsvOnly_ = true;
                return Answer("200 EPSV ALL accepted");
            }
            const bool v4 = ctrlLocal_.address().is_v4();
            if (!arg.empty() && arg != "1" && arg != "2") return Answer("501 Syntax error in EPSV arguments");
            if (!arg.empty() && (arg == "1") != v4)
                return Answer(v4 ? "522 Network protocol not supported, use (1)"
                                 : "522 Network protocol not supported, use (2)");
            return Answer(OpenPassive(true));
        }
        if (verb == "REST") {
            const auto offset = ParseDecimal<std::uint64_t>(arg, false);
            if (!offset) return Answer("501 REST needs a byte offset");
            restAt_ = *offset;
            return Answer("350 Restarting at " + std::to_string(*offset) + ": send RETR");
        }
        if (verb == "RETR") return Retrieve(arg, restAt);
        if (verb == "LIST" || verb == "NLST") return List(arg, verb == "NLST");
        if (verb == "ABOR") {
            if (!stalled_) return Answer("225 No transfer to abort");
            stalled_ = false;
            CloseData();
            return Reply("426 Connection closed; transfer aborted",
                         [self = shared_from_this()] { self->Answer("226 Abort successful"); });
        }
        if (verb == "STOR" || verb == "STOU" || verb == "APPE" || verb == "DELE" || verb == "RMD" ||
            verb == "XRMD" || verb == "MKD" || verb == "XMKD" || verb == "RNFR" || verb == "RNTO" ||
            verb == "SITE")
            return Answer("550 Permission denied: the service is read-only");
        return Answer("502 Command not implemented: " + verb);
    }

    // True for the address of the control connection's peer, also when one of the two is IPv4-mapped.
    bool IsPeer(const asio::ip::address& addr) const {
        const auto plain = [](const asio::ip::address& a) -> asio::ip::address {
            if (a.is_v6() && a.to_v6().is_v4_mapped())
                return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
            return a;
        };
        return plain(addr) == plain(peer_);
    }

    // A data port offered by the client: its own address only, never a privileged port.
    std::string Accept(const asio::ip::address& addr, unsigned port) {
        if (port < 1024 || port > 65535) return "501 Refused: data port must be 1024 to 65535";
        if (!IsPeer(addr)) return "501 Refused: data connections go only to your own address";
        CloseData();
        dataEndpoint_ = tcp::endpoint(addr, static_cast<unsigned short>(port));
        return "200 Data port accepted";
    }

    // PASV and EPSV: a data port of the run's range on the terminal's own address, listening until the
    // client's data connection comes.
    std::string OpenPassive(bool extended) {
        const asio::ip::address own = ctrlLocal_.address();
        if (!extended && !own.is_v4()) return "502 PASV is for IPv4: use EPSV";
        CloseData();
        dataEndpoint_.reset();
        const TSimOptions& o = node_->core.options;
        std::optional<unsigned short> bound;
        for (unsigned port = o.passivePortFirst; port <= o.passivePortLast && !bound; ++port) {
            error_code ec;
            pasv_.open(own.is_v4() ? tcp::v4() : tcp::v6(), ec);
            if (!ec) pasv_.set_option(asio::socket_base::reuse_address(true), ec);
            if (!ec) pasv_.bind({own, static_cast<unsigned short>(port)}, ec);
            if (!ec) pasv_.listen(1, ec);
            if (!ec) {
                bound = static_cast<unsigned short>(port);
            } else {
                error_code ignored;
                pasv_.close(ignored);
            }
        }
        if (!bound) return "425 No passive port is free: try again or use PORT";
        passive_ = true;
        AcceptPassive();
        if (extended) return "229 Entering Extended Passive Mode (|||" + std::to_string(*bound) + "|)";
        const auto b = own.to_v4().to_bytes();
        return "227 Entering Passive Mode (" + std::to_string(b[0]) + "," + std::to_string(b[1]) + "," +
               std::to_string(b[2]) + "," + std::to_string(b[3]) + "," + std::to_string(*bound >> 8) + "," +
               std::to_string(*bound & 0xFF) + ")";
    }

    // Takes the first data connection from the control connection's peer; one from anywhere else is
    // closed at once. The port closes once it has its connection.
    void AcceptPassive() {
        pasv_.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
            if (ec) return;  // closed: another PASV, a time-out or the end of the session
            error_code e;
            const tcp::endpoint from = socket.remote_endpoint(e);
            if (e || !self->IsPeer(from.address())) {
                socket.close(e);
                if (self->node_->core.Logging())
                    self->node_->core.Log(self->node_->terminal.Address() + " FTP passive connection from " +
                                          from.address().to_string() + " refused");
                return self->AcceptPassive();
            }
            self->pasv_.close(e);
            self->data_ = std::move(socket);
            self->dataOpen_ = true;
            if (self->waiting_) std::exchange(self->waiting_, nullptr)(error_code());
        });
    }

    // Opens a transfer's data connection: to the port the client offered, or the client's own connection
    // to the passive port, taken when it came or once it comes.
    void OpenData(std::function<void(error_code)> then) {
        if (passive_) {
            passive_ = false;
            if (dataOpen_) return then(error_code());
            waiting_ = std::move(then);
            return;
        }
        const tcp::endpoint ep = *dataEndpoint_;
        dataEndpoint_.reset();
        error_code ec;
        data_.close(ec);
        data_.async_connect(ep, std::move(then));
    }

    // Ends whatever data connection there is or is awaited; a transfer that waits for one is told.
    void CloseData() {
        error_code ec;
        data_.close(ec);
        pasv_.close(ec);
        dataOpen_ = false;
        passive_ = false;
        if (waiting_) std::exchange(waiting_, nullptr)(asio::error::operation_aborted);
    }

    std::string SetPort(const std::string& arg) {
        const auto pieces = SplitOn(arg, ',');
        if (pieces.size() != 6) return "501 Syntax error in PORT arguments";
        unsigned v[6];
        for (int i = 0; i < 6; ++i) {
            const auto n = ParseDecimal<unsigned>(pieces[static_cast<size_t>(i)], false);
            if (!n || *n > 255) return "501 Syntax error in PORT arguments";
            v[i] = *n;
        }
        const asio::ip::address_v4 addr(asio::ip::address_v4::bytes_type{
            static_cast<unsigned char>(v[0]), static_cast<unsigned char>(v[1]),
            static_cast<unsigned char>(v[2]), static_cast<unsigned char>(v[3])});
        return Accept(addr, v[4] * 256 + v[5]);
    }

    std::string SetEprt(const std::string& arg) {
        if (arg.size() < 7) return "501 Syntax error in EPRT arguments";
        // |protocol|address|port|, with the first character as the delimiter.
        const auto pieces = SplitOn(arg, arg.front());
        if (pieces.size() != 5 || !pieces[4].empty()) return "501 Syntax error in EPRT arguments";
        const std::vector<std::string> parts(pieces.begin() + 1, pieces.end() - 1);
        if (parts[0] != "1" && parts[0] != "2") return "522 Network protocol not supported, use (1,2)";
        error_code ec;
        const auto addr = asio::ip::make_address(parts[1], ec);
        if (ec || (parts[0] == "1") != addr.is_v4()) return "501 Bad address in EPRT";
        const auto port = ParseDecimal<unsigned>(parts[2], false);
        if (!port) return "501 Bad port in EPRT";
        return Accept(addr, *port);
    }

    void Retrieve(const std::string& arg, std::uint64_t from) {
        const auto path = Resolve(cwd_, arg);
        if (!path) return Answer("550 Path outside the served tree");
        const TFtpNode n = node_->terminal.Lookup(*path);
        if (n.kind != TFtpNode::Kind::File) return Answer("550 No such file: " + arg);
        if (from > n.bytes->size())
            return Answer("554 Restart offset beyond the file (" + std::to_string(n.bytes->size()) +
                          " bytes)");
        Transfer(n.bytes, *path,
                 "150 Opening " + std::string(binary_ ? "BINARY" : "ASCII") + " mode data connection for " +
                     arg + " (" + std::to_string(n.bytes->size()) + " bytes)",
                 static_cast<std::size_t>(from));
    }

    void List(std::string arg, bool namesOnly) {
        while (!arg.empty() && arg.front() == '-') {  // "ls" options such as -la
            const size_t blank = arg.find(' ');
            arg = blank == std::string::npos ? std::string() : arg.substr(blank + 1);
        }
        const auto path = Resolve(cwd_, arg);
        if (!path) return Answer("550 Path outside the served tree");
        const TFtpNode n = node_->terminal.Lookup(*path);
        if (n.kind == TFtpNode::Kind::None) return Answer("550 No such file or directory: " + arg);
        auto text = std::make_shared<std::string>();
        const auto line = [&](const TFtpEntry& e) {
            if (namesOnly) {
                *text += e.name + "\r\n";
                return;
            }
            char size[24];
            std::snprintf(size, sizeof size, "%10zu", e.size);
            *text += std::string(e.dir ? "drwxr-xr-x" : "-rw-r--r--") + " 1 ftp ftp " + size + " " +
                     ListTime(e.timeMs) + " " + e.name + "\r\n";
        };
        if (n.kind == TFtpNode::Kind::File)
            line({path->substr(path->rfind('/') + 1), false, n.bytes->size(), n.timeMs});
        else
            for (const auto& e : node_->terminal.List(*path)) line(e);
        Transfer(std::move(text), *path, "150 Here comes the directory listing");
    }

    // Opens the data connection, sends the bytes from `from` on, closes, and reports on the control
    // connection.
    void Transfer(std::shared_ptr<const std::string> bytes, std::string what, std::string opening,
                  std::size_t from = 0) {
        if (!dataEndpoint_ && !passive_) return Answer("425 Use PORT, EPRT, PASV or EPSV first");
        stalled_ = false;
        if (node_->faults.DrawFtpStall()) return Stall(std::move(what), std::move(opening));
        dataTimer_.expires_after(kDataTimeout);
        dataTimer_.async_wait([self = shared_from_this()](error_code e) {
            if (!e) self->CloseData();
        });
        OpenData([self = shared_from_this(), bytes, what, opening, from](error_code e) {
            if (e) {
                self->dataTimer_.cancel();
                return self->Answer("425 Cannot open data connection: " + e.message());
            }
            self->Reply(opening, [self, bytes, what, from] {
                asio::async_write(self->data_, asio::buffer(*bytes) + from,
                                  [self, bytes, what](error_code we, std::size_t n) {
                                      self->dataTimer_.cancel();
                                      error_code ignored;
                                      self->data_.shutdown(tcp::socket::shutdown_both, ignored);
                                      self->data_.close(ignored);
                                      self->dataOpen_ = false;
                                      if (we) return self->Answer("426 Connection closed; transfer aborted");
                                      ++self->node_->core.counters.ftpTransfers;
                                      if (self->node_->core.Logging())
                                          self->node_->core.Log(self->node_->terminal.Address() + " FTP " +
                                                                what + " 226 (" + std::to_string(n) +
                                                                " bytes)");
                                      self->Answer("226 Transfer complete");
                                  });
            });
        });
    }

    // The ftp-stall fault: opens the data connection, says the transfer has begun and sends nothing. The
    // control connection takes commands meanwhile (ABOR ends the stall); its idle time-out bounds it.
    void Stall(std::string what, std::string opening) {
        dataTimer_.expires_after(kDataTimeout);
        dataTimer_.async_wait([self = shared_from_this()](error_code e) {
            if (!e) self->CloseData();
        });
        OpenData([self = shared_from_this(), what, opening](error_code e) {
            self->dataTimer_.cancel();
            if (e) return self->Answer("425 Cannot open data connection: " + e.message());
            if (self->node_->core.Logging())
                self->node_->core.Log(self->node_->terminal.Address() + " FTP " + what +
                                      " stalled (fault ftp-stall)");
            self->stalled_ = true;
            self->Answer(opening);
        });
    }

    void Shutdown() {
        error_code ec;
        idle_.cancel();
        dataTimer_.cancel();
        CloseData();
        ctrl_.shutdown(tcp::socket::shutdown_both, ec);
        ctrl_.close(ec);
    }

    std::shared_ptr<TNode> node_;
    tcp::socket ctrl_, data_;
    tcp::acceptor pasv_;  // the passive data port, open from PASV or EPSV until its connection comes
    asio::steady_timer idle_, dataTimer_;
    std::string in_;  // read past the last command line
    asio::ip::address peer_;
    tcp::endpoint ctrlLocal_;                    // the terminal's own end of the control connection
    std::optional<tcp::endpoint> dataEndpoint_;  // active: the port the client offered
    bool passive_ = false;                       // the next transfer takes the passive connection
    bool dataOpen_ = false;                      // data_ holds the passive connection
    bool epsvOnly_ = false;                      // EPSV ALL: no other way to a data connection
    std::function<void(error_code)> waiting_;    // a transfer waiting for the passive connection
    std::uint64_t restAt_ = 0;                   // REST: where the next RETR starts
    std::string cwd_ = "/";
    bool userGiven_ = false, loggedIn_ = false, binary_ = false;
    bool stalled_ = false;  // a data connection held open with nothing sent (ftp-stall)
};

}  // namespace

void StartFtpSession(std::shared_ptr<TNode> node, tcp::socket socket) {
    std::make_shared<TFtpSession>(std::move(node), std::move(socket))->Start();
}

}  // namespace vantor::sim
