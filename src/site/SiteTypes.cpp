/*
 * Turns text from outside into the values the store keeps and reads them back. A typed address
 * passes through SiteAddress, whose canonical output is what SiteAddressHost and SiteAddressPort
 * expect. A callback passes through SiteEventFrom, which places it by its connection's peer and
 * keeps every parameter. TEventParams writes those pairs as JSON text and takes stored text apart
 * on first access, with a quick reader first and the general parser as fallback. A terminal's
 * state is worked out from its stored times and the caller's clock, so it changes as time passes
 * without any write.
 */
#include "site/SiteTypes.h"

#include <QStringList>
#include <algorithm>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "core/JsonText.h"
#include "core/Ports.h"
#include "core/Text.h"

namespace vantor {

namespace {

// Parameters as JSON text: an array of [name, value] pairs, which keeps their order and repeated names.
// Written and read here in one pass over the UTF-16 text, as every stored event goes through both; a lone
// surrogate (no character) is kept as U+FFFD. Text this reader does not take (an older writer's spacing is
// taken) goes through the general JSON parser.
void AppendJsonString(QString& out, QStringView s) {
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    out += u'"';
    qsizetype plain = 0;  // start of the run of characters copied as they are
    // Copies the pending run up to, but not including, `end`; runs are appended whole rather than
    // character by character.
    const auto flush = [&](qsizetype end) {
        if (end > plain) out += s.sliced(plain, end - plain);
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\' && !QChar::isSurrogate(c)) continue;
        // A complete pair stays in the run and both halves are stepped over, so only a lone
        // surrogate gets as far as the switch.
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) {
            ++i;
            continue;
        }
        // The run has to go out before the replacement for `c`, or the text would come out in the
        // wrong order; the next run starts after `c`.
        flush(i);
        plain = i + 1;
        switch (c) {
            case u'"':
                out += u"\\\"";
                break;
            case u'\\':
                out += u"\\\\";
                break;
            case u'\n':
                out += u"\\n";
                break;
            case u'\r':
                out += u"\\r";
                break;
            case u'\t':
                out += u"\\t";
                break;
            case u'\b':
                out += u"\\b";
                break;
            case u'\f':
                out += u"\\f";
                break;
            default:
                if (QChar::isSurrogate(c)) {
                    out += QChar(QChar::ReplacementCharacter);
                } else {
                    const char16_t escape[] = {u'\\', u'u', u'0', u'0', kHex[c >> 4], kHex[c & 0xf]};
                    out += QStringView(escape, 6);
                }
        }
    }
    flush(s.size());
    out += u'"';
}

QString ParamsJson(const QList<QPair<QString, QString>>& params) {
    // Two for the outer brackets; eight a pair for its two brackets, four quotes, inner comma and
    // the comma between pairs. Escapes can make the text longer, which costs only a reallocation.
    qsizetype size = 2;
    for (const auto& [name, value] : params) size += name.size() + value.size() + 8;
    QString out;
    out.reserve(size);
    out += u'[';
    for (const auto& [name, value] : params) {
        if (out.size() > 1) out += u',';
        out += u'[';
        AppendJsonString(out, name);
        out += u',';
        AppendJsonString(out, value);
        out += u']';
    }
    out += u']';
    return out;
}

// One pass over text in the shape ParamsJson writes; false for anything else.
class TParamsReader {
public:
    explicit TParamsReader(QStringView text) : t_(text) {}

