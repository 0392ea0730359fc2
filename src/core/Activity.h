#pragma once
// One event of the activity view and the journal: a command's exchange with a terminal, an FTP download, a
// callback the listener received, a TCP link event or a click of the cloud page. The bytes are what went
// over the wire, unmasked; whoever shows or writes them masks the secrets.
#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstddef>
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

// A bounded copy of bytes as they pass: the first `keep` of them, and how many passed in all.
struct TWireCopy {
    TWireCopy() = default;
    explicit TWireCopy(qsizetype keepBytes) : keep(keepBytes) {}
    qsizetype keep = 1 << 20;
    QByteArray bytes;
    qint64 total = 0;
    void Add(const char* data, std::size_t size) {
        total += static_cast<qint64>(size);
        const qsizetype room = keep - bytes.size();
        if (room > 0) bytes.append(data, std::min(room, static_cast<qsizetype>(size)));
    }
    // The kept bytes, marked "…(N bytes)" with the full count when some were left out.
    QByteArray Kept() const {
        if (total <= bytes.size()) return bytes;
        return bytes + "…(" + QByteArray::number(total) + " bytes)";
    }
};

// Called on the thread where the event happened; must not block. An unset hook costs nothing.
using TActivityHook = std::function<void(const TActivity&)>;

}  // namespace vantor
