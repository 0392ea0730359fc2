#pragma once
// The journal: every activity event appended to a file as one JSON line (see ActivityJsonLine) the moment
// it is written, so a crash loses at most the line being written. Safe to use from any thread.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <mutex>

#include "core/Activity.h"

namespace vantor {

class TJournal {
public:
    // Opens `path` for appending, creating it when missing. On failure returns false and says why in
    // `error`.
    bool Open(const QString& path, QString& error);
    bool IsOpen() const;
    // Appends the event's line. After a failed write the journal is closed, `error` says why and every
    // later write does nothing and returns true.
    bool Write(const TActivity& activity, QString& error);
    void Close();

private:
    mutable std::mutex mu_;
    QFile file_;
};

}  // namespace vantor
