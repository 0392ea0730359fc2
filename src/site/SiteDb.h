#pragma once
// The connection behind a TSiteStore and the work done on it (SiteDb.cpp, and SiteCsv.cpp for the CSV files).
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariantList>
#include <map>

#include "site/SiteTypes.h"

namespace vantor {

class TSiteDb {
public:
    explicit TSiteDb(QString path);
    ~TSiteDb();
    TSiteDb(const TSiteDb&) = delete;
    TSiteDb& operator=(const TSiteDb&) = delete;

    TSiteResult Open();
    TSiteResult OpenForReading();
    void Close();
    bool IsOpen() const { return !connection_.isEmpty(); }
    int FoundVersion() const { return foundVersion_; }

    // "<file>: 无法<action>：<reason>".
    TSiteResult Fail(TSiteFault fault, const QString& action, const QString& reason) const;
    TSiteResult SqlFail(const QSqlError& error, const QString& action) const;

    // A write transaction, rolled back unless committed.
    class TWrite {
    public:
        explicit TWrite(TSiteDb& state);
        ~TWrite();
        TWrite(const TWrite&) = delete;
        TWrite& operator=(const TWrite&) = delete;
        explicit operator bool() const { return open_; }
        bool Commit();
        const QSqlError& Error() const { return error_; }

    private:
        TSiteDb& state_;
        bool open_ = false;
        QSqlError error_;
    };

    // Prepares `sql`, binds `values` in order and runs it.
    static bool Exec(QSqlQuery& q, const QString& sql, const QVariantList& values = {});
    // The statement of `sql`, compiled on first use and kept for this connection, with `values` bound; null
    // when it does not compile (the reason in `error`). Run it, read it, then finish() it.
    QSqlQuery* Kept(const QString& sql, const QVariantList& values, QSqlError& error);
    // Kept() and run: the statement run, or null with the reason in `error`.
    QSqlQuery* RunKept(const QString& sql, const QVariantList& values, QSqlError& error);

    TSiteResult CheckTerminal(const TSiteTerminal& t, std::int64_t self, QString& address,
                              const QString& action);
    TSiteResult AddTerminalIn(const TSiteTerminal& t);  // inside a transaction the caller holds
    TSiteResult AddTerminal(const TSiteTerminal& t);
    TSiteResult UpdateTerminal(const QString& name, const TSiteTerminal& changed);
    TSiteResult RemoveTerminal(const QString& name);
    TSiteResult RemoveTerminalById(std::int64_t id);
    TSiteResult Adopt(std::int64_t id, const QString& name, const QString& location, const QString& tag);
    TSiteResult Terminals(QList<TSiteTerminal>& out, const QString& tag);
    TSiteResult FindOne(const QString& where, const QVariantList& values, std::optional<TSiteTerminal>& out);
    TSiteResult RecordOutcome(const QString& name, const QString& outcome, std::int64_t atMs);
    TSiteResult SetHeartbeatInterval(const QString& name, int seconds);

    TSiteResult AddEvents(const QList<TSiteEvent>& events);
    TSiteResult Sighted(const QString& deviceKey, const QString& host, std::int64_t atMs, bool counts,
                        std::optional<int> personCount, std::optional<int> faceCount);
    TSiteResult SearchEvents(const TEventQuery& query, TEventPage& out);
    TSiteResult ExplainSearch(const TEventQuery& query, QStringList& plan);
    TSiteResult RecognitionsPerHour(const TEventQuery& terminals, std::int64_t sinceMs, std::int64_t untilMs,
                                    QList<THourCount>& out);
    TSiteResult DeleteEventsBefore(std::int64_t cutoffMs, int batchRows, std::int64_t* deleted,
                                   int maxBatches);

    TSiteResult TerminalId(const QString& name, const QString& action, std::int64_t& id);
    TSiteResult RecordSentPhoto(const TSentPhoto& photo);
    // Every photo of `terminal`, or the one of `faceId` unless it is a null QString.
    TSiteResult SentPhotos(const TPhotoHolder& terminal, const QString& faceId, QList<TSentPhoto>& out);
    TSiteResult ForgetSentPhoto(const TPhotoHolder& terminal, const QString& faceId);

    TTerminalImport ImportTerminalsCsv(QByteArrayView bytes);
    TSiteResult ExportTerminalsCsv(QByteArray& out);

private:
    QSqlDatabase Connect(bool readOnly, QString& name);

    QString path_;
    QString connection_;
    QSqlDatabase db_;
    int foundVersion_ = 0;
    // Statements run again and again (each callback's insert and terminal update, a view's searches as it
    // pages or refreshes) are compiled once per connection, keyed by their text.
    std::map<QString, QSqlQuery> statements_;
};

}  // namespace vantor
