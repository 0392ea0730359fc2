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
};

// An event for something refused before anything was sent: now, no duration, no bytes.
inline TActivity NotSentActivity(QString source, QString outcome) {
    TActivity a;
    a.startedMs = TActivityClock{}.StartedMs();
    a.source = std::move(source);
    a.outcome = std::move(outcome);
    return a;
}

// "…(N bytes)": the mark after text that was cut, with the length it had in all.
inline QString CutMark(qint64 total) {
    return QStringLiteral("…(%1 bytes)").arg(total);
}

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
        return bytes + CutMark(total).toUtf8();
    }
};

// Called on the thread where the event happened; must not block. An unset hook costs nothing.
using TActivityHook = std::function<void(const TActivity&)>;

// For its own life, names the events of a client's hook after what caused them: each event `hook` gets has
// `caption` for its source (FTP downloads keep their own) and goes on to `sink`. The hook is unset at the
// end. The owner of the hook must not call it from another thread meanwhile.
class TCaptionedActivity {
public:
    TCaptionedActivity(TActivityHook& hook, QString caption, TActivityHook sink) : hook_(hook) {
        hook_ = [this, caption = std::move(caption), sink = std::move(sink)](const TActivity& event) {
            ++count_;
            TActivity named = event;
            if (named.source != QLatin1String("FTP")) named.source = caption;
            sink(named);
        };
    }
    ~TCaptionedActivity() { hook_ = nullptr; }
    TCaptionedActivity(const TCaptionedActivity&) = delete;
    TCaptionedActivity& operator=(const TCaptionedActivity&) = delete;
    // How many events passed so far.
    int Count() const { return count_; }

private:
    TActivityHook& hook_;
    int count_ = 0;
};

}  // namespace vantor
