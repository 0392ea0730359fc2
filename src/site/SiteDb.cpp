/*
 * Keeps a site's terminals, the events they send and a record of the photos sent to them in one
 * SQLite file through Qt SQL. Opening looks at an existing file read-only, refuses a foreign or
 * newer one, and then migrates an older one. Changes to rows run inside a TWrite, which rolls back
 * unless Commit succeeded, so a method can return at a failure without undoing anything. Events
 * come in batches through AddEvents, which stores them and then has Sighted bring the terminals up
 * to date. Statements that run often stay compiled in statements_ and must go before the
 * connection does. Failures travel back as a TSiteResult whose text names the file, the action and
 * the reason.
 */
#include "site/SiteDb.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QUrl>
#include <QSqlRecord>
#include <algorithm>
#include <atomic>

#include "site/SiteSchema.h"
#include "site/SqlDialect.h"

namespace vantor {

namespace {

// Upper bound of a search page, whatever limit the query asks for. SearchSql and SearchEvents both
// clamp with it and must agree.
constexpr int kMaxPageRows = 100000;
constexpr std::int64_t kHourMs = 3600 * 1000;

QString Quoted(const QString& text) {
    return QStringLiteral("“") + text + QStringLiteral("”");
}

// Qt binds a null QString as SQL NULL, and a comparison with NULL matches no row. Storing and
// comparing an empty string instead keeps "column = ?" working for text that was never set.
QVariant Text(const QString& s) {
    return s.isNull() ? QVariant(QStringLiteral("")) : QVariant(s);
}
// The opposite of Text: empty becomes NULL. The device key needs this, because Sighted finds
// terminals still waiting for their key with "device_key IS NULL".
QVariant NullableText(const QString& s) {
    return s.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(s);
}
// On 64-bit Linux std::int64_t is long, for which QVariant has no constructor of its own; without
// the cast the call would be ambiguous.
QVariant Int64(std::int64_t v) {
    return QVariant(static_cast<qlonglong>(v));
}
QVariant NullableInt(const std::optional<int>& v) {
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<int>());
}

// TerminalFrom reads these columns by position, so a column put in the middle shifts the ones
// after it. Add new ones at the end, or renumber there.
const QString kTerminalColumns = QStringLiteral(
    "id, name, address, location, tag, device_key, last_seen_ms, person_count, face_count, last_outcome, "
    "last_outcome_ms, heartbeat_interval_s, registered, moved_host, moved_ms");

TSiteTerminal TerminalFrom(const QSqlQuery& q) {
    TSiteTerminal t;
    t.id = q.value(0).toLongLong();
    t.name = q.value(1).toString();
    t.address = q.value(2).toString();
    t.location = q.value(3).toString();
    t.tag = q.value(4).toString();
    t.deviceKey = q.value(5).toString();
    t.lastSeenMs = q.value(6).toLongLong();
    // NULL leaves the count unset, which keeps "not reported yet" apart from a reported zero. The
    // other columns read NULL as an empty string or 0.
    if (!q.value(7).isNull()) t.personCount = q.value(7).toInt();
    if (!q.value(8).isNull()) t.faceCount = q.value(8).toInt();
    t.lastOutcome = q.value(9).toString();
    t.lastOutcomeMs = q.value(10).toLongLong();
    t.heartbeatIntervalS = q.value(11).toInt();
    t.registered = q.value(12).toInt() != 0;
    t.movedHost = q.value(13).toString();
    t.movedMs = q.value(14).toLongLong();
    return t;
}

// Read by position in EventFrom, so the order here and the indexes there change together.
const QString kEventColumns =
    QStringLiteral("id, received_ms, peer, kind, address, device_key, person_id, params");

TSiteEvent EventFrom(const QSqlQuery& q) {
    TSiteEvent e;
    e.id = q.value(0).toLongLong();
    e.receivedMs = q.value(1).toLongLong();
    e.peer = q.value(2).toString();
    e.kind = q.value(3).toString();
    e.address = q.value(4).toString();
    e.deviceKey = q.value(5).toString();
    e.personId = q.value(6).toString();
    e.params = TEventParams::Stored(q.value(7).toString());
    return e;
}

// "(device_key IN (?, ?) OR address IN (?))" for the terminals of a query, with its values; empty when the
// query names none.
QString TerminalCondition(const TEventQuery& query, QVariantList& values) {
    QStringList parts;
    // Values are appended in the order of their question marks, device keys before addresses. The
    // caller must therefore place the condition in its SQL after the placeholders whose values are
    // already in the list. An empty list adds no part, since it would otherwise ask for "IN ()".
    const auto in = [&](const QString& column, const QStringList& list) {
        if (list.isEmpty()) return;
        QStringList marks;
        for (const QString& v : list) {
            marks << QStringLiteral("?");
            values << v;
        }
        parts << column + QStringLiteral(" IN (") + marks.join(QStringLiteral(", ")) + u')';
    };
    in(QStringLiteral("device_key"), query.deviceKeys);
    in(QStringLiteral("address"), query.addresses);
    if (parts.isEmpty()) return {};
    return u'(' + parts.join(QStringLiteral(" OR ")) + u')';
}

// Numbers the connection names for the whole process. Qt replaces a connection when another is
// added under the same name, so two databases open at once must not share one; atomic because they
// may be opened from different threads.
std::atomic<int> connectionCount{0};
}  // namespace

// --- The connection

TSiteDb::TSiteDb(QString path) : path_(std::move(path)) {}

TSiteDb::~TSiteDb() {
    Close();
}

void TSiteDb::Close() {
    statements_.clear();  // they belong to the connection
    // An empty name means no connection was made or it is already closed, so a repeated Close, or
    // the destructor after a failed Open, ends here.
    if (connection_.isEmpty()) return;
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        db.close();
    }
    // QSqlDatabase is a handle to a shared connection. The local handle ended with its block and
    // this one is emptied, because removeDatabase warns and breaks remaining queries if a handle
    // is still in use.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
    connection_.clear();
}

TSiteResult TSiteDb::Fail(TSiteFault fault, const QString& action, const QString& reason) const {
    return {fault, QDir::toNativeSeparators(path_) + QStringLiteral(": 无法") + action +
                       QStringLiteral("：") + reason};
}

// Takes the database's own text first, then Qt's combined text, then the driver's, so that the
// message has a reason whenever one of them does. The kind of fault comes from the error itself,
// not from the text chosen.
TSiteResult TSiteDb::SqlFail(const QSqlError& error, const QString& action) const {
    QString reason = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    if (reason.isEmpty()) reason = error.driverText();
    return Fail(sitesql::FaultOf(error), action, reason);
}

