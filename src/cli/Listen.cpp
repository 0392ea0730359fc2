// vantorctl listen: the console's callback listener without its window. Each callback that the console
// would print becomes one JSON line: {"time","peer","path","parameters"}; the terminal gets the console's
// reply. With --site each one is also handed to the site store's event writer, which never holds back a
// reply either.
//
// Printing never holds back a reply: the listener's threads only queue the line, and one writer thread
// passes the queue to standard output. When nobody reads the output and the queue is full, lines are
// dropped and counted; SIGINT or SIGTERM ends the program within a second whatever the output does.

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
    explicit TLineOutput(std::size_t maxLines) : maxLines_(maxLines), writer_([this] { Write(); }) {}
    ~TLineOutput() { Close(std::chrono::milliseconds(0)); }

    // Called on the listener's threads; never waits for the output.
    void Push(std::string line) {
        std::lock_guard lk(mu_);
        if (queue_.size() >= maxLines_) {
            if (dropped_++ == 0)
                std::fprintf(stderr,
                             "vantorctl: the output is not being read; lines are dropped and counted\n");
            return;
        }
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
              const std::optional<std::string>& site) {
    BlockStopSignals();             // before any thread starts, so that only this one takes them
    std::signal(SIGPIPE, SIG_IGN);  // a closed output is the writer's to report, not the end of the program

    std::optional<TQtForSite> qt;
    std::unique_ptr<TEventWriter> store;
    if (site) {
        qt.emplace();
        store = std::make_unique<TEventWriter>(QString::fromStdString(*site));
        // A new refusal of the store is told once; the count comes at the end.
        auto told = std::make_shared<QString>();
        store->OnBatch([told](const TEventWriterStats& stats) {
            if (stats.lastError.isEmpty() || stats.lastError == *told) return;
            *told = stats.lastError;
            std::fprintf(stderr, "vantorctl: %s; callbacks not stored are counted\n",
                         stats.lastError.toUtf8().constData());
        });
        if (const TSiteResult r = store->Start(); !r) {
            std::fprintf(stderr, "vantorctl: %s\n", r.text.toUtf8().constData());
            return kExitRefused;
        }
    }

    TLineOutput output(bufferLines);
    TEventWriter* writer = store.get();
    TCallbackListener listener(TPrintSink::Direct([&output, writer](const TCallbackEntry& entry) {
        output.Push(EntryLine(entry));
        if (writer) writer->Post(SiteEventFrom(entry.received, entry.peer, entry.path, entry.params.Items()));
    }));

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
        store->Stop();  // what is queued is written first
        const TEventWriterStats stats = store->Stats();
        std::fprintf(stderr, "vantorctl: %llu callbacks stored",
                     static_cast<unsigned long long>(stats.written));
        if (stats.dropped)
            std::fprintf(stderr, ", %llu not stored (last: %s)",
                         static_cast<unsigned long long>(stats.dropped),
                         stats.lastError.toUtf8().constData());
        std::fprintf(stderr, "\n");
    }
    std::fprintf(stderr, "vantorctl: %s, listener stopped\n", sig == SIGTERM ? "SIGTERM" : "SIGINT");
    return kExitOk;
}

}  // namespace vantor::cli
