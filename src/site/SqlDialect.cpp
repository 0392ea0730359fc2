#include "site/SqlDialect.h"

namespace vantor::sitesql {

namespace {

// SQLite's primary result codes.
enum : int {
    kPerm = 3,
    kBusy = 5,
    kLocked = 6,
    kReadOnly = 8,
    kCorrupt = 11,
    kFull = 13,
    kCantOpen = 14,
    kConstraint = 19,
    kNotADb = 26,
};

}  // namespace

QString DriverName() {
    return QStringLiteral("QSQLITE");
}

QString ConnectOptions(bool readOnly, std::chrono::milliseconds busyTimeout) {
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeout.count());
    if (readOnly) options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    return options;
}

QStringList SessionStatements() {
    // SQLite keeps this setting per connection and not in the file, so each new connection has to
    // run it.
    return {QStringLiteral("PRAGMA foreign_keys = ON")};
}

QStringList StorageStatements() {
    // NORMAL is durable in WAL mode except for the last transactions before a power cut, and much faster.
    return {QStringLiteral("PRAGMA journal_mode = WAL"), QStringLiteral("PRAGMA synchronous = NORMAL")};
}

QString ProbeStatement() {
    // SQLite reads the file only when a statement needs it, so this is where a file that is no
    // database shows itself.
    return QStringLiteral("SELECT COUNT(*) FROM sqlite_master");
}

QString BeginWrite() {
    // Takes the write lock at once, so waiting happens here and not midway, when a read turns into
    // a write.
    return QStringLiteral("BEGIN IMMEDIATE");
}

QString IdColumn() {
    return QStringLiteral("INTEGER PRIMARY KEY");
}

QString BlobType() {
    return QStringLiteral("BLOB");
}

QString QueryPlanOf(const QString& sql) {
    return QStringLiteral("EXPLAIN QUERY PLAN ") + sql;
}

TSiteFault FaultOf(const QSqlError& error) {
    if (error.type() == QSqlError::NoError) return TSiteFault::None;
    bool ok = false;
    // For example, 2067 (a unique constraint) is 8 * 256 + 19 and becomes 19, a Conflict.
    const int code = error.nativeErrorCode().toInt(&ok) & 0xFF;  // an extended code keeps its primary below
    if (!ok) return TSiteFault::Other;
    switch (code) {
        case kBusy:
        case kLocked:
            return TSiteFault::Busy;
        case kReadOnly:
        case kPerm:
        case kCantOpen:
            return TSiteFault::ReadOnly;
        case kFull:
            return TSiteFault::Full;
        case kCorrupt:
        case kNotADb:
            return TSiteFault::Corrupt;
        case kConstraint:
            return TSiteFault::Conflict;
        default:
            return TSiteFault::Other;
    }
}

}  // namespace vantor::sitesql