// Registers the connection without opening it, so the caller can still change the file name or
// options. The name goes back to the caller, who needs it for removeDatabase once its handles are
// gone.
QSqlDatabase TSiteDb::Connect(bool readOnly, QString& name) {
    name = QStringLiteral("vantor-site-%1").arg(connectionCount.fetch_add(1));
    QSqlDatabase db = QSqlDatabase::addDatabase(sitesql::DriverName(), name);
    db.setDatabaseName(path_);
    db.setConnectOptions(sitesql::ConnectOptions(readOnly, kSiteBusyTimeout));
    return db;
}

// The order matters: path checks, a read-only look at an existing file, the writing connection
// with its session settings, the version once more, and only then the statements and the migration
// that may change the file. Failures after the writing connection is made go through Close, so no
// half-opened connection stays behind.
TSiteResult TSiteDb::Open() {
    if (IsOpen()) return {};
    const QString action = QStringLiteral("打开站点数据库");
    const QFileInfo info(path_);
    if (info.isDir())
        return Fail(TSiteFault::Other, action, QStringLiteral("这是一个文件夹，不是站点数据库文件"));
    // Missing parent folders are created, and a folder that already exists counts as success.
    // SQLite creates a missing file but not the folder around it.
    if (!QDir().mkpath(info.absolutePath()))
        return Fail(TSiteFault::ReadOnly, action,
                    QStringLiteral("不能建立文件夹 ") + QDir::toNativeSeparators(info.absolutePath()));
    if (!QSqlDatabase::isDriverAvailable(sitesql::DriverName()))
        return Fail(TSiteFault::Other, action,
                    QStringLiteral("没有 Qt SQL 的 %1 驱动（libqt6sql6-sqlite）").arg(sitesql::DriverName()));

    // Shared by the look before and the check after connecting, so both judge a file alike. An
    // older version passes, because the migration below raises it; a version above kLatestSchema
    // can't be lowered and is refused.
    const auto refuse = [&](int version, bool foreign) -> TSiteResult {
        if (foreign)
            return Fail(TSiteFault::Corrupt, action, QStringLiteral("这不是站点数据库；文件没有改动"));
        if (version > sitesql::kLatestSchema)
            return Fail(
                TSiteFault::Newer, action,
                QStringLiteral("文件的结构版本是 %1，本程序只认识到版本 %2，请用更新的程序打开；文件没有改动")
                    .arg(version)
                    .arg(sitesql::kLatestSchema));
        return {};
    };

    // A file that exists is looked at read-only first: one this program must not touch stays as it was.
    if (info.exists()) {
        QString name;
        int version = 0;
        bool foreign = false;
        QSqlError error;
        bool read = false;
        {
            QSqlDatabase probe = Connect(true, name);
            read = probe.open() && sitesql::ReadSchemaVersion(probe, version, foreign, error);
            // When the probe did not open, ReadSchemaVersion was never called and error is still
            // empty, so the reason has to come from the connection.
            if (!probe.isOpen()) error = probe.lastError();
            probe.close();
        }
        // Possible only here, after the block has destroyed the probe handle that was using this
        // connection.
        QSqlDatabase::removeDatabase(name);
        if (!read) return SqlFail(error, action);
        if (TSiteResult r = refuse(version, foreign); !r) return r;
    }

    QString name;
    db_ = Connect(false, name);
    connection_ = name;
    if (!db_.open()) {
        const TSiteResult r = SqlFail(db_.lastError(), action);
        Close();
        return r;
    }
    QSqlError error;
    for (const QString& sql : sitesql::SessionStatements()) {
        QSqlQuery q(db_);
        if (!q.exec(sql)) {
            const TSiteResult r = SqlFail(q.lastError(), action);
            Close();
            return r;
        }
    }
    // Read again on the writing connection: a new file had no first look, and another process may
    // have changed an existing one since then.
    int version = 0;
    bool foreign = false;
    if (!sitesql::ReadSchemaVersion(db_, version, foreign, error)) {
        const TSiteResult r = SqlFail(error, action);
        Close();
        return r;
    }
    if (TSiteResult r = refuse(version, foreign); !r) {
        Close();
        return r;
    }
    // Run after the refusal above, so a file this program doesn't accept is turned away before
    // these statements reach it.
    for (const QString& sql : sitesql::StorageStatements()) {
        QSqlQuery q(db_);
        if (!q.exec(sql)) {
            const TSiteResult r = SqlFail(q.lastError(), action);
            Close();
            return r;
        }
    }
    if (version < sitesql::kLatestSchema &&
        !sitesql::MigrateSchema(db_, version, sitesql::kLatestSchema, error)) {
        const TSiteResult r = SqlFail(error, QStringLiteral("升级数据库结构（版本 %1）").arg(version));
        Close();
        return r;
    }
    // The version the file had on opening, before any migration, not the one it has now.
    foundVersion_ = version;
    return {};
}

TSiteResult TSiteDb::OpenForReading() {
    const TSiteResult r = Open();
    // Only a ReadOnly fault on an existing file goes on to the fallback. A corrupt or newer file
    // keeps the answer Open gave, and so does a path whose folder could not be made.
    if (r || r.fault != TSiteFault::ReadOnly || !QFileInfo(path_).isFile()) return r;
    // A file on a read-only mount, or one this user may only read: read it as it is. SQLite needs to
    // make the write-ahead log's index beside a WAL file even to read it; where it cannot, the file is
    // taken as one nobody changes (immutable), which a read-only mount is.
    const QString action = QStringLiteral("读取站点数据库");
    QSqlError error;
    // The plain read-only connection is tried first because it still respects locks and the
    // write-ahead log. Immutable makes SQLite skip both, so it is the last resort.
    for (const bool immutable : {false, true}) {
        QString name;
        db_ = Connect(true, name);
        connection_ = name;
        if (immutable) {
            // SQLite reads "?immutable=1" as a parameter only when the name is a file: URI opened
            // with the URI option; otherwise it would be part of the file name. Both settings must
            // be made before open.
            db_.setDatabaseName(QUrl::fromLocalFile(QFileInfo(path_).absoluteFilePath()).toString() +
                                QStringLiteral("?immutable=1"));
            db_.setConnectOptions(sitesql::ConnectOptions(true, kSiteBusyTimeout) +
                                  QStringLiteral(";QSQLITE_OPEN_URI"));
        }
        int version = 0;
        bool foreign = false;
        if (db_.open() && sitesql::ReadSchemaVersion(db_, version, foreign, error)) {
            if (foreign) {
                Close();
                return Fail(TSiteFault::Corrupt, action, QStringLiteral("这不是站点数据库"));
            }
            // Must be equal here, unlike in Open: an older file would need a migration, which this
            // connection can't write, and a newer one has a structure this program doesn't know.
            if (version != sitesql::kLatestSchema) {
                Close();
                return Fail(TSiteFault::ReadOnly, action,
                            QStringLiteral("文件的结构版本是 %1，本程序读的是版本 %2；文件只读，无法升级")
                                .arg(version)
                                .arg(sitesql::kLatestSchema));
            }
            foundVersion_ = version;
            return {};
        }
        // If the file opened but its version could not be read, error already holds that reason
        // and is kept. After the second round it is the immutable attempt's error that gets
        // reported.
        if (!db_.isOpen()) error = db_.lastError();
        Close();
    }
    return SqlFail(error, action);
}

