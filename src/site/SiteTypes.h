#pragma once
// The values of the site store: terminals, events and their queries, sent photos, results; the rules for
// addresses and for a terminal's state. SiteStore.h is where they are used.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor {

// How long a connection waits for another one's lock before it gives up.
inline constexpr std::chrono::milliseconds kSiteBusyTimeout{5000};

enum class TSiteFault {
    None,
    Busy,      // another connection held its lock past the busy time-out
    ReadOnly,  // the file or its folder takes no writes
    Full,      // no room left on the disk
    Corrupt,   // not a site store, or a damaged one
    Newer,     // made by a newer program: refused and left untouched
    Conflict,  // a name, address or device key that another terminal has
    NotFound,  // no such terminal
    Invalid,   // a value the store does not take: an empty name, an address that is no IP address
    Other,
};

struct TSiteResult {
    TSiteFault fault = TSiteFault::None;
    QString text;  // empty on success
    explicit operator bool() const { return fault == TSiteFault::None; }
};

// A terminal of the site. One first known from a callback and not added yet is unregistered: it has no
// name, only what its callbacks told (device key, address, counts); Adopt registers it.
struct TSiteTerminal {
    std::int64_t id = 0;  // the store's; 0 for one not stored yet
    QString name;         // unique among registered terminals; empty while unregistered
    // "host" or "host:port" with an IPv4 or IPv6 literal ("[v6]:port"), canonical as SiteAddress makes
    // it; unique among registered terminals.
    QString address;
    QString location;
    QString tag;
    QString deviceKey;               // as the terminal reports it in its callbacks; empty until it sent one
    std::int64_t lastSeenMs = 0;     // the last callback, ms since the epoch; 0 for never
    std::optional<int> personCount;  // from the last heartbeat
    std::optional<int> faceCount;    // from the last heartbeat
    QString lastOutcome;             // the console's last command to it and how it ended
    std::int64_t lastOutcomeMs = 0;  // when; 0 for never
    int heartbeatIntervalS = 30;     // the interval the console last set on the terminal
    bool registered = false;
    // A registered terminal's device key heard from another host than its address: that host and when.
    // A callback proves nothing about who sent it, so the address stays until a person moves it
    // (UpdateTerminal); the mark goes then.
    QString movedHost;
    std::int64_t movedMs = 0;
};

enum class TTerminalState { Online, Offline, Unregistered, Moved };

// Online while the last callback is at most three heartbeat intervals old; a terminal never seen is offline.
bool IsOnline(std::int64_t lastSeenMs, int heartbeatIntervalS, std::int64_t nowMs);
// Moved while its key was last heard from another host than its address (later than from its address).
TTerminalState StateOf(const TSiteTerminal& terminal, std::int64_t nowMs);
// "在线", "离线", "未登记", "地址变化?".
QString StateText(TTerminalState state);

// An address as the store keeps it: an IPv4 literal (four decimal parts, no leading zeros), an IPv6 literal
// (in brackets when a port follows, no zone), an optional port 1-65535; host names are refused, since
// checking one would ask a name server. The canonical form leaves out the terminal's own HTTP port 8090 and
// writes IPv6 compressed in lower case. False with a Chinese reason in `problem`.
bool SiteAddress(const QString& text, QString& canonical, QString& problem);
// A host and port as a canonical address: the port left out when it is 8090, an IPv6 host in brackets before
// one.
QString SiteAddressJoin(const QString& host, unsigned short port);
// The host and port of a canonical address (8090 when it names none).
QString SiteAddressHost(const QString& canonical);
unsigned short SiteAddressPort(const QString& canonical);

// A callback's parameters: (name, value) pairs in arrival order, repeated names kept. Those of a stored
// event are taken apart from the store's text when first read, so that a search of many rows does not pay
// for the rows nobody looks at; like a QList, one event is read by one thread at a time.
class TEventParams {
public:
    using TPair = QPair<QString, QString>;
    TEventParams() = default;
    TEventParams(QList<TPair> pairs) : pairs_(std::move(pairs)) {}  // NOLINT: a list is the parameters
    TEventParams(std::initializer_list<TPair> pairs) : pairs_(pairs) {}
    // From the text Text() made, read when first asked for (text that is no list of pairs reads as none).
    static TEventParams Stored(QString text);

