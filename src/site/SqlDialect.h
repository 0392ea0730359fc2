#pragma once
// What differs between database systems, for the site store. SqlDialect.cpp is the one file that knows the
// store is SQLite (driver, PRAGMAs, column types, error codes); a PostgreSQL store replaces that file.
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

#include <chrono>

#include "site/SiteTypes.h"

namespace vantor::sitesql {

// The Qt SQL driver of the store's files.
QString DriverName();
// Connection options: the busy time-out, and read-only when `readOnly`.
QString ConnectOptions(bool readOnly, std::chrono::milliseconds busyTimeout);
// Statements for every connection right after it opens; they write nothing to the file.
QStringList SessionStatements();
// Statements that put the file in the mode the store needs (write-ahead log); run once the schema is
// known to be ours.
QStringList StorageStatements();
// A statement that reads the file's schema: the first read, which fails on a file that is no database.
QString ProbeStatement();
// Starts a transaction that writes, taking the write lock at once so that two writers queue up on the
// busy time-out instead of failing part way.
QString BeginWrite();
// The column types that differ.
QString IdColumn();  // an integer primary key that numbers new rows itself
QString BlobType();
// The statement that shows how `sql` would be run, for checking that an index serves a search.
QString QueryPlanOf(const QString& sql);
// What kind of refusal an error is.
TSiteFault FaultOf(const QSqlError& error);

}  // namespace vantor::sitesql