// --- Transactions

TSiteDb::TWrite::TWrite(TSiteDb& state) : state_(state) {
    QSqlQuery q(state_.db_);
    // The outcome is kept rather than thrown, so callers test the object before their first
    // statement. Without that test, statements after a failed begin would each commit by
    // themselves.
    if (q.exec(sitesql::BeginWrite()))
        open_ = true;
    else
        error_ = q.lastError();
}

TSiteDb::TWrite::~TWrite() {
    // Nothing to undo when the begin failed or Commit succeeded. Methods declare their TWrite
    // before their local queries, so C++ destroys those queries first and none of them is still
    // reading when the rollback runs.
    if (!open_) return;
    QSqlQuery q(state_.db_);
    q.exec(QStringLiteral("ROLLBACK"));
}

bool TSiteDb::TWrite::Commit() {
    QSqlQuery q(state_.db_);
    if (!q.exec(QStringLiteral("COMMIT"))) {
        error_ = q.lastError();
        return false;  // the destructor rolls back
    }
    open_ = false;
    return true;
}

// Values go to the question marks in order. In Qt 6 a QVariant holding a null QString is not
// itself null, so it passes through Text and is stored as ''. The typed null from NullableText is
// null and stays SQL NULL.
bool TSiteDb::Exec(QSqlQuery& q, const QString& sql, const QVariantList& values) {
    if (!q.prepare(sql)) return false;
    for (const QVariant& v : values)
        q.addBindValue(v.typeId() == QMetaType::QString && !v.isNull() ? Text(v.toString()) : v);
    return q.exec();
}

// Finds the compiled statement by its exact SQL text, so values must travel as placeholders;
// written into the text, they would add an entry for each value. The pointer leads into
// statements_ and ends when RunKept drops the entry or Close clears the map. Empty values leave
// the binding to the caller, as AddEvents does row by row.
QSqlQuery* TSiteDb::Kept(const QString& sql, const QVariantList& values, QSqlError& error) {
    auto found = statements_.find(sql);
    if (found == statements_.end()) {
        QSqlQuery prepared(db_);
        prepared.setForwardOnly(true);
        if (!prepared.prepare(sql)) {
            error = prepared.lastError();
            return nullptr;
        }
        found = statements_.emplace(sql, std::move(prepared)).first;
    }
    QSqlQuery& q = found->second;
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& v = values[i];
        q.bindValue(i, v.typeId() == QMetaType::QString && !v.isNull() ? Text(v.toString()) : v);
    }
    return &q;
}

QSqlQuery* TSiteDb::RunKept(const QString& sql, const QVariantList& values, QSqlError& error) {
    QSqlQuery* q = Kept(sql, values, error);
    if (!q) return nullptr;
    if (q->exec()) return q;
    // Copied before the erase, which destroys the query q points to.
    error = q->lastError();
    statements_.erase(sql);  // compiled again next time, should the schema have changed under it
    return nullptr;
}

// --- Terminals

TSiteResult TSiteDb::CheckTerminal(const TSiteTerminal& t, std::int64_t self, QString& address,
                                   const QString& action) {
    // The shared rules for adding, changing and adopting a terminal. It should run inside the
    // caller's write transaction, so that no other writer takes the name or address between check
    // and write. self is the row being changed and is left out of the comparisons; AddTerminalIn
    // passes 0, its mark for no row. address returns the normalized form, which the caller stores.
    const QString name = t.name.trimmed();
    if (name.isEmpty()) return Fail(TSiteFault::Invalid, action, QStringLiteral("终端名称不能为空"));
    QString problem;
    if (!SiteAddress(t.address, address, problem)) return Fail(TSiteFault::Invalid, action, problem);
    if (t.heartbeatIntervalS < 1 || t.heartbeatIntervalS > 86400)
        return Fail(TSiteFault::Invalid, action, QStringLiteral("心跳间隔必须是 1 到 86400 秒"));
    QSqlQuery q(db_);
    // Names must differ among all rows, registered or not, because the other methods look a
    // terminal up by name alone.
    if (!Exec(q, QStringLiteral("SELECT id FROM terminals WHERE name = ? AND id <> ?"), {name, Int64(self)}))
        return SqlFail(q.lastError(), action);
    if (q.next())
        return Fail(TSiteFault::Conflict, action,
                    QStringLiteral("已有名为") + Quoted(name) + QStringLiteral("的终端"));
    // Only registered terminals block an address. An unregistered one at the same place is
    // probably the very device being added, and AddTerminalIn takes its row over.
    if (!Exec(q,
              QStringLiteral("SELECT name FROM terminals WHERE address = ? AND registered = 1 AND id <> ?"),
              {address, Int64(self)}))
        return SqlFail(q.lastError(), action);
    if (q.next())
        return Fail(TSiteFault::Conflict, action,
                    QStringLiteral("地址 ") + address + QStringLiteral(" 已是终端") +
                        Quoted(q.value(0).toString()) + QStringLiteral("的地址"));
    if (!t.deviceKey.isEmpty()) {
        if (!Exec(q, QStringLiteral("SELECT id FROM terminals WHERE device_key = ? AND id <> ?"),
                  {t.deviceKey, Int64(self)}))
            return SqlFail(q.lastError(), action);
        if (q.next())
            return Fail(TSiteFault::Conflict, action,
                        QStringLiteral("设备序列号 ") + t.deviceKey + QStringLiteral(" 已属于另一个终端"));
    }
    return {};
}

