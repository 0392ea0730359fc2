#pragma once
// Resending an exchange of the activity view: the same request, byte for byte as the console sent it, to the
// same terminal, on a worker of its own; the new exchange is a new event, its source marked as a replay.
#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

#include "client/Catalog.h"
#include "client/HttpClient.h"
#include "core/Activity.h"
#include "core/Executor.h"

// The replayed event's source: "重发：" and the original's.
QString ReplaySource(const QString& source);

// What an event's request is when it can be sent again; nothing for anything else (FTP, a callback, a
// request the view keeps only in part).
struct TReplayable {
    vantor::THttpVerb verb;
    std::string url;
    std::string body;
    const vantor::TLanCommand* command = nullptr;  // the catalog's row for its path, if any
};
std::optional<TReplayable> Replayable(const vantor::TActivity& event, qint64 requestBytes);

// True for a command that deletes, resets, restarts or changes the network, the password or the callback
// addresses: worth a question before it is sent again.
bool AsksBeforeReplay(const vantor::TLanCommand& command);

// True for a command with a field that follows the clock ("设置时间"): sent again as it was, it sets the
// terminal's clock back to when it was first sent.
bool FollowsClock(const vantor::TLanCommand& command);
// The raw request with each of `command`'s clock-following fields (in the query or the form body) set to
// the time now, its Content-Length following the body; every other byte as it was.
QByteArray WithClockNow(const QByteArray& request, const vantor::TLanCommand& command);

class TReplayer {
public:
    // Events of the replays go to `sink`, from the worker.
    explicit TReplayer(vantor::TActivityHook sink);
    ~TReplayer();  // aborts the replay in flight and waits for the worker
    TReplayer(const TReplayer&) = delete;
    TReplayer& operator=(const TReplayer&) = delete;

    // Queues the request of `original`; its event names it ReplaySource(original.source).
    void Replay(TReplayable request, const QString& originalSource);

private:
    vantor::TActivityHook sink_;
    std::shared_ptr<vantor::THttpClient> client_;
    vantor::TSerialExecutor worker_;
};
