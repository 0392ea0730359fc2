#pragma once
// One event of the activity view and the journal: a command's exchange with a terminal, an FTP download, a
// callback the listener received, a TCP link event or a click of the cloud page. The bytes are what went
// over the wire, unmasked; whoever shows or writes them masks the secrets.
#include <QByteArray>
#include <QString>

#include <functional>

namespace vantor {

struct TActivity {
    qint64 startedMs = 0;    // when it began, ms since the epoch (UTC)
    QString source;          // command caption, "回调", "TCP", "FTP" or the cloud button's caption
    QString target;          // the terminal's or the peer's address, host[:port]
    qint64 durationMs = -1;  // -1: nothing was timed (refused before anything was sent)
    QString outcome;         // "成功", "失败" or the error text
    QByteArray request;      // exact request: request line (or command), headers, body; empty when none
    QByteArray reply;        // exact reply: status line, headers, body; empty when none
};

// Called on the thread where the event happened; must not block. An unset hook costs nothing.
using TActivityHook = std::function<void(const TActivity&)>;

}  // namespace vantor