// Needs a transaction opened by the caller: AddTerminal opens one for a single terminal, the CSV
// import one for the whole file. It either registers a row that callbacks created or inserts a new
// one.
TSiteResult TSiteDb::AddTerminalIn(const TSiteTerminal& t) {
    const QString action = QStringLiteral("登记终端") + Quoted(t.name.trimmed());
    QString address;
    if (TSiteResult r = CheckTerminal(t, 0, address, action); !r) return r;
    // A terminal that already called in from this host is the one being added: it keeps its history.
    QSqlQuery q(db_);
    // Matches by host alone, since callbacks don't tell which port the terminal listens on. With
    // unregistered rows last seen at 5000 and 9000 on one host, the one seen at 9000 is registered
    // and the other stays; a tie goes to the lower id.
    if (!Exec(q,
              QStringLiteral(
                  "SELECT id FROM terminals WHERE host = ? AND registered = 0 ORDER BY last_seen_ms DESC, "
                  "id LIMIT 1"),
              {SiteAddressHost(address)}))
        return SqlFail(q.lastError(), action);
    const std::int64_t seen = q.next() ? q.value(0).toLongLong() : 0;
    q.finish();
    bool ok = false;
    if (seen) {
        QVariantList values{t.name.trimmed(), address, SiteAddressHost(address),
                            t.location,       t.tag,   t.heartbeatIntervalS};
        QString sql = QStringLiteral(
            "UPDATE terminals SET name = ?, address = ?, host = ?, location = ?, tag = ?, "
            "heartbeat_interval_s = ?, "
            "registered = 1");
        // Added only when the caller gives a key. Otherwise the row keeps the one learned from its
        // callbacks, which an unconditional assignment would wipe.
        if (!t.deviceKey.isEmpty()) {
            sql += QStringLiteral(", device_key = ?");
            values << t.deviceKey;
        }
        // The id comes last because its placeholder is in the WHERE appended below, after the
        // optional device key.
        values << Int64(seen);
        ok = Exec(q, sql + QStringLiteral(" WHERE id = ?"), values);
    } else {
        // Without a key the column becomes NULL, which lets Sighted fill it in from the first
        // callback out of this host.
        ok = Exec(q,
                  QStringLiteral("INSERT INTO terminals (name, address, host, location, tag, device_key, "
                                 "heartbeat_interval_s, registered) VALUES (?, ?, ?, ?, ?, ?, ?, 1)"),
                  {t.name.trimmed(), address, SiteAddressHost(address), t.location, t.tag,
                   NullableText(t.deviceKey), t.heartbeatIntervalS});
    }
    if (!ok) return SqlFail(q.lastError(), action);
    return {};
}

TSiteResult TSiteDb::AddTerminal(const TSiteTerminal& t) {
    const QString action = QStringLiteral("登记终端") + Quoted(t.name.trimmed());
    TWrite write(*this);
    if (!write) return SqlFail(write.Error(), action);
    if (TSiteResult r = AddTerminalIn(t); !r) return r;
    if (!write.Commit()) return SqlFail(write.Error(), action);
    return {};
}

// name is the terminal's present name and changed.name the one it gets. The device key, last-seen
// time and counts are not written, so they survive the edit.
TSiteResult TSiteDb::UpdateTerminal(const QString& name, const TSiteTerminal& changed) {
    const QString action = QStringLiteral("修改终端") + Quoted(name);
    TWrite write(*this);
    if (!write) return SqlFail(write.Error(), action);
    QSqlQuery q(db_);
    if (!Exec(q, QStringLiteral("SELECT id FROM terminals WHERE name = ?"), {name}))
        return SqlFail(q.lastError(), action);
    if (!q.next()) return Fail(TSiteFault::NotFound, action, QStringLiteral("没有这个终端"));
    const std::int64_t id = q.value(0).toLongLong();
    q.finish();
    QString address;
    if (TSiteResult r = CheckTerminal(changed, id, address, action); !r) return r;
    // In an UPDATE the expressions on the right see the row as it was, so "address = ?" compares
    // the old address with the new one although the same statement sets address. Changing only the
    // tag thus keeps the moved mark, while a new address clears it to '' and 0.
    if (!Exec(q,
              QStringLiteral("UPDATE terminals SET name = ?, address = ?, host = ?, location = ?, tag = ?, "
                             "heartbeat_interval_s = ?, "
                             // a person moved it: the mark of where its key was heard has been seen to
                             "moved_host = CASE WHEN address = ? THEN moved_host ELSE '' END, "
                             "moved_ms = CASE WHEN address = ? THEN moved_ms ELSE 0 END WHERE id = ?"),
              {changed.name.trimmed(), address, SiteAddressHost(address), changed.location, changed.tag,
               changed.heartbeatIntervalS, address, address, Int64(id)}))
        return SqlFail(q.lastError(), action);
    if (!write.Commit()) return SqlFail(write.Error(), action);
    return {};
}

TSiteResult TSiteDb::RemoveTerminal(const QString& name) {
    const QString action = QStringLiteral("删除终端") + Quoted(name);
    TWrite write(*this);
    if (!write) return SqlFail(write.Error(), action);
    QSqlQuery q(db_);
    if (!Exec(q, QStringLiteral("DELETE FROM terminals WHERE name = ?"), {name}))
        return SqlFail(q.lastError(), action);
    // No row deleted means no terminal has this name. The return leaves the transaction to roll
    // back, with nothing lost.
    if (q.numRowsAffected() < 1) return Fail(TSiteFault::NotFound, action, QStringLiteral("没有这个终端"));
    if (!write.Commit()) return SqlFail(write.Error(), action);
    return {};
}

// For terminals that can't be addressed by name: the rows Sighted inserts from callbacks get none.
TSiteResult TSiteDb::RemoveTerminalById(std::int64_t id) {
    const QString action = QStringLiteral("删除终端 #%1").arg(id);
    TWrite write(*this);
    if (!write) return SqlFail(write.Error(), action);
    QSqlQuery q(db_);
    if (!Exec(q, QStringLiteral("DELETE FROM terminals WHERE id = ?"), {Int64(id)}))
        return SqlFail(q.lastError(), action);
    if (q.numRowsAffected() < 1) return Fail(TSiteFault::NotFound, action, QStringLiteral("没有这个终端"));
    if (!write.Commit()) return SqlFail(write.Error(), action);
    return {};
}

