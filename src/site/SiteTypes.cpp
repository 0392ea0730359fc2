#include "site/SiteTypes.h"

#include <QStringList>
#include <algorithm>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "core/Ports.h"
#include "core/Text.h"

namespace vantor {

namespace {

QString Quoted(const QString& text) {
    return QStringLiteral("“") + text + QStringLiteral("”");
}

bool IsDigits(QStringView s) {
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Four decimal parts without leading zeros, which some readers would take for octal.
bool IsIPv4(const QString& text) {
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4) return false;
    for (const QString& p : parts) {
        if (!IsDigits(p) || p.size() > 3 || (p.size() > 1 && p.front() == u'0') || p.toInt() > 255)
            return false;
    }
    return true;
}

// The canonical text of an IPv6 literal, or empty. No zone: it means nothing on another machine.
QString IPv6(const QString& text) {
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
    return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
}

bool IsOnline(std::int64_t lastSeenMs, int heartbeatIntervalS, std::int64_t nowMs) {
    if (lastSeenMs <= 0) return false;
    const std::int64_t interval = heartbeatIntervalS > 0 ? heartbeatIntervalS : 30;
    return nowMs - lastSeenMs <= 3 * interval * 1000;
}

TTerminalState StateOf(const TSiteTerminal& terminal, std::int64_t nowMs) {
    if (!terminal.registered) return TTerminalState::Unregistered;
    return IsOnline(terminal.lastSeenMs, terminal.heartbeatIntervalS, nowMs) ? TTerminalState::Online
                                                                             : TTerminalState::Offline;
}

QString StateText(TTerminalState state) {
    switch (state) {
        case TTerminalState::Online:
            return QStringLiteral("在线");
        case TTerminalState::Offline:
            return QStringLiteral("离线");
        case TTerminalState::Unregistered:
            break;
    }
    return QStringLiteral("未登记");
}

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
            if (!rest.isEmpty() && !rest.startsWith(u':')) host.clear();
            if (rest.startsWith(u':')) port = rest.mid(1);
            if (rest == QStringLiteral(":")) port = QStringLiteral("x");
        }
    } else if (t.count(u':') == 1) {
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
    bool personSeen = false, keySeen = false, ipSeen = false;
    QString ip;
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
        } else if (lower == "ip" && !ipSeen) {
            ip = v;
            ipSeen = true;
        }
        e.params.append({QString::fromStdString(name), v});
    }
    e.address = CanonicalHost(ip.trimmed());
    if (e.address.isEmpty()) {
        const QString peerHost = HostOf(e.peer);
        e.address = CanonicalHost(peerHost);
        if (e.address.isEmpty()) e.address = peerHost;
    }
    return e;
}

}  // namespace vantor
