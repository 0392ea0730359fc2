#include "site/SiteSchema.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include "site/SqlDialect.h"

namespace vantor::sitesql {

namespace {

// {id} and {blob} stand for the column types that differ between databases.
QStringList Step(int version) {
    switch (version) {
        case 1:
            return {
                QStringLiteral("CREATE TABLE site_meta (name VARCHAR(64) PRIMARY KEY, value TEXT NOT NULL)"),
                // name NULL while unregistered; host is the address without its port, for matching the
                // host a callback comes from.
                QStringLiteral("CREATE TABLE terminals ("
                               "id {id}, "
                               "name TEXT UNIQUE, "
                               "address TEXT NOT NULL, "
                               "host TEXT NOT NULL, "
                               "location TEXT NOT NULL DEFAULT '', "
                               "tag TEXT NOT NULL DEFAULT '', "
                               "device_key TEXT UNIQUE, "
                               "last_seen_ms BIGINT NOT NULL DEFAULT 0, "
                               "person_count INTEGER, "
                               "face_count INTEGER, "
                               "last_outcome TEXT NOT NULL DEFAULT '', "
                               "last_outcome_ms BIGINT NOT NULL DEFAULT 0, "
                               "heartbeat_interval_s INTEGER NOT NULL DEFAULT 30, "
                               "registered INTEGER NOT NULL DEFAULT 0)"),
                // An unregistered terminal may share its address with a registered one (a new device on a
                // stale terminal's address) until someone sorts it out.
                QStringLiteral(
                    "CREATE UNIQUE INDEX terminals_address ON terminals (address) WHERE registered = 1"),
                QStringLiteral("CREATE INDEX terminals_host ON terminals (host)"),
                QStringLiteral("CREATE INDEX terminals_tag ON terminals (tag)"),
                QStringLiteral("CREATE TABLE events ("
                               "id {id}, "
                               "received_ms BIGINT NOT NULL, "
                               "peer TEXT NOT NULL, "
                               "kind TEXT NOT NULL, "
                               "address TEXT NOT NULL, "
                               "device_key TEXT NOT NULL, "
                               "person_id TEXT NOT NULL, "
                               "params TEXT NOT NULL)"),
                // A terminal's (or a person's) events newest first, paged by (received_ms, id): each search
                // walks one of these backwards from where the last page ended.
                QStringLiteral("CREATE INDEX events_device ON events (device_key, received_ms, id)"),
                QStringLiteral("CREATE INDEX events_address ON events (address, received_ms, id)"),
                QStringLiteral("CREATE INDEX events_person ON events (person_id, received_ms, id)"),
                // Unfiltered searches and the retention's deletes, oldest first.
                QStringLiteral("CREATE INDEX events_time ON events (received_ms, id)"),
            };
        case 2:
            return {
                QStringLiteral("CREATE TABLE sent_photos ("
                               "terminal_id BIGINT NOT NULL REFERENCES terminals (id) ON DELETE CASCADE, "
                               "face_id TEXT NOT NULL, "
                               "sha256 {blob} NOT NULL, "
                               "sent_ms BIGINT NOT NULL, "
                               "PRIMARY KEY (terminal_id, face_id))"),
            };
        case 3:
            // A registered terminal's key heard from another host: kept aside until a person moves it.
            return {
                QStringLiteral("ALTER TABLE terminals ADD COLUMN moved_host TEXT NOT NULL DEFAULT ''"),
                QStringLiteral("ALTER TABLE terminals ADD COLUMN moved_ms BIGINT NOT NULL DEFAULT 0"),
            };
        case 4:
            // Photos sent to a terminal that is known by the device key it answers with, not by a name in
            // the site (a roster sync to terminals given by address).
            return {
                QStringLiteral("CREATE TABLE sent_photos_by_key ("
                               "device_key TEXT NOT NULL, "
                               "face_id TEXT NOT NULL, "
                               "sha256 {blob} NOT NULL, "
                               "sent_ms BIGINT NOT NULL, "
                               "PRIMARY KEY (device_key, face_id))"),
            };
        default:
            return {};
    }
}

bool Exec(QSqlDatabase& db, const QString& sql, QSqlError& error) {
    QSqlQuery q(db);
    if (q.exec(sql)) return true;
    error = q.lastError();
    return false;
}

}  // namespace

bool ReadSchemaVersion(QSqlDatabase& db, int& version, bool& foreign, QSqlError& error) {
    version = 0;
    foreign = false;
    // Reading the schema is the first read of the file: a file that is no database fails here.
    QSqlQuery probe(db);
    if (!probe.exec(ProbeStatement())) {
        error = probe.lastError();
        return false;
    }
    const QStringList tables = db.tables();
    if (tables.isEmpty()) return true;
    if (!tables.contains(QStringLiteral("site_meta"))) {
        foreign = true;
        return true;
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT value FROM site_meta WHERE name = ?"));
    q.addBindValue(QStringLiteral("schema_version"));
    if (!q.exec()) {
        error = q.lastError();
        return false;
    }
    if (!q.next()) {
        foreign = true;
        return true;
    }
    bool ok = false;
    version = q.value(0).toString().toInt(&ok);
    if (!ok || version < 1) foreign = true;
    return true;
}

bool MigrateSchema(QSqlDatabase& db, int from, int to, QSqlError& error) {
    for (int version = from + 1; version <= to; ++version) {
        if (!Exec(db, BeginWrite(), error)) return false;
        // Another program may have taken this step while this one waited for the lock.
        int now = 0;
        bool foreign = false;
        bool ok = ReadSchemaVersion(db, now, foreign, error);
        const bool done = ok && now >= version;
        for (QString sql : ok && !done ? Step(version) : QStringList()) {
            sql.replace(QStringLiteral("{id}"), IdColumn()).replace(QStringLiteral("{blob}"), BlobType());
            if (!(ok = Exec(db, sql, error))) break;
        }
        if (ok && !done) {
            QSqlQuery q(db);
            q.prepare(version == 1 ? QStringLiteral("INSERT INTO site_meta (name, value) VALUES (?, ?)")
                                   : QStringLiteral("UPDATE site_meta SET value = ? WHERE name = ?"));
            if (version == 1) {
                q.addBindValue(QStringLiteral("schema_version"));
                q.addBindValue(QString::number(version));
            } else {
                q.addBindValue(QString::number(version));
                q.addBindValue(QStringLiteral("schema_version"));
            }
            if (!(ok = q.exec())) error = q.lastError();
        }
        if (ok) ok = Exec(db, QStringLiteral("COMMIT"), error);
        if (!ok) {
            QSqlError ignored;
            Exec(db, QStringLiteral("ROLLBACK"), ignored);
            return false;
        }
    }
    return true;
}

}  // namespace vantor::sitesql