    // Pairs are appended as they are read, so after a false return `params` may hold the first
    // few; the caller has to clear it.
    bool Read(QList<QPair<QString, QString>>& params) {
        if (!Take(u'[')) return false;
        if (Take(u']')) return AtEnd();
        do {
            QString name, value;
            if (!Take(u'[') || !String(name) || !Take(u',') || !String(value) || !Take(u']')) return false;
            params.append({std::move(name), std::move(value)});
        } while (Take(u','));
        return Take(u']') && AtEnd();
    }

private:
    void Space() {
        while (i_ < t_.size() && (t_[i_] == u' ' || t_[i_] == u'\n' || t_[i_] == u'\r' || t_[i_] == u'\t'))
            ++i_;
    }
    // Skips white space, then consumes `c` only if it comes next. A mismatch leaves the next token
    // in place, which lets Read try `]` and then go on with `[`.
    bool Take(char16_t c) {
        Space();
        if (i_ >= t_.size() || t_[i_] != c) return false;
        ++i_;
        return true;
    }
    bool AtEnd() {
        Space();
        return i_ == t_.size();
    }
    // Leaves i_ just past the closing quote on success. Unescaped runs are copied whole, with
    // `plain` marking where the current one starts.
    bool String(QString& out) {
        if (!Take(u'"')) return false;
        qsizetype plain = i_;
        for (; i_ < t_.size(); ++i_) {
            const char16_t c = t_[i_].unicode();
            if (c == u'"') {
                out += t_.sliced(plain, i_ - plain);
                ++i_;
                return true;
            }
            if (c < 0x20) return false;
            if (c != u'\\') continue;
            out += t_.sliced(plain, i_ - plain);
            if (++i_ >= t_.size()) return false;
            switch (t_[i_].unicode()) {
                case u'"':
                    out += u'"';
                    break;
                case u'\\':
                    out += u'\\';
                    break;
                case u'/':
                    out += u'/';
                    break;
                case u'n':
                    out += u'\n';
                    break;
                case u'r':
                    out += u'\r';
                    break;
                case u't':
                    out += u'\t';
                    break;
                case u'b':
                    out += u'\b';
                    break;
                case u'f':
                    out += u'\f';
                    break;
                case u'u': {
                    // i_ is on the `u`, so the four digits end at i_ + 4, which must still lie
                    // inside the text.
                    if (i_ + 4 >= t_.size()) return false;
                    bool ok = false;
                    const uint code = t_.sliced(i_ + 1, 4).toUInt(&ok, 16);
                    if (!ok) return false;
                    // Each escape gives one UTF-16 unit; a character written as two surrogate
                    // escapes is joined again simply by appending both.
                    out += QChar(static_cast<char16_t>(code));
                    i_ += 4;
                    break;
                }
                default:
                    return false;
            }
            plain = i_ + 1;
        }
        return false;
    }

    QStringView t_;
    qsizetype i_ = 0;
};

QList<QPair<QString, QString>> ParamsFromJson(const QString& text) {
    QList<QPair<QString, QString>> params;
    // One bracket opens the outer array and one opens each pair: [["a","1"],["b","2"]] has three,
    // so room for two. Brackets inside values only make the reservation larger.
    params.reserve(text.count(u'[') - 1);
    if (TParamsReader(text).Read(params)) return params;
    // Drops the pairs read before the quick reader gave up, or the fallback would add them a
    // second time.
    params.clear();
    // Parsing without exceptions: malformed text gives a value that is no array, hence an empty
    // list. In a valid array, elements other than two strings are left out and the rest kept.
    const Json pairs = Json::parse(text.toStdString(), nullptr, false);
    if (!pairs.is_array()) return params;
    for (const Json& p : pairs)
        if (p.is_array() && p.size() == 2 && p[0].is_string() && p[1].is_string())
            params.append({QString::fromStdString(p[0].get<std::string>()),
                           QString::fromStdString(p[1].get<std::string>())});
    return params;
}

QString Quoted(const QString& text) {
    return QStringLiteral("“") + text + QStringLiteral("”");
}

bool IsDigits(QStringView s) {
    // ASCII digits only, as QChar::isDigit would also take those of other scripts; empty text is
    // refused, which also catches empty address parts and ports.
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Four decimal parts without leading zeros, which some readers would take for octal.
bool IsIPv4(const QString& text) {
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4) return false;
    for (const QString& p : parts) {
        // The length is limited before toInt, so the number cannot overflow. "0" passes; "01",
        // "256" and the empty part in "1..2.3" do not.
        if (!IsDigits(p) || p.size() > 3 || (p.size() > 1 && p.front() == u'0') || p.toInt() > 255)
            return false;
    }
    return true;
}

// The canonical text of an IPv6 literal, or empty. No zone: it means nothing on another machine.
QString IPv6(const QString& text) {
    // Requiring a colon keeps IPv4 literals and plain names out of the IPv6 parser.
    if (!text.contains(u':') || text.contains(u'%')) return {};
    for (const QChar c : text)
        if (!(c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':' || c == u'.'))
            return {};
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address_v6(text.toStdString(), ec);
    if (ec) return {};
    return QString::fromStdString(a.to_string());
}

// The host of a canonical address, or of a peer's "address:port".
QString HostOf(const QString& address) {
    if (address.startsWith(u'[')) return address.mid(1, address.indexOf(u']') - 1);
    if (address.count(u':') == 1) return address.left(address.indexOf(u':'));
    return address;
}

// A host as events keep it: canonical when it is an IP literal, an IPv4 address mapped into IPv6 as IPv4.
QString CanonicalHost(const QString& host) {
    // IPv4 text that passes is already canonical. Empty is returned for anything that is no IP
    // literal, and the caller decides what to keep then.
    if (IsIPv4(host)) return host;
    const QString v6 = IPv6(host);
    if (v6.isEmpty()) return {};
    const auto a = boost::asio::ip::make_address_v6(v6.toStdString());
    if (!a.is_v4_mapped()) return v6;
    return QString::fromStdString(
        boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a).to_string());
}

