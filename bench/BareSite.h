#pragma once
// The baseline of the site benchmarks: a store file of the store's own schema written without the store,
// through one prepared insert, under the store's settings (WAL, synchronous NORMAL).
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "site/SiteStore.h"

namespace bench {

// Makes the file with the store's schema, opens it as connection "bare" and prepares `insert` on it (seven
// values: received_ms, peer, kind, address, device_key, person_id, params). Remove the connection with
// QSqlDatabase::removeDatabase("bare") once `db` and `insert` are gone.
inline void OpenBare(const QString& path, QSqlDatabase& db, QSqlQuery& insert) {
    {
        vantor::TSiteStore schema(path);
        if (const auto r = schema.Open(); !r) qFatal("%s", qPrintable(r.text));
    }
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
    db.setDatabaseName(path);
    if (!db.open()) qFatal("%s", qPrintable(db.lastError().text()));
    QSqlQuery pragma(db);
    pragma.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    pragma.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    insert = QSqlQuery(db);
    if (!insert.prepare(QStringLiteral("INSERT INTO events (received_ms, peer, kind, address, device_key, "
                                       "person_id, params) VALUES (?, ?, ?, ?, ?, ?, ?)")))
        qFatal("%s", qPrintable(insert.lastError().text()));
}

}  // namespace bench
