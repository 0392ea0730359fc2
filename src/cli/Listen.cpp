// vantorctl listen: the console's callback listener without its window. Each callback that the console
// would print becomes one JSON line: {"time","peer","path","parameters"}; the terminal gets the console's
// reply. With --site each one is also handed to the site store's event writer: a recognition or
// registration is answered once the writer has it on disk (its spool or the store), a heartbeat at once.
// A store that cannot be opened is told on standard error and the callbacks are answered all the same,
// counted as not stored.
//
// Printing never holds back a reply: the listener's threads only queue the line, and one writer thread
// passes the queue to standard output. When nobody reads the output and the queue is full (in lines or in
// bytes), lines are dropped and counted; SIGINT or SIGTERM ends the program within a second whatever the
// output does.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>

#include <QSet>

#include "cli/Call.h"
#include "cli/Cli.h"
#include "cli/Site.h"
#include "core/ActivityText.h"
#include "core/JsonText.h"
#include "core/Text.h"
#include "listener/CallbackListener.h"
#include "site/EventWriter.h"

namespace vantor::cli {

namespace {

// Lines on their way to standard output.
class TLineOutput {
public:
    TLineOutput(std::size_t maxLines, std::size_t maxBytes)
        : maxLines_(maxLines), maxBytes_(maxBytes), writer_([this] { Write(); }) {}
    ~TLineOutput() { Close(std::chrono::milliseconds(0)); }

    // Called on the listener's threads; never waits for the output.
    void Push(std::string line) {
        std::lock_guard lk(mu_);
        if (queue_.size() >= maxLines_ || bytes_ + line.size() > maxBytes_) {
            if (dropped_++ == 0)
                std::fprintf(stderr,
                             "vantorctl: the output is not being read; lines are dropped and counted\n");
            return;
        }
        bytes_ += line.size();
        queue_.push_back(std::move(line));
        changed_.notify_all();
    }

    // Lets the writer finish what is queued for at most `grace`, then stops it; what was left is counted as
    // dropped. Returns the lines dropped in all.
    std::size_t Close(std::chrono::milliseconds grace) {
        std::unique_lock lk(mu_);
        closing_ = true;
        changed_.notify_all();
        changed_.wait_for(lk, grace, [this] { return queue_.empty() && !writing_; });
        abandon_ = true;
        changed_.notify_all();
        lk.unlock();
        if (writer_.joinable()) writer_.join();
        lk.lock();
        dropped_ += queue_.size() + (writing_ ? 1 : 0);
        queue_.clear();
        return dropped_;
    }

private:
    void Write() {
        std::unique_lock lk(mu_);
        for (;;) {
            changed_.wait(lk, [this] { return !queue_.empty() || closing_; });
            if (queue_.empty() || abandon_) return;
            const std::string line = std::move(queue_.front());
            queue_.pop_front();
            writing_ = true;
            lk.unlock();
            const bool written = WriteAll(line);
            lk.lock();
            bytes_ -= line.size();  // counted until written
            writing_ = false;
            if (!written) {
                if (!abandon_ && !closed_) {
                    closed_ = true;
                    std::fprintf(stderr, "vantorctl: standard output is closed; lines are dropped\n");
                }
                ++dropped_;
            }
            changed_.notify_all();
        }
    }

