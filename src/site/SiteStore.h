#pragma once
// The site store: the terminals an installer commissioned, every callback they sent (events), and which
// photos went to which terminal. One SQLite file in WAL mode through Qt SQL, so the window's listener and a
// `vantorctl listen --site` on the same file can both write; SQLite's own SQL lives in SqlDialect.cpp
// alone, the rest is SQL that a PostgreSQL store could run too.
//
// A TSiteStore is one connection and belongs to the thread that opened it (Qt SQL's rule). Every call
// returns a TSiteResult whose text names the file and what was refused:
//     "/home/a/.local/share/org.faceopen.console/site.sqlite: 无法写入事件：database is locked"
// Passwords are never here: they live in the desktop's keyring (Keyring.h), under the terminal's name.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor {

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
};

enum class TTerminalState { Online, Offline, Unregistered };

// Online while the last callback is at most three heartbeat intervals old; a terminal never seen is offline.
bool IsOnline(std::int64_t lastSeenMs, int heartbeatIntervalS, std::int64_t nowMs);
TTerminalState StateOf(const TSiteTerminal& terminal, std::int64_t nowMs);
// "在线", "离线", "未登记".
QString StateText(TTerminalState state);

// An address as the store keeps it: an IPv4 literal (four decimal parts, no leading zeros), an IPv6 literal
// (in brackets when a port follows, no zone), an optional port 1-65535; host names are refused, since
// checking one would ask a name server. The canonical form leaves out the terminal's own HTTP port 8090 and
// writes IPv6 compressed in lower case. False with a Chinese reason in `problem`.
bool SiteAddress(const QString& text, QString& canonical, QString& problem);
// The host and port of a canonical address (8090 when it names none).
QString SiteAddressHost(const QString& canonical);
unsigned short SiteAddressPort(const QString& canonical);

// One callback as stored.
struct TSiteEvent {
    std::int64_t id = 0;  // the store's; 0 before it is written
    std::int64_t receivedMs = 0;
    QString peer;     // the connection's "address:port"
    QString kind;     // the lower-case path: "/heartbeat", "/attendance" (recognition), "/imgreg"
    QString address;  // the terminal's host: the `ip` parameter when present, else the peer's address
    QString deviceKey;
    QString personId;                       // the first parameter named personId, in any letter case
    QList<QPair<QString, QString>> params;  // every parameter, in arrival order, values exactly as received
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
struct TSentPhoto {
    QString terminal;  // the terminal's name
    QString faceId;
    QByteArray sha256;  // 32 bytes
    std::int64_t sentMs = 0;
};

struct TTerminalImport {
    TSiteResult result;  // a row error makes it Invalid; nothing is imported then
    int imported = 0;
    QStringList rowErrors;  // "第 3 行：地址 10.0.0.1 与第 2 行重复"
};

class TSiteStore {
public:
    static constexpr int kSchemaVersion = 2;  // what this program writes and reads
    static constexpr std::chrono::milliseconds kBusyTimeout{5000};
    static constexpr int kDefaultRetentionDays = 90;

    // The desktop's per-user data folder + "/org.faceopen.console/site.sqlite" (by the application id, so
    // that the window and vantorctl share it).
    static QString DefaultPath();

    // Nothing is opened yet; an empty path is DefaultPath().
    explicit TSiteStore(QString path = {});
    ~TSiteStore();
    TSiteStore(const TSiteStore&) = delete;
    TSiteStore& operator=(const TSiteStore&) = delete;

    // Makes the folder and the file when missing, switches to WAL and brings the schema up to
    // kSchemaVersion. A file of a newer schema is refused (Newer) and not written to.
    TSiteResult Open();
    bool IsOpen() const;
    const QString& Path() const { return path_; }
    // The schema version found in the file when it was opened (before migrating); 0 for a new file.
    int FoundVersion() const;

    // --- Terminals
    // Adds a registered terminal: name and a valid address required, both unique; the address is kept in
    // canonical form. An unregistered terminal with the same address is taken over (adopted) under the
    // name instead of making a second row.
    TSiteResult AddTerminal(const TSiteTerminal& terminal);
    // Changes the registered terminal `name` to `changed`'s name, address, location, tag and heartbeat
    // interval.
    TSiteResult UpdateTerminal(const QString& name, const TSiteTerminal& changed);
    TSiteResult RemoveTerminal(const QString& name);
    // Registers the unregistered terminal `id` under `name`.
    TSiteResult Adopt(std::int64_t id, const QString& name, const QString& location = {},
                      const QString& tag = {});
    // Every terminal (registered ones by name, then unregistered by address), or those with `tag`.
    TSiteResult Terminals(QList<TSiteTerminal>& out, const QString& tag = {});
    // nullopt in `out` when there is none.
    TSiteResult FindByName(const QString& name, std::optional<TSiteTerminal>& out);
    TSiteResult FindByAddress(const QString& address, std::optional<TSiteTerminal>& out);
    TSiteResult FindByDeviceKey(const QString& deviceKey, std::optional<TSiteTerminal>& out);
    TSiteResult RecordOutcome(const QString& name, const QString& outcome, std::int64_t atMs);
    TSiteResult SetHeartbeatInterval(const QString& name, int seconds);

    // --- Events
    // Stores the events in one transaction and brings their terminals up to date: last seen, address, a
    // heartbeat's counts; an unknown device key makes an unregistered terminal.
    TSiteResult AddEvents(const QList<TSiteEvent>& events);
    TSiteResult SearchEvents(const TEventQuery& query, TEventPage& out);
    // How the database would run SearchEvents(query): one line per step, to check that an index serves it.
    TSiteResult ExplainSearch(const TEventQuery& query, QStringList& plan);
    // Recognitions (/attendance) per hour of [sinceMs, untilMs) for the terminals of `terminals` (its
    // deviceKeys and addresses; the rest of it is not read); hours without any are left out.
    TSiteResult RecognitionsPerHour(const TEventQuery& terminals, std::int64_t sinceMs, std::int64_t untilMs,
                                    QList<THourCount>& out);
    // Deletes events received before `cutoffMs`, `batchRows` per transaction, so that writers are held only
    // briefly; `deleted` counts what went.
    TSiteResult DeleteEventsBefore(std::int64_t cutoffMs, int batchRows = 1000,
                                   std::int64_t* deleted = nullptr);

    // --- Sent photos
    TSiteResult RecordSentPhoto(const TSentPhoto& photo);
    TSiteResult SentPhoto(const QString& terminal, const QString& faceId, std::optional<TSentPhoto>& out);
    TSiteResult SentPhotos(const QString& terminal, QList<TSentPhoto>& out);
    TSiteResult ForgetSentPhoto(const QString& terminal, const QString& faceId);

    // --- Terminals as CSV: columns name, address, location, tag (header first, in any order)
    // Reads UTF-8, UTF-8 with BOM or GB18030. Every row is checked (required columns, empty name or
    // address, an address that is no IP literal, names or addresses repeated in the file or taken in the
    // store); any row error and nothing is imported. All rows go in one transaction.
    TTerminalImport ImportTerminalsCsv(QByteArrayView bytes);
    // The registered terminals, UTF-8 with a byte-order mark.
    TSiteResult ExportTerminalsCsv(QByteArray& out);

    struct TState;  // the connection and its prepared statements

private:
    QString path_;
    std::unique_ptr<TState> state_;
};

}  // namespace vantor
