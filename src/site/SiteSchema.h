#pragma once
// The store's schema, one step per version: step N brings a version N-1 file to version N. A file records
// its version in site_meta; a store opened by an older program keeps working once each later step ran.
#include <QSqlDatabase>
#include <QSqlError>

namespace vantor::sitesql {

constexpr int kLatestSchema = 4;

// The version a file records; 0 for a file without tables. False with `error` when it cannot be read.
// `foreign` is set for a file with tables but no site_meta: some other program's database.
bool ReadSchemaVersion(QSqlDatabase& db, int& version, bool& foreign, QSqlError& error);

// Runs the steps from `from` + 1 up to `to`, each in a transaction of its own that also records its
// version. Stops at the first failure, leaving the file at the last version reached.
bool MigrateSchema(QSqlDatabase& db, int from, int to, QSqlError& error);

}  // namespace vantor::sitesql
