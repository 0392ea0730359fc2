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

struct TActivity {
    qint64 startedMs = 0;    // when it began, ms since the epoch (UTC)
    QString source;          // command caption, "回调", "TCP", "FTP" or the cloud button's caption
    QString target;          // the terminal's or the peer's address, host[:port]
    qint64 durationMs = -1;  // -1: nothing was timed (refused before anything was sent)
    QString outcome;         // "成功", "失败" or the error text
    QByteArray request;      // exact request: request line (or command), headers, body; empty when none
    QByteArray reply;        // exact reply: status line, headers, body; empty when none
};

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
    TActivity Event(QString source, QString target, QString outcome, QByteArray request = {},
                    QByteArray reply = {}, bool timed = true) const {
        TActivity a;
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
inline TActivity NotSentActivity(QString source, QString outcome) {
    return TActivityClock{}.Event(std::move(source), {}, std::move(outcome), {}, {}, false);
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

// One observed exchange while it runs: its clock, the bytes both ways (bounded), and whether anything was
// attempted (only then is it timed).
struct TExchangeRecord {
    explicit TExchangeRecord(qsizetype keep = kWireKeepBytes) : request(keep), reply(keep) {}
    TActivityClock clock;
    TWireCopy request, reply;
    bool started = false;
    TActivity Finish(QString source, QString target, QString outcome) && {
        return clock.Event(std::move(source), std::move(target), std::move(outcome),
                           std::move(request).Kept(), std::move(reply).Kept(), started);
    }
};

// Called on the thread where the event happened; must not block. An unset hook costs nothing.
using TActivityHook = std::function<void(const TActivity&)>;

// For its own life, `slot` (a component's OnActivity) holds `replacement`; what it held before comes back at
// the end. The component must not call the hook from another thread meanwhile.
class TScopedHook {
public:
    TScopedHook(TActivityHook& slot, TActivityHook replacement)
        : slot_(slot), saved_(std::exchange(slot, std::move(replacement))) {}
    ~TScopedHook() { slot_ = std::move(saved_); }
    TScopedHook(const TScopedHook&) = delete;
    TScopedHook& operator=(const TScopedHook&) = delete;

private:
    TActivityHook& slot_;
    TActivityHook saved_;
};

// For its own life, names the events of a client's hook after what caused them: each event `hook` gets has
// `caption` for its source (FTP downloads keep their own) and goes on to `sink`.
class TCaptionedActivity {
public:
    TCaptionedActivity(TActivityHook& hook, QString caption, TActivityHook sink)
        : hook_(hook, [this, caption = std::move(caption), sink = std::move(sink)](const TActivity& event) {
              ++count_;
              TActivity named = event;
              if (named.source != QLatin1String("FTP")) named.source = caption;
              sink(named);
          }) {}
    // How many events passed so far.
    int Count() const { return count_; }

private:
    int count_ = 0;
    TScopedHook hook_;
};

}  // namespace vantor