// Qt SQL binds a null QString as NULL; an absent text is stored as an empty one, NULL only where meant.
}  // namespace

QString SiteAddressJoin(const QString& host, unsigned short port) {
    if (port == kTerminalHttpPort) return host;
    // Without brackets the port could not be told from the last group of an IPv6 host: fe80::1
    // with port 80 becomes "[fe80::1]:80". `host` must come without brackets.
    return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
}

bool IsOnline(std::int64_t lastSeenMs, int heartbeatIntervalS, std::int64_t nowMs) {
    if (lastSeenMs <= 0) return false;
    // An interval of zero or less counts as 30 s, so the terminal stays online up to and including
    // 90,000 ms after its last callback. A last callback later than `nowMs` counts as online too.
    const std::int64_t interval = heartbeatIntervalS > 0 ? heartbeatIntervalS : 30;
    return nowMs - lastSeenMs <= 3 * interval * 1000;
}

TTerminalState StateOf(const TSiteTerminal& terminal, std::int64_t nowMs) {
    // Not heard from in time, registered or not, it is offline.
    const bool online = IsOnline(terminal.lastSeenMs, terminal.heartbeatIntervalS, nowMs);
    if (!terminal.registered) return online ? TTerminalState::Unregistered : TTerminalState::Offline;
    // Checked before online or offline, so a move shows however old it is. With lastSeenMs 1000
    // and movedMs 2000 the state is Moved; once lastSeenMs reaches 2000 the time-out decides
    // again.
    if (!terminal.movedHost.isEmpty() && terminal.movedMs > terminal.lastSeenMs) return TTerminalState::Moved;
    return online ? TTerminalState::Online : TTerminalState::Offline;
}

QString StateText(TTerminalState state) {
    switch (state) {
        case TTerminalState::Online:
            return QStringLiteral("在线");
        case TTerminalState::Offline:
            return QStringLiteral("离线");
        case TTerminalState::Moved:
            return QStringLiteral("地址变化?");
        case TTerminalState::Unregistered:
            break;
    }
    return QStringLiteral("未登记");
}

// Splits the text into host and port, checks the host, then the port. `canonical` is written only
// on success and `problem` only on failure.
bool SiteAddress(const QString& text, QString& canonical, QString& problem) {
    const QString t = text.trimmed();
    QString host;
    QString port;
    bool bracketed = false;
    if (t.startsWith(u'[')) {
        const qsizetype close = t.indexOf(u']');
        if (close > 0) {
            host = t.mid(1, close - 1);
            bracketed = true;
            const QString rest = t.mid(close + 1);
            // Anything but a port after the bracket, as in "[::1]x", empties the host so that the
            // address check below refuses it.
            if (!rest.isEmpty() && !rest.startsWith(u':')) host.clear();
            if (rest.startsWith(u':')) port = rest.mid(1);
            // An empty `port` means none was given, so a colon with nothing after it is marked
            // with a non-digit that the port check refuses.
            if (rest == QStringLiteral(":")) port = QStringLiteral("x");
        }
    } else if (t.count(u':') == 1) {
        // A single colon can only separate a port, since an IPv6 literal has at least two; with
        // more, the whole text is taken as the host.
        host = t.left(t.indexOf(u':'));
        port = t.mid(t.indexOf(u':') + 1);
        if (port.isEmpty()) port = QStringLiteral("x");
    } else {
        host = t;
    }
    QString canonicalHost;
    if (bracketed)
        canonicalHost = IPv6(host);
    else if (IsIPv4(host))
        canonicalHost = host;
    else if (!host.isEmpty() && port.isEmpty())
        canonicalHost = IPv6(host);
    if (t.isEmpty()) {
        problem = QStringLiteral("地址不能为空");
        return false;
    }
    if (canonicalHost.isEmpty()) {
        problem = QStringLiteral("地址") + Quoted(t) +
                  QStringLiteral("不是 IP 地址（只接受 IPv4 或 IPv6 地址，可带端口，不接受主机名）");
        return false;
    }
    unsigned short portNumber = kTerminalHttpPort;
    if (!port.isEmpty()) {
        // Five digits at most always fit an int; everything else becomes 0, which the range check
        // refuses. Leading zeros pass here and vanish in the canonical form: "00080" gives 80.
        const int p = IsDigits(port) && port.size() <= 5 ? port.toInt() : 0;
        if (p < 1 || p > 65535) {
            problem = QStringLiteral("地址") + Quoted(t) + QStringLiteral("的端口必须是 1 到 65535 的数字");
            return false;
        }
        portNumber = static_cast<unsigned short>(p);
    }
    canonical = SiteAddressJoin(canonicalHost, portNumber);
    return true;
}