    const QList<TPair>& Pairs() const;
    QList<TPair>::const_iterator begin() const { return Pairs().begin(); }
    QList<TPair>::const_iterator end() const { return Pairs().end(); }
    qsizetype size() const { return Pairs().size(); }
    bool isEmpty() const { return Pairs().isEmpty(); }
    const TPair& operator[](qsizetype i) const { return Pairs()[i]; }
    void reserve(qsizetype n) { Writable().reserve(n); }
    void append(TPair pair) { Writable().append(std::move(pair)); }
    TEventParams& operator+=(const QList<TPair>& more) {
        Writable() += more;
        return *this;
    }
    friend bool operator==(const TEventParams& a, const TEventParams& b) { return a.Pairs() == b.Pairs(); }

    // As the store keeps them: JSON text, an array of [name, value] arrays.
    QString Text() const;

private:
    QList<TPair>& Writable() {
        (void)Pairs();
        return pairs_;
    }
    mutable QList<TPair> pairs_;
    mutable QString stored_;  // the text not read yet
    mutable bool unread_ = false;
};

// One callback as stored.
struct TSiteEvent {
    std::int64_t id = 0;  // the store's; 0 before it is written
    std::int64_t receivedMs = 0;
    QString peer;  // the connection's "address:port"
    QString kind;  // the lower-case path: "/heartbeat", "/attendance" (recognition), "/imgreg"
    // The host the callback came from (the connection's peer). The `ip` parameter is only what the sender
    // says of itself: it stays among the parameters and places nothing.
    QString address;
    QString deviceKey;
    QString personId;     // the first parameter named personId, in any letter case
    TEventParams params;  // every parameter, in arrival order, values exactly as received
};

// The event of a callback as the listener hands it over (TCallbackEntry's received, peer, path and
// params.Items()), so that the store needs nothing from the listener.
TSiteEvent SiteEventFrom(std::chrono::system_clock::time_point received, std::string_view peer,
                         std::string_view path,
                         const std::vector<std::pair<std::string, std::string>>& params);

// Where a page of events ends; the next page starts before it.
struct TEventCursor {
    std::int64_t receivedMs = 0;
    std::int64_t id = 0;
};

struct TEventQuery {
    // The terminals: events whose device key is one of `deviceKeys` or whose address is one of
    // `addresses` (hosts, as TSiteEvent::address). Both empty: every terminal.
    QStringList deviceKeys;
    QStringList addresses;
    QString personId;                     // empty: any
    QString kind;                         // a lower-case path such as "/attendance"; empty: any
    std::optional<std::int64_t> sinceMs;  // from, included
    std::optional<std::int64_t> untilMs;  // to, left out
    std::optional<TEventCursor> before;   // the previous page's `next`
    int limit = 100;
};

struct TEventPage {
    QList<TSiteEvent> events;          // newest first
    std::optional<TEventCursor> next;  // set when more events match
};

struct THourCount {
    std::int64_t hourStartMs = 0;  // the hour's first millisecond, hours aligned to local time at `sinceMs`
    std::int64_t count = 0;
};

// A photo the console sent to a terminal, so that a roster sync sends only what changed.
// The terminal photos were sent to: a registered terminal by its name, else (no name) by its device key.
struct TPhotoHolder {
    QString terminal;
    QString deviceKey;
    TPhotoHolder(QString name = {}) : terminal(std::move(name)) {}  // NOLINT: a name stands for its holder
    static TPhotoHolder ByKey(QString key) {
        TPhotoHolder h;
        h.deviceKey = std::move(key);
        return h;
    }
    QString Label() const { return terminal.isEmpty() ? deviceKey : terminal; }
};

struct TSentPhoto {
    QString terminal;  // the terminal's name; empty: `deviceKey` names it
    QString faceId;
    QByteArray sha256;  // 32 bytes
    std::int64_t sentMs = 0;
    QString deviceKey;  // when `terminal` is empty

    TPhotoHolder Holder() const { return terminal.isEmpty() ? TPhotoHolder::ByKey(deviceKey) : terminal; }
};

struct TTerminalImport {
    TSiteResult result;  // a row error makes it Invalid; nothing is imported then
    int imported = 0;
    QStringList rowErrors;  // "第 3 行：地址 10.0.0.1 与第 2 行重复"
};

}  // namespace vantor