// Registers a terminal that callbacks made known, chosen by id. Its address, device key and
// history stay as stored; only name, location, tag and the registered flag are written.
TSiteResult TSiteDb::Adopt(std::int64_t id, const QString& name, const QString& location,
                           const QString& tag) {
    const QString action = QStringLiteral("登记终端") + Quoted(name.trimmed());
    TWrite write(*this);
    if (!write) return SqlFail(write.Error(), action);
    QSqlQuery q(db_);
    if (!Exec(q,
              QStringLiteral("SELECT ") + kTerminalColumns + QStringLiteral(" FROM terminals WHERE id = ?"),
              {Int64(id)}))
        return SqlFail(q.lastError(), action);
    if (!q.next()) return Fail(TSiteFault::NotFound, action, QStringLiteral("没有这个终端"));
    TSiteTerminal t = TerminalFrom(q);
    q.finish();
    if (t.registered)
        return Fail(TSiteFault::Conflict, action, QStringLiteral("它已登记为") + Quoted(t.name));
    t.name = name;
    t.deviceKey.clear();  // its own, not a conflict
    QString address;
    // Checks the stored row under its new name, so adoption also fails if a registered terminal
    // already holds the same address.
    if (TSiteResult r = CheckTerminal(t, id, address, action); !r) return r;
    if (!Exec(q,
              QStringLiteral(
                  "UPDATE terminals SET name = ?, location = ?, tag = ?, registered = 1 WHERE id = ?"),
              {name.trimmed(), location, tag, Int64(id)}))
        return SqlFail(q.lastError(), action);
    if (!write.Commit()) return SqlFail(write.Error(), action);
    return {};
}

TSiteResult TSiteDb::Terminals(QList<TSiteTerminal>& out, const QString& tag) {
    out.clear();
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    QString sql = QStringLiteral("SELECT ") + kTerminalColumns + QStringLiteral(" FROM terminals");
    QVariantList values;
    if (!tag.isEmpty()) {
        sql += QStringLiteral(" WHERE tag = ?");
        values << tag;
    }
    // Registered terminals come first. Address and id settle the order among rows with equal
    // names, such as unregistered ones that have none, so the list doesn't shuffle between reads.
    sql += QStringLiteral(" ORDER BY registered DESC, name, address, id");
    if (!Exec(q, sql, values)) return SqlFail(q.lastError(), QStringLiteral("读取终端"));
    while (q.next()) out.append(TerminalFrom(q));
    return {};
}

// where goes into the SQL as it stands, so it must be fixed text from the code, with outside
// values passed as placeholders. Finding nothing is a success that leaves out empty. If several
// rows match, a registered one wins, then the lowest id.
TSiteResult TSiteDb::FindOne(const QString& where, const QVariantList& values,
                             std::optional<TSiteTerminal>& out) {
    out.reset();
    QSqlQuery q(db_);
    if (!Exec(q,
              QStringLiteral("SELECT ") + kTerminalColumns + QStringLiteral(" FROM terminals WHERE ") +
                  where + QStringLiteral(" ORDER BY registered DESC, id LIMIT 1"),
              values))
        return SqlFail(q.lastError(), QStringLiteral("读取终端"));
    if (q.next()) out = TerminalFrom(q);
    return {};
}

TSiteResult TSiteDb::RecordOutcome(const QString& name, const QString& outcome, std::int64_t atMs) {
    const QString action = QStringLiteral("记录终端") + Quoted(name) + QStringLiteral("的命令结果");
    TWrite write(*this);
    if (!write) return SqlFail(write.Error(), action);
    QSqlQuery q(db_);
    if (!Exec(q, QStringLiteral("UPDATE terminals SET last_outcome = ?, last_outcome_ms = ? WHERE name = ?"),
              {outcome, Int64(atMs), name}))
        return SqlFail(q.lastError(), action);
    // SQLite counts the rows matched, even if the new values equal the old ones, so zero can only
    // mean that the name is unknown.
    if (q.numRowsAffected() < 1) return Fail(TSiteFault::NotFound, action, QStringLiteral("没有这个终端"));
    if (!write.Commit()) return SqlFail(write.Error(), action);
    return {};
}

TSiteResult TSiteDb::SetHeartbeatInterval(const QString& name, int seconds) {
    const QString action = QStringLiteral("记录终端") + Quoted(name) + QStringLiteral("的心跳间隔");
    // The same range as in CheckTerminal, one second to one day (24 * 3600 = 86400); keep the two
    // in step. Checked before the transaction, so a bad value takes no write lock.
    if (seconds < 1 || seconds > 86400)
        return Fail(TSiteFault::Invalid, action, QStringLiteral("心跳间隔必须是 1 到 86400 秒"));
    TWrite write(*this);
    if (!write) return SqlFail(write.Error(), action);
    QSqlQuery q(db_);
    if (!Exec(q, QStringLiteral("UPDATE terminals SET heartbeat_interval_s = ? WHERE name = ?"),
              {seconds, name}))
        return SqlFail(q.lastError(), action);
    if (q.numRowsAffected() < 1) return Fail(TSiteFault::NotFound, action, QStringLiteral("没有这个终端"));
    if (!write.Commit()) return SqlFail(write.Error(), action);
    return {};
}

// --- Events