QString SiteAddressHost(const QString& canonical) {
    return HostOf(canonical);
}

unsigned short SiteAddressPort(const QString& canonical) {
    const qsizetype colon = canonical.lastIndexOf(u':');
    // The last colon of a bare IPv6 host belongs to the address, so "fe80::1" has the default port
    // while "[fe80::1]:80" has 80. The digits are not checked again; the text must be canonical.
    const bool hasPort =
        canonical.startsWith(u'[') ? canonical.contains(QStringLiteral("]:")) : canonical.count(u':') == 1;
    if (!hasPort) return kTerminalHttpPort;
    return static_cast<unsigned short>(canonical.mid(colon + 1).toUInt());
}

TSiteEvent SiteEventFrom(std::chrono::system_clock::time_point received, std::string_view peer,
                         std::string_view path,
                         const std::vector<std::pair<std::string, std::string>>& params) {
    TSiteEvent e;
    e.receivedMs = std::chrono::duration_cast<std::chrono::milliseconds>(received.time_since_epoch()).count();
    e.peer = QString::fromUtf8(peer.data(), static_cast<qsizetype>(peer.size()));
    e.kind = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())).toLower();
    // Flags rather than a test for empty text, because an empty first value counts too: personId=
    // followed by PersonID=7 leaves the person empty.
    bool personSeen = false, keySeen = false;
    e.params.reserve(static_cast<qsizetype>(params.size()));
    // Names read as the listener reads them: without regard to letter case, the first of a name counting.
    for (const auto& [name, value] : params) {
        const QString v = QString::fromStdString(value);
        const std::string lower = AsciiLower(name);
        if (lower == "personid" && !personSeen) {
            e.personId = v;
            personSeen = true;
        } else if (lower == "devicekey" && !keySeen) {
            e.deviceKey = v;
            keySeen = true;
        }
        // Repeats and the sender's own spelling of the name are kept here, including those passed
        // over above.
        e.params.append({QString::fromStdString(name), v});
    }
    // Where it came from, not what it says of itself: anyone can post `ip=` with another terminal's address.
    const QString peerHost = HostOf(e.peer);
    e.address = CanonicalHost(peerHost);
    // A host that does not canonicalize, such as an IPv6 one with a zone, is kept as it came so
    // that the event still has an address.
    if (e.address.isEmpty()) e.address = peerHost;
    return e;
}

TEventParams TEventParams::Stored(QString text) {
    TEventParams p;
    // The text is not checked here; malformed text shows up only as an empty list when the pairs
    // are first read.
    p.stored_ = std::move(text);
    p.unread_ = true;
    return p;
}

const QList<TEventParams::TPair>& TEventParams::Pairs() const {
    // The first read changes the mutable members even though the method is const, which is why two
    // threads must not read one event at once. The text is dropped afterwards, so there is one
    // copy of the parameters and later changes to the pairs cannot leave it stale.
    if (unread_) {
        pairs_ = ParamsFromJson(stored_);
        stored_.clear();
        unread_ = false;
    }
    return pairs_;
}

QString TEventParams::Text() const {
    // Unread text goes back exactly as it was stored, without parsing; once read, it is written
    // anew from the pairs.
    return unread_ ? stored_ : ParamsJson(pairs_);
}

}  // namespace vantor
