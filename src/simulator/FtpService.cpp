// The terminal's FTP service: anonymous, read-only, active mode only, serving the picture tree of TTerminal.
// Data connections go only to the address of the control connection's own peer, never to a port below 1024,
// so the service cannot be used to reach a third party. With the ftp-stall fault, a transfer's data
// connection opens and nothing comes on it until the client aborts, quits or goes idle.
#include "simulator/SimCore.h"  // Asio first

#include <boost/beast/core/error.hpp>
#include <cctype>
#include <chrono>
#include <optional>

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
        if (verb == "FEAT") return Answer("211-Features:\r\n EPRT\r\n SIZE\r\n MDTM\r\n UTF8\r\n211 End");
        if (verb == "OPTS") return Answer("200 OK");
        if (!loggedIn_) return Answer("530 Please login with USER and PASS");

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
        if (verb == "PORT") return Answer(SetPort(arg));
        if (verb == "EPRT") return Answer(SetEprt(arg));
        if (verb == "PASV" || verb == "EPSV" || verb == "LPSV")
            return Answer("502 Passive mode is not offered: use PORT or EPRT");
        if (verb == "RETR") return Retrieve(arg);
        if (verb == "LIST" || verb == "NLST") return List(arg, verb == "NLST");
        if (verb == "ABOR") {
            if (!stalled_) return Answer("225 No transfer to abort");
            stalled_ = false;
            error_code ec;
            data_.close(ec);
            return Reply("426 Connection closed; transfer aborted",
                         [self = shared_from_this()] { self->Answer("226 Abort successful"); });
        }
        if (verb == "STOR" || verb == "STOU" || verb == "APPE" || verb == "DELE" || verb == "RMD" ||
            verb == "XRMD" || verb == "MKD" || verb == "XMKD" || verb == "RNFR" || verb == "RNTO" ||
            verb == "SITE")
            return Answer("550 Permission denied: the service is read-only");
        return Answer("502 Command not implemented: " + verb);
    }

    // A data port offered by the client: its own address only, never a privileged port.
    std::string Accept(const asio::ip::address& addr, unsigned port) {
        if (port < 1024 || port > 65535) return "501 Refused: data port must be 1024 to 65535";
        const bool same =
            addr == peer_ || (peer_.is_v6() && peer_.to_v6().is_v4_mapped() && addr.is_v4() &&
                              asio::ip::make_address_v4(asio::ip::v4_mapped, peer_.to_v6()) == addr.to_v4());
        if (!same) return "501 Refused: data connections go only to your own address";
        dataEndpoint_ = tcp::endpoint(addr, static_cast<unsigned short>(port));
        return "200 Data port accepted";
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

    void Retrieve(const std::string& arg) {
        const auto path = Resolve(cwd_, arg);
        if (!path) return Answer("550 Path outside the served tree");
        const TFtpNode n = node_->terminal.Lookup(*path);
        if (n.kind != TFtpNode::Kind::File) return Answer("550 No such file: " + arg);
        Transfer(n.bytes, *path,
                 "150 Opening " + std::string(binary_ ? "BINARY" : "ASCII") + " mode data connection for " +
                     arg + " (" + std::to_string(n.bytes->size()) + " bytes)");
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

    // Connects to the offered data port, sends the bytes, closes, and reports on the control connection.
    void Transfer(std::shared_ptr<const std::string> bytes, std::string what, std::string opening) {
        if (!dataEndpoint_) return Answer("425 Use PORT or EPRT first");
        const tcp::endpoint ep = *dataEndpoint_;
        dataEndpoint_.reset();
        stalled_ = false;
        error_code ec;
        data_.close(ec);
        if (node_->faults.DrawFtpStall()) return Stall(ep, std::move(what), std::move(opening));
        dataTimer_.expires_after(kDataTimeout);
        dataTimer_.async_wait([self = shared_from_this()](error_code e) {
            if (!e) {
                error_code ignored;
                self->data_.close(ignored);
            }
        });
        data_.async_connect(ep, [self = shared_from_this(), bytes, what, opening](error_code e) {
            if (e) {
                self->dataTimer_.cancel();
                return self->Answer("425 Cannot open data connection: " + e.message());
            }
            self->Reply(opening, [self, bytes, what] {
                asio::async_write(
                    self->data_, asio::buffer(*bytes), [self, bytes, what](error_code we, std::size_t n) {
                        self->dataTimer_.cancel();
                        error_code ignored;
                        self->data_.shutdown(tcp::socket::shutdown_both, ignored);
                        self->data_.close(ignored);
                        if (we) return self->Answer("426 Connection closed; transfer aborted");
                        ++self->node_->core.counters.ftpTransfers;
                        if (self->node_->core.Logging())
                            self->node_->core.Log(self->node_->terminal.Address() + " FTP " + what +
                                                  " 226 (" + std::to_string(n) + " bytes)");
                        self->Answer("226 Transfer complete");
                    });
            });
        });
    }

    // The ftp-stall fault: opens the data connection, says the transfer has begun and sends nothing. The
    // control connection takes commands meanwhile (ABOR ends the stall); its idle time-out bounds it.
    void Stall(const tcp::endpoint& ep, std::string what, std::string opening) {
        data_.async_connect(ep, [self = shared_from_this(), what, opening](error_code e) {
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
        data_.close(ec);
        ctrl_.shutdown(tcp::socket::shutdown_both, ec);
        ctrl_.close(ec);
    }

    std::shared_ptr<TNode> node_;
    tcp::socket ctrl_, data_;
    asio::steady_timer idle_, dataTimer_;
    std::string in_;  // read past the last command line
    asio::ip::address peer_;
    std::optional<tcp::endpoint> dataEndpoint_;
    std::string cwd_ = "/";
    bool userGiven_ = false, loggedIn_ = false, binary_ = false;
    bool stalled_ = false;  // a data connection held open with nothing sent (ftp-stall)
};

}  // namespace

void StartFtpSession(std::shared_ptr<TNode> node, tcp::socket socket) {
    std::make_shared<TFtpSession>(std::move(node), std::move(socket))->Start();
}

}  // namespace vantor::sim
