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
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "site/SiteTypes.h"

namespace vantor {

class TSiteDb;

class TSiteStore {
public:
    static constexpr int kSchemaVersion = 4;  // what this program writes and reads
    static constexpr std::chrono::milliseconds kBusyTimeout = kSiteBusyTimeout;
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
    // Open(), or where the file takes no writes (a read-only mount, a file of another user), the file as
    // it is, for reading only: it must be of kSchemaVersion then, since it cannot be brought forward.
    TSiteResult OpenForReading();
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
    // Removes any terminal, registered or not, by its row id.
    TSiteResult RemoveTerminalById(std::int64_t id);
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
    // briefly; `deleted` counts what went. `maxBatches` > 0 stops after that many transactions (a writer
    // that deletes between its batches of new events).
    TSiteResult DeleteEventsBefore(std::int64_t cutoffMs, int batchRows = 1000,
                                   std::int64_t* deleted = nullptr, int maxBatches = 0);

    // --- Sent photos, of a registered terminal by its name or of any terminal by its device key
    // (TPhotoHolder); a name takes a plain QString.
    TSiteResult RecordSentPhoto(const TSentPhoto& photo);
    TSiteResult SentPhoto(const TPhotoHolder& terminal, const QString& faceId,
                          std::optional<TSentPhoto>& out);
    TSiteResult SentPhotos(const TPhotoHolder& terminal, QList<TSentPhoto>& out);
    TSiteResult ForgetSentPhoto(const TPhotoHolder& terminal, const QString& faceId);

    // --- Terminals as CSV: columns name, address, location, tag (header first, in any order)
    // Reads UTF-8, UTF-8 with BOM or GB18030. Every row is checked (required columns, empty name or
    // address, an address that is no IP literal, names or addresses repeated in the file or taken in the
    // store); any row error and nothing is imported. All rows go in one transaction.
    TTerminalImport ImportTerminalsCsv(QByteArrayView bytes);
    // The registered terminals, UTF-8 with a byte-order mark.
    TSiteResult ExportTerminalsCsv(QByteArray& out);

private:
    QString path_;
    std::unique_ptr<TSiteDb> state_;  // the connection and the work done on it
};

}  // namespace vantor
