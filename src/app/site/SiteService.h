#pragma once
// The window's side of the site store: the writer that keeps every callback the listener answers, and one
// worker with a connection of its own for what the site window reads and changes, so that a locked or slow
// database never holds the GUI thread. Results come back to the GUI thread through one hand-off.
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "core/Executor.h"
#include "core/GuiHandOff.h"
#include "site/EventWriter.h"
#include "site/SiteStore.h"

namespace vantor {
struct TCallbackEntry;
}

class TSiteService : public QObject {
    Q_OBJECT
public:
    // `path` empty: the store's default file.
    explicit TSiteService(QString path, QObject* parent = nullptr);
    ~TSiteService() override;  // writes what is queued, then closes

    const QString& Path() const { return path_; }

    // How many days the writer keeps events ("site/retentionDays" in the settings; 0 keeps them all). A
    // change reaches the writer when it next starts.
    static int RetentionDays();
    static void SetRetentionDays(int days);

    // MiB of callbacks the writer holds in memory ("site/queueMiB"; 64 by default, at least 1). A change
    // reaches the writer when it next starts.
    static int QueueMiB();
    static void SetQueueMiB(int mib);

    // Starts the writer when it is not running yet (opening the file on its worker, replaying what an
    // earlier run left in its spool), with RetentionDays() and QueueMiB(). On failure the text names the
    // file and the callbacks are counted as dropped.
    vantor::TSiteResult StartWriter();
    // Any thread, never waits: keeps one callback (dropped and counted while the writer is not running) and
    // calls `kept` once a recognition or registration is on disk, a heartbeat at once, or when it cannot be
    // kept.
    void Keep(const vantor::TCallbackEntry& entry, std::function<void()> kept = nullptr);
    vantor::TEventWriterStats WriterStats() const;

    // Runs `work` on the store's worker with its connection (opened on first use) and hands the result to
    // `done` on the GUI thread; nothing is handed over once the service is gone.
    template <class TResult>
    void Run(std::function<TResult(vantor::TSiteStore&, const vantor::TSiteResult& opened)> work,
             std::function<void(TResult)> done) {
        worker_->Post([this, work = std::move(work), done = std::move(done), gui = gui_.get()]() mutable {
            const vantor::TSiteResult& opened = Store();
            auto result = std::make_shared<TResult>(work(*store_, opened));
            gui->Post([done = std::move(done), result] { done(std::move(*result)); });
        });
    }

    // Waits (for tests and the end) until the writer has written what was posted before.
    bool FlushWriter(int timeoutMs);

signals:
    // A batch of callbacks was written (or refused): the terminals' state may have changed. Coalesced: at
    // most one is waiting at a time.
    void stored();
    // The store refused something it had taken before; `text` names the file and what was refused.
    void storeFailed(const QString& text);

private:
    const vantor::TSiteResult& Store();  // worker only

    const QString path_;
    std::unique_ptr<vantor::TEventWriter> writer_;
    std::unique_ptr<vantor::TSiteStore> store_;  // the worker's connection
    std::optional<vantor::TSiteResult> opened_;  // worker only: how opening it went
    std::unique_ptr<vantor::TGuiHandOff> gui_;
    std::unique_ptr<vantor::TSerialExecutor> worker_;
    std::shared_ptr<std::atomic<bool>> storedDue_ = std::make_shared<std::atomic<bool>>(false);
    QString toldError_;  // the last refusal told, so each is told once
};