namespace {

// What one batch says about one terminal: its latest event, and the counts of its latest heartbeat.
struct TSighting {
    QString deviceKey;
    QString host;
    // -1 is below any real time, so the first event always replaces it. countsMs still at -1 after
    // the batch means no usable heartbeat, and Sighted then leaves the stored counts alone.
    std::int64_t lastMs = -1;
    std::int64_t countsMs = -1;
    std::optional<int> personCount, faceCount;
};

// The first parameter with this name decides, in any letter case. " 12 " gives 12 and "0" gives 0,
// while "-3", "x" or a missing parameter gives no value.
std::optional<int> CountParam(const TSiteEvent& e, const QString& name) {
    for (const auto& [n, v] : e.params) {
        if (n.compare(name, Qt::CaseInsensitive) != 0) continue;
        bool ok = false;
        const int value = v.trimmed().toInt(&ok);
        return ok && value >= 0 ? std::optional<int>(value) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// A batch is stored whole or not at all: the events and the terminal updates drawn from them share
// one transaction. An empty batch returns before taking the write lock.
TSiteResult TSiteDb::AddEvents(const QList<TSiteEvent>& events) {
    const QString action = QStringLiteral("写入事件");
    if (events.isEmpty()) return {};
    TWrite write(*this);
    if (!write) return SqlFail(write.Error(), action);
    QSqlError error;
    // Compiled once and bound anew for each event. The positions bound in the loop follow this
    // column list. Sighted, which may drop a failed statement from the map, runs only after the
    // last insert.
    QSqlQuery* kept =
        Kept(QStringLiteral("INSERT INTO events (received_ms, peer, kind, address, device_key, person_id, "
                            "params) VALUES (?, ?, ?, ?, ?, ?, ?)"),
             {}, error);
    if (!kept) return SqlFail(error, action);
    QSqlQuery& insert = *kept;
    QList<TSighting> sightings;
    // By device key and the host it came from: a key heard from two hosts is two sightings.
    QHash<QString, qsizetype> byKey;
    for (const TSiteEvent& e : events) {
        insert.bindValue(0, Int64(e.receivedMs));
        insert.bindValue(1, Text(e.peer));
        insert.bindValue(2, Text(e.kind));
        insert.bindValue(3, Text(e.address));
        insert.bindValue(4, Text(e.deviceKey));
        insert.bindValue(5, Text(e.personId));
        insert.bindValue(6, e.params.Text());
        if (!insert.exec()) return SqlFail(insert.lastError(), action);

        // The event is stored already; without key and host it just can't be tied to a terminal.
        if (e.deviceKey.isEmpty() && e.address.isEmpty()) continue;
        // The newline keeps the parts apart: key "ab" with host "c" and key "a" with host "bc"
        // would otherwise both become "abc".
        const QString key = e.deviceKey + u'\n' + e.address;
        qsizetype at = byKey.value(key, -1);
        if (at < 0) {
            at = sightings.size();
            byKey.insert(key, at);
            TSighting fresh;
            fresh.deviceKey = e.deviceKey;
            fresh.host = e.address;
            sightings.append(fresh);
        }
        TSighting& s = sightings[at];
        s.lastMs = std::max(s.lastMs, e.receivedMs);
        // Counts are taken only as a pair from one heartbeat. If the heartbeat at 1000 has both
        // and the one at 2000 has only personCount, the pair from 1000 stays while lastMs becomes
        // 2000. With equal times the later one in the batch wins.
        if (e.kind == QStringLiteral("/heartbeat") && e.receivedMs >= s.countsMs) {
            const auto persons = CountParam(e, QStringLiteral("personCount"));
            const auto faces = CountParam(e, QStringLiteral("faceCount"));
            if (persons && faces) {
                s.countsMs = e.receivedMs;
                s.personCount = persons;
                s.faceCount = faces;
            }
        }
    }
    // One call per key and host rather than per event: 200 events from three terminals, each at
    // one host, make three calls.
    for (const TSighting& s : sightings)
        if (TSiteResult r =
                Sighted(s.deviceKey, s.host, s.lastMs, s.countsMs >= 0, s.personCount, s.faceCount);
            !r)
            return r;
    if (!write.Commit()) return SqlFail(write.Error(), action);
    return {};
}

// Tries the cases in order: the key at its known host, the key at another host, a terminal at this
// host still without a key, and last a new unregistered row. A callback without a key skips to the
// match by host. It runs within AddEvents' transaction, so a failure takes the events back too.
TSiteResult TSiteDb::Sighted(const QString& deviceKey, const QString& host, std::int64_t atMs, bool counts,
                             std::optional<int> personCount, std::optional<int> faceCount) {
    // Runs for every terminal of every batch of callbacks: its statements are kept. `host` is where the
    // callbacks came from (the connection's peer), and nothing else a callback says places a terminal: a
    // password goes to a terminal's address, so only a person moves a registered one.
    const QString action = QStringLiteral("写入事件");
    const QString columns = QStringLiteral("id, address, registered, last_seen_ms");
    QSqlError error;
    // Without a host there is nothing to compare or place, even if a device key is present.
    if (host.isEmpty()) return {};
    // The usual case first: a known terminal calling from its address.
    const auto seen = [&](const QString& where, const QVariantList& keys, int& changed) -> TSiteResult {
        QString sql = QStringLiteral(
            "UPDATE terminals SET last_seen_ms = CASE WHEN last_seen_ms < ? THEN ? ELSE last_seen_ms END");
        // The time is bound twice, for the comparison and for the value. last_seen_ms only moves
        // forward: with 5000 stored, a late batch at 4000 leaves it at 5000.
        QVariantList values{Int64(atMs), Int64(atMs)};
        if (counts) {
            sql += QStringLiteral(", person_count = ?, face_count = ?");
            values << NullableInt(personCount) << NullableInt(faceCount);
        }
        // The SET values come before the WHERE keys, as in the text. The text varies only with
        // counts and the condition, so few statements end up in the cache.
        QSqlQuery* update = RunKept(sql + QStringLiteral(" WHERE ") + where, values + keys, error);
        if (!update) return SqlFail(error, action);
        changed = update->numRowsAffected();
        update->finish();
        return {};
    };
    int changed = 0;
    if (!deviceKey.isEmpty()) {
        if (TSiteResult r = seen(QStringLiteral("device_key = ? AND host = ?"), {deviceKey, host}, changed);
            !r)
            return r;
        if (changed > 0) return {};
        QSqlQuery* q = RunKept(
            QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM terminals WHERE device_key = ?"),
            {deviceKey}, error);
        if (!q) return SqlFail(error, action);
        if (q->next()) {
            // Its key from another host.
            const std::int64_t id = q->value(0).toLongLong();
            const QString address = q->value(1).toString();
            const bool registered = q->value(2).toInt() != 0;
            const std::int64_t lastSeen = q->value(3).toLongLong();
            // The columns are copied out above because finish discards the row. It also ends the
            // read before the same table is updated.
            q->finish();
            // The condition "moved_ms <= ?" keeps the newest mark: with one from 9000 stored, a
            // late callback at 7000 changes nothing, and that still counts as success.
            if (registered) {
                // Marked, not moved: the terminal is not seen, its counts are not taken.
                QSqlQuery* mark = RunKept(
                    QStringLiteral("UPDATE terminals SET moved_host = ?, moved_ms = ? WHERE id = ? AND "
                                   "moved_ms <= ?"),
                    {host, Int64(atMs), Int64(id), Int64(atMs)}, error);
                if (!mark) return SqlFail(error, action);
                mark->finish();
                return {};
            }
            // An unregistered terminal has no password to draw: it is where it calls from.
            if (atMs < lastSeen) return {};
            QString sql = QStringLiteral("UPDATE terminals SET last_seen_ms = ?, address = ?, host = ?");
            // Only the host changes; the port of the stored address is carried over, since the
            // callback's source says nothing about the port the terminal listens on.
            QVariantList values{Int64(atMs), SiteAddressJoin(host, SiteAddressPort(address)), host};
            if (counts) {
                sql += QStringLiteral(", person_count = ?, face_count = ?");
                values << NullableInt(personCount) << NullableInt(faceCount);
            }
            QSqlQuery* update = RunKept(sql + QStringLiteral(" WHERE id = ?"), values << Int64(id), error);
            if (!update) return SqlFail(error, action);
            update->finish();
            return {};
        }
        // A terminal added by hand takes its device key from a callback that comes from its address.
        QSqlQuery* bind = RunKept(
            QStringLiteral("UPDATE terminals SET device_key = ? WHERE id = (SELECT id FROM terminals WHERE "
                           "host = ? AND device_key IS NULL ORDER BY registered DESC, id LIMIT 1)"),
            {deviceKey, host}, error);
        if (!bind) return SqlFail(error, action);
        const int bound = bind->numRowsAffected();
        bind->finish();
        // The row now has its key, so the update can find it by key alone and add the time and
        // counts that the binding did not write.
        if (bound > 0) return seen(QStringLiteral("device_key = ?"), {deviceKey}, changed);
        // An unknown device gets a row with its host as address, and no name. The columns not
        // listed take their defaults from the schema. AddTerminalIn or Adopt can register the row
        // later.
        if (!RunKept(QStringLiteral(
                         "INSERT INTO terminals (address, host, device_key, last_seen_ms, person_count, "
                         "face_count) VALUES (?, ?, ?, ?, ?, ?)"),
                     {host, host, deviceKey, Int64(atMs), NullableInt(personCount), NullableInt(faceCount)},
                     error))
            return SqlFail(error, action);
        return {};
    }
    // A callback without a key belongs to the terminal at the host it came from.
    return seen(QStringLiteral("id = (SELECT id FROM terminals WHERE host = ? ORDER BY registered DESC, id "
                               "LIMIT 1)"),
                {host}, changed);
}

namespace {

// The search's statement and its values, newest first, one row more than a page.
QString SearchSql(const TEventQuery& query, QVariantList& values) {
    // Each filter adds its condition and its value together, which keeps placeholders and values
    // in the same order. SearchEvents and ExplainSearch both build their SQL here, so the plan
    // shown belongs to the real search.
    QStringList where;
    if (const QString terminals = TerminalCondition(query, values); !terminals.isEmpty()) where << terminals;
    if (!query.personId.isEmpty()) {
        where << QStringLiteral("person_id = ?");
        values << query.personId;
    }
    if (!query.kind.isEmpty()) {
        where << QStringLiteral("kind = ?");
        values << query.kind;
    }
    if (query.sinceMs) {
        where << QStringLiteral("received_ms >= ?");
        values << Int64(*query.sinceMs);
    }
    // The end is exclusive and the start inclusive, so neighbouring ranges that share a boundary
    // don't return an event twice.
    if (query.untilMs) {
        where << QStringLiteral("received_ms < ?");
        values << Int64(*query.untilMs);
    }
    // Compares time first and id second, matching the ORDER BY below. After a page ending at
    // (5000, 12), the next may hold (5000, 11) and (4999, 80) but not (5000, 13), so events of the
    // same millisecond are neither repeated nor skipped.
    if (query.before) {
        where << QStringLiteral("(received_ms, id) < (?, ?)");
        values << Int64(query.before->receivedMs) << Int64(query.before->id);
    }
    QString sql = QStringLiteral("SELECT ") + kEventColumns + QStringLiteral(" FROM events");
    if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY received_ms DESC, id DESC LIMIT ?");
    values << std::clamp(query.limit, 1, kMaxPageRows) + 1;  // one more tells whether another page follows
    return sql;
}

}  // namespace

TSiteResult TSiteDb::SearchEvents(const TEventQuery& query, TEventPage& out) {
    out = {};
    QVariantList values;
    const QString sql = SearchSql(query, values);
    // Must clamp exactly as SearchSql does; otherwise the extra row would be returned as an event
    // or never noticed.
    const int limit = std::clamp(query.limit, 1, kMaxPageRows);
    QSqlError error;
    QSqlQuery* kept = RunKept(sql, values, error);
    if (!kept) return SqlFail(error, QStringLiteral("查询事件"));
    QSqlQuery& q = *kept;
    // The statement is kept for the next search; its read ends with this one.
    const auto finish = qScopeGuard([&q] { q.finish(); });
    while (q.next()) {
        // This row exists only to show that more follow, so it is dropped and the cursor points at
        // the last one returned. With a limit of 50, a 51st row sets next from the 50th; exactly
        // 50 rows leave next unset.
        if (out.events.size() == limit) {
            const TSiteEvent& last = out.events.back();
            out.next = TEventCursor{last.receivedMs, last.id};
            break;
        }
        out.events.append(EventFrom(q));
    }
    return {};
}

TSiteResult TSiteDb::RecognitionsPerHour(const TEventQuery& terminals, std::int64_t sinceMs,
                                         std::int64_t untilMs, QList<THourCount>& out) {
    out.clear();
    // Shifts the times so that hours break on the local clock, also in zones that aren't a whole
    // number of hours from UTC. At +5:30 the offset is 19800000: an event at 1800000 falls in hour
    // 21600000 / 3600000 = 6, and 6 * 3600000 - 19800000 gives back 1800000 as its start. The
    // offset at sinceMs serves the whole range.
    const std::int64_t offset =
        static_cast<std::int64_t>(QDateTime::fromMSecsSinceEpoch(sinceMs).offsetFromUtc()) * 1000;
    // In the order of the placeholders, the offset in the SELECT first; TerminalCondition appends
    // its own values after these.
    QVariantList values{Int64(offset), QStringLiteral("/attendance"), Int64(sinceMs), Int64(untilMs)};
    QString sql = QStringLiteral(
        "SELECT (received_ms + ?) / 3600000 AS hour, COUNT(*) FROM events WHERE kind = ? AND received_ms >= "
        "? AND "
        "received_ms < ?");
    if (const QString t = TerminalCondition(terminals, values); !t.isEmpty())
        sql += QStringLiteral(" AND ") + t;
    // Hours without a recognition give no row, so the caller has to fill gaps itself. The first
    // hour may start before sinceMs when that lies in mid-hour.
    sql += QStringLiteral(" GROUP BY hour ORDER BY hour");
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    if (!Exec(q, sql, values)) return SqlFail(q.lastError(), QStringLiteral("统计识别记录"));
    while (q.next()) out.append({q.value(0).toLongLong() * kHourMs - offset, q.value(1).toLongLong()});
    return {};
}

// Deletes the oldest events first, each batch in its own transaction, so other writers get a turn
// between batches. A failure later on leaves the earlier batches deleted.
TSiteResult TSiteDb::DeleteEventsBefore(std::int64_t cutoffMs, int batchRows, std::int64_t* deleted,
                                        int maxBatches) {
    const QString action = QStringLiteral("删除旧事件");
    if (deleted) *deleted = 0;
    // With 0, each round would delete nothing and "n < batchRows" would never end the loop; a
    // negative LIMIT means no limit in SQLite.
    batchRows = std::max(1, batchRows);
    for (int batches = 1;; ++batches) {
        TWrite write(*this);
        if (!write) return SqlFail(write.Error(), action);
        QSqlQuery q(db_);
        if (!Exec(q,
                  QStringLiteral(
                      "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE received_ms < ? ORDER BY "
                      "received_ms, id LIMIT ?)"),
                  {Int64(cutoffMs), batchRows}))
            return SqlFail(q.lastError(), action);
        const int n = q.numRowsAffected();
        if (!write.Commit()) return SqlFail(write.Error(), action);
        // Added after the commit, so the total counts only rows that are really gone, even when a
        // later batch fails.
        if (deleted) *deleted += n;
        // A short batch means nothing older is left: 2500 rows in batches of 1000 go as 1000, 1000
        // and 500. Exactly 2000 need a third, empty batch. batches starts at 1, so a maxBatches of
        // 0 or less sets no cap.
        if (n < batchRows || batches == maxBatches) return {};
    }
}

TSiteResult TSiteDb::ExplainSearch(const TEventQuery& query, QStringList& plan) {
    plan.clear();
    QVariantList values;
    const QString sql = SearchSql(query, values);
    QSqlQuery q(db_);
    if (!Exec(q, sitesql::QueryPlanOf(sql), values))
        return SqlFail(q.lastError(), QStringLiteral("查询执行计划"));
    // SQLite puts the readable description in the last column of its query plan, after the numeric
    // ones.
    const int detail = q.record().count() - 1;
    while (q.next()) plan << q.value(detail).toString();
    return {};
}

// --- Sent photos

TSiteResult TSiteDb::TerminalId(const QString& name, const QString& action, std::int64_t& id) {
    QSqlQuery q(db_);
    if (!Exec(q, QStringLiteral("SELECT id FROM terminals WHERE name = ?"), {name}))
        return SqlFail(q.lastError(), action);
    if (!q.next()) return Fail(TSiteFault::NotFound, action, QStringLiteral("没有终端") + Quoted(name));
    id = q.value(0).toLongLong();
    return {};
}

TSiteResult TSiteDb::RecordSentPhoto(const TSentPhoto& photo) {
    const QString action =
        QStringLiteral("记录发给终端") + Quoted(photo.Holder().Label()) + QStringLiteral("的照片");
    TWrite write(*this);
    if (!write) return SqlFail(write.Error(), action);
    QSqlQuery q(db_);
    // An empty terminal name means the holder is known only by its device key, and the record goes
    // to a table of its own. SentPhotos and ForgetSentPhoto choose by the same test and must keep
    // doing so to find it.
    if (photo.terminal.isEmpty()) {
        if (!Exec(
                q,
                QStringLiteral("INSERT INTO sent_photos_by_key (device_key, face_id, sha256, sent_ms) VALUES "
                               "(?, ?, ?, ?) ON CONFLICT (device_key, face_id) DO UPDATE SET sha256 = "
                               "excluded.sha256, sent_ms = excluded.sent_ms"),
                {photo.deviceKey, photo.faceId, photo.sha256, Int64(photo.sentMs)}))
            return SqlFail(q.lastError(), action);
    } else {
        std::int64_t id = 0;
        if (TSiteResult r = TerminalId(photo.terminal, action, id); !r) return r;
        // One row per terminal and face: sending a face again replaces the hash and time instead
        // of adding a second record. TerminalId runs in the same transaction, so the id can't
        // vanish before this insert.
        if (!Exec(q,
                  QStringLiteral(
                      "INSERT INTO sent_photos (terminal_id, face_id, sha256, sent_ms) VALUES (?, ?, ?, ?) "
                      "ON CONFLICT (terminal_id, face_id) DO UPDATE SET sha256 = excluded.sha256, sent_ms = "
                      "excluded.sent_ms"),
                  {Int64(id), photo.faceId, photo.sha256, Int64(photo.sentMs)}))
            return SqlFail(q.lastError(), action);
    }
    if (!write.Commit()) return SqlFail(write.Error(), action);
    return {};
}

// An unknown terminal gives an empty list and success, because the join finds no row;
// RecordSentPhoto and ForgetSentPhoto report NotFound instead.
TSiteResult TSiteDb::SentPhotos(const TPhotoHolder& terminal, const QString& faceId, QList<TSentPhoto>& out) {
    out.clear();
    const QString action =
        QStringLiteral("读取发给终端") + Quoted(terminal.Label()) + QStringLiteral("的照片");
    const bool byKey = terminal.terminal.isEmpty();
    QString sql = byKey ? QStringLiteral(
                              "SELECT p.face_id, p.sha256, p.sent_ms FROM sent_photos_by_key p "
                              "WHERE p.device_key = ?")
                        : QStringLiteral(
                              "SELECT p.face_id, p.sha256, p.sent_ms FROM sent_photos p JOIN terminals "
                              "t ON t.id = p.terminal_id WHERE t.name = ?");
    QVariantList values{byKey ? terminal.deviceKey : terminal.terminal};
    // Null, not empty, asks for all faces. An empty but non-null id still filters and matches only
    // records with an empty face id.
    if (!faceId.isNull()) {
        sql += QStringLiteral(" AND p.face_id = ?");
        values << faceId;
    }
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    if (!Exec(q, sql + QStringLiteral(" ORDER BY p.face_id"), values)) return SqlFail(q.lastError(), action);
    while (q.next())
        out.append({terminal.terminal, q.value(0).toString(), q.value(1).toByteArray(),
                    q.value(2).toLongLong(), byKey ? terminal.deviceKey : QString()});
    return {};
}

// Forgetting a photo that was never recorded succeeds, since the affected rows aren't checked; a
// terminal name that doesn't exist still fails in TerminalId.
TSiteResult TSiteDb::ForgetSentPhoto(const TPhotoHolder& terminal, const QString& faceId) {
    const QString action =
        QStringLiteral("删除发给终端") + Quoted(terminal.Label()) + QStringLiteral("的照片记录");
    TWrite write(*this);
    if (!write) return SqlFail(write.Error(), action);
    QSqlQuery q(db_);
    if (terminal.terminal.isEmpty()) {
        if (!Exec(q, QStringLiteral("DELETE FROM sent_photos_by_key WHERE device_key = ? AND face_id = ?"),
                  {terminal.deviceKey, faceId}))
            return SqlFail(q.lastError(), action);
    } else {
        std::int64_t id = 0;
        if (TSiteResult r = TerminalId(terminal.terminal, action, id); !r) return r;
        if (!Exec(q, QStringLiteral("DELETE FROM sent_photos WHERE terminal_id = ? AND face_id = ?"),
                  {Int64(id), faceId}))
            return SqlFail(q.lastError(), action);
    }
    if (!write.Commit()) return SqlFail(write.Error(), action);
    return {};
}

}  // namespace vantor
