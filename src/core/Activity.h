#pragma once
// One event of the activity view and the journal: a command's exchange with a terminal, an FTP download, a
// callback the listener received, a TCP link event or a click of the cloud page. The bytes are what went
// over the wire, unmasked; whoever shows or writes them masks the secrets.
#include <QByteArray>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

namespace vantor {

// What an event is of.
enum class TActivityKind : unsigned char {
    Exchange,  // an HTTP exchange of a LAN command or a cloud operation
    Ftp,       // an FTP download
    Callback,  // a request the listener answered
    Link,      // an event of the TCP link
    Click,     // a click of the cloud page
};

struct TActivity {
    TActivityKind kind = TActivityKind::Exchange;
    qint64 startedMs = 0;    // when it began, ms since the epoch (UTC)
    QString source;          // command caption, "回调", "TCP", "FTP" or the cloud button's caption
    QString target;          // the terminal's or the peer's address, host[:port]
    qint64 durationMs = -1;  // -1: nothing was timed (refused before anything was sent)
    QString outcome;         // "成功", "失败" or the error text
    QByteArray request;      // exact request: request line (or command), headers, body; empty when none
    QByteArray reply;        // exact reply: status line, headers, body; empty when none
    // An exchange reported when it starts is in flight until an event with the same id completes it; 0: an
    // event that stands alone.
    quint64 id = 0;
    bool inFlight = false;
};

// What an exchange in flight shows as its outcome.
inline QString InFlightText() {
    return QStringLiteral("进行中");
}

// A new id for an exchange's events, unique in this process.
quint64 NextActivityId();

// "成功" or "失败": how a step that has no text of its own ended.
inline QString Verdict(bool ok) {
    return ok ? QStringLiteral("成功") : QStringLiteral("失败");
}
// "成功", or the error text of a step that failed.
inline QString OutcomeText(bool ok, std::string_view error) {
    return ok ? Verdict(true) : QString::fromUtf8(error.data(), static_cast<qsizetype>(error.size()));
}

// The clock of one event, started when it is made: when the event began and how long it has taken so far.
struct TActivityClock {
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    std::chrono::system_clock::time_point beganAt = std::chrono::system_clock::now();
    qint64 StartedMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(beganAt.time_since_epoch()).count();
    }
    qint64 ElapsedMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
            .count();
    }
    // The event that began at this clock, timed up to now unless `timed` is false (nothing was attempted).
    TActivity Event(TActivityKind kind, QString source, QString target, QString outcome,
                    QByteArray request = {}, QByteArray reply = {}, bool timed = true) const {
        TActivity a;
        a.kind = kind;
        a.startedMs = StartedMs();
        a.source = std::move(source);
        a.target = std::move(target);
        if (timed) a.durationMs = ElapsedMs();
        a.outcome = std::move(outcome);
        a.request = std::move(request);
        a.reply = std::move(reply);
        return a;
    }
};

// An event for something refused before anything was sent: now, no duration, no bytes.
inline TActivity NotSentActivity(TActivityKind kind, QString source, QString outcome) {
    return TActivityClock{}.Event(kind, std::move(source), {}, std::move(outcome), {}, {}, false);
}

// "…(N bytes)": the mark after text that was cut, with the length it had in all.
inline QString CutMark(qint64 total) {
    return QStringLiteral("…(%1 bytes)").arg(total);
}

// How many bytes of each direction an observed exchange keeps by default.
inline constexpr qsizetype kWireKeepBytes = 1 << 20;

// A bounded copy of bytes as they pass: the first `keep` of them, and how many passed in all.
struct TWireCopy {
    TWireCopy() = default;
    explicit TWireCopy(qsizetype keepBytes) : keep(keepBytes) {}
    qsizetype keep = kWireKeepBytes;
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
        return bytes + CutMark(total).toUtf8();
    }
};

// One observed exchange while it runs: its clock, the bytes both ways (bounded), where it went and whether
// anything was attempted (only then is it timed). Whoever runs the exchange fills it and makes the event
// once, when it knows the outcome.
struct TExchangeRecord {
    explicit TExchangeRecord(qsizetype keep = kWireKeepBytes) : request(keep), reply(keep) {}
    TActivityClock clock;
    TWireCopy request, reply;
    QString target;  // host:port
    QString path;    // an HTTP request's path, the name of an event that has no caption
    bool started = false;
    quint64 id = NextActivityId();
    // Called by whoever runs the exchange once the target is known and before anything is sent: for a row
    // that shows the exchange while it runs. Unset: nothing is reported before the end.
    std::function<void(const TExchangeRecord&)> onStart;

    // The event of the exchange while it runs: no bytes yet, no duration.
    TActivity InFlight(TActivityKind kind, QString source) const {
        TActivity a = clock.Event(kind, std::move(source), target, InFlightText(), {}, {}, false);
        a.id = id;
        a.inFlight = true;
        return a;
    }
    TActivity Finish(TActivityKind kind, QString source, QString outcome) && {
        TActivity a = clock.Event(kind, std::move(source), std::move(target), std::move(outcome),
                                  std::move(request).Kept(), std::move(reply).Kept(), started);
        a.id = id;
        return a;
    }
};

// Called on the thread where the event happened; must not block. An unset hook costs nothing.
using TActivityHook = std::function<void(const TActivity&)>;

}  // namespace vantor