    // Waits for room in slices, so that an abandoned writer returns even when nobody reads; a piece of at
    // most PIPE_BUF bytes fits whenever a pipe reports room.
    bool WriteAll(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            pollfd p{STDOUT_FILENO, POLLOUT, 0};
            const int ready = ::poll(&p, 1, 100);
            if (abandon_) return false;
            if (ready < 0 && errno != EINTR) return false;
            if (ready <= 0) continue;
            if (p.revents & (POLLERR | POLLNVAL)) return false;
            const ssize_t n = ::write(STDOUT_FILENO, text.data() + done,
                                      std::min<std::size_t>(text.size() - done, PIPE_BUF));
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    const std::size_t maxLines_;
    const std::size_t maxBytes_;
    std::size_t bytes_ = 0;  // of the lines queued and the one being written
    std::mutex mu_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::size_t dropped_ = 0;
    bool closing_ = false, writing_ = false, closed_ = false;
    std::atomic<bool> abandon_{false};
    std::thread writer_;  // last: starts once the rest is in place
};

std::string EntryLine(const TCallbackEntry& entry) {
    Json params = Json::object();
    for (const auto& [name, value] : entry.params.Items())
        if (!params.contains(name)) params[name] = value;  // of two with one name, the first counts
    Json line = Json::object();
    line["time"] =
        ActivityIsoTime(
            std::chrono::duration_cast<std::chrono::milliseconds>(entry.received.time_since_epoch()).count())
            .toStdString();
    line["peer"] = entry.peer;
    line["path"] = entry.path;
    line["parameters"] = std::move(params);
    return VisibleText(CompactJson(line), TVisible::InJson) + "\n";
}

}  // namespace

int RunListen(const std::string& bindAddress, unsigned short port, std::size_t bufferLines,
              const std::optional<std::string>& site, std::size_t queueBytes) {
    BlockStopSignals();             // before any thread starts, so that only this one takes them
    std::signal(SIGPIPE, SIG_IGN);  // a closed output is the writer's to report, not the end of the program
    std::signal(SIGXFSZ, SIG_IGN);  // past the file size limit a write fails (EFBIG), as on a full disk

    std::optional<TQtForSite> qt;
    std::unique_ptr<TEventWriter> store;
    if (site) {
        qt.emplace();
        TEventWriter::TOptions options;
        options.maxQueuedBytes = queueBytes;
        store = std::make_unique<TEventWriter>(QString::fromStdString(*site), options);
        // Each refusal of the store is told once; the count comes at the end.
        auto told = std::make_shared<QSet<QString>>();
        store->OnBatch([told](const TEventWriterStats& stats) {
            if (stats.lastError.isEmpty() || told->contains(stats.lastError)) return;
            told->insert(stats.lastError);
            std::fprintf(stderr, "vantorctl: %s; callbacks not stored are counted\n",
                         stats.lastError.toUtf8().constData());
        });
        // A store that does not open still leaves the terminals answered; what is not stored is counted.
        if (const TSiteResult r = store->Start(); !r) {
            told->insert(r.text);
            std::fprintf(stderr, "vantorctl: %s; callbacks are answered but not stored, and counted\n",
                         r.text.toUtf8().constData());
        }
    }

    TLineOutput output(bufferLines, queueBytes);
    TEventWriter* writer = store.get();
    TCallbackListener listener(
        TPrintSink::Direct([&output](const TCallbackEntry& entry) { output.Push(EntryLine(entry)); }));
    if (writer)
        listener.OnEntry = [writer](const TCallbackEntry& entry, TCallbackListener::TKept kept) {
            TSiteEvent event = SiteEventFrom(entry.received, entry.peer, entry.path, entry.params.Items());
            // Heartbeats come again within a minute: they are not worth holding a reply for.
            if (entry.path == "/heartbeat") {
                writer->Post(std::move(event));
                kept();
            } else {
                writer->Post(std::move(event), std::move(kept));
            }
        };

    std::string error;
    if (!listener.Start(bindAddress, port, error)) {
        std::fprintf(stderr, "vantorctl: %s\n", error.c_str());
        return kExitTransport;
    }
    std::fprintf(stderr, "vantorctl: listening on %s port %u%s\n",
                 bindAddress.empty() ? "every address" : bindAddress.c_str(), listener.Port(),
                 store ? ", storing callbacks" : "");
    std::fflush(stderr);

    const int sig = WaitForSignal(-1);
    listener.Stop();
    const std::size_t dropped = output.Close(std::chrono::milliseconds(500));
    if (dropped) std::fprintf(stderr, "vantorctl: %zu lines dropped\n", dropped);
    if (store) {
        store->Stop();  // what is queued is spooled first
        const TEventWriterStats stats = store->Stats();
        std::fprintf(stderr, "vantorctl: %llu callbacks stored",
                     static_cast<unsigned long long>(stats.written));
        if (stats.replayed)
            std::fprintf(stderr, " (%llu of them left by an earlier run)",
                         static_cast<unsigned long long>(stats.replayed));
        if (stats.spooled)
            std::fprintf(stderr, ", %llu kept in the spool for the next start",
                         static_cast<unsigned long long>(stats.spooled));
        if (stats.dropped)
            std::fprintf(stderr, ", %llu not stored (last: %s)",
                         static_cast<unsigned long long>(stats.dropped),
                         stats.lastError.toUtf8().constData());
        if (stats.cut)
            std::fprintf(stderr, ", %llu long values cut", static_cast<unsigned long long>(stats.cut));
        std::fprintf(stderr, "\n");
    }
    std::fprintf(stderr, "vantorctl: %s, listener stopped\n", sig == SIGTERM ? "SIGTERM" : "SIGINT");
    return kExitOk;
}

}  // namespace vantor::cli
