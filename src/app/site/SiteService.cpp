/*
 * Links the GUI with the site's store by two routes. Reads and edits use one store connection that
 * belongs to the serial worker and is opened on first use, while callbacks go through Keep() to an
 * event writer that StartWriter() sets up on the same path. News from the writer returns through
 * the GUI hand-off as the signals stored and storeFailed. The retention and queue limits live in
 * the settings and are read when the writer is created, so changing them does not touch one
 * already running.
 */
#include "app/site/SiteService.h"

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>

#include "listener/CallbackDecision.h"

using vantor::TSiteResult;

TSiteService::TSiteService(QString path, QObject* parent)
    : QObject(parent),
      path_(path.isEmpty() ? vantor::TSiteStore::DefaultPath() : std::move(path)),
      gui_(std::make_unique<vantor::TGuiHandOff>(this)),
      // The connection belongs to the worker's thread and is closed there, as its last act.
      worker_(std::make_unique<vantor::TSerialExecutor>([this] { store_.reset(); })) {}

TSiteService::~TSiteService() {
    // Posted closures hold `this`, so they are given up first. The worker goes next, while store_
    // still exists, because its last act resets it.
    gui_->Abandon();
    worker_.reset();
    if (writer_) writer_->Stop();
}

const TSiteResult& TSiteService::Store() {
    // A failed open is remembered too: later calls return the same result without another try.
    if (!opened_) {
        store_ = std::make_unique<vantor::TSiteStore>(path_);
        opened_ = store_->Open();
    }
    return *opened_;
}

namespace {
const QString kRetentionKey = QStringLiteral("site/retentionDays");
const QString kQueueKey = QStringLiteral("site/queueMiB");
constexpr int kDefaultQueueMiB = static_cast<int>(vantor::TEventWriter::kDefaultQueueBytes >> 20);
}  // namespace

// Both in the program's own settings file, ~/.config/<program>.conf.
int TSiteService::RetentionDays() {
    const QSettings settings(QSettings::UserScope, QCoreApplication::applicationName());
    bool ok = false;
    const int days = settings.value(kRetentionKey, vantor::TSiteStore::kDefaultRetentionDays).toInt(&ok);
    // Unreadable or negative values give the default, but 0 is kept: SetRetentionDays(-5) stores
    // 0, and 0 is read back.
    return ok && days >= 0 ? days : vantor::TSiteStore::kDefaultRetentionDays;
}

void TSiteService::SetRetentionDays(int days) {
    QSettings settings(QSettings::UserScope, QCoreApplication::applicationName());
    settings.setValue(kRetentionKey, std::max(0, days));
}

int TSiteService::QueueMiB() {
    const QSettings settings(QSettings::UserScope, QCoreApplication::applicationName());
    bool ok = false;
    const int mib = settings.value(kQueueKey, kDefaultQueueMiB).toInt(&ok);
    return ok && mib >= 1 ? mib : kDefaultQueueMiB;
}

void TSiteService::SetQueueMiB(int mib) {
    QSettings settings(QSettings::UserScope, QCoreApplication::applicationName());
    settings.setValue(kQueueKey, std::max(1, mib));
}

TSiteResult TSiteService::StartWriter() {
    if (writer_) return {};
    vantor::TEventWriter::TOptions options;
    options.retentionDays = RetentionDays();
    // Widened before the shift: 2048 MiB is 2^31 bytes, too much for a 32-bit int.
    options.maxQueuedBytes = static_cast<std::size_t>(QueueMiB()) << 20;
    writer_ = std::make_unique<vantor::TEventWriter>(path_, options);
    writer_->OnBatch([gui = gui_.get(), due = storedDue_, this](const vantor::TEventWriterStats& stats) {
        if (due->exchange(true)) return;  // one refresh waiting is enough
        gui->Post([this, due, error = stats.lastError] {
            // Cleared before the signals, so a batch that lands while their slots run posts a
            // refresh of its own.
            due->store(false);
            if (!error.isEmpty() && error != toldError_) {
                toldError_ = error;
                emit storeFailed(error);
            }
            emit stored();
        });
    });
    TSiteResult started = writer_->Start();
    // The caller gets this error as the result, so storeFailed does not repeat the same text.
    if (!started) toldError_ = started.text;
    return started;
}

void TSiteService::Keep(const vantor::TCallbackEntry& entry, std::function<void()> kept) {
    // With no writer nothing will be stored, so `kept` runs at once and whatever waits on it goes
    // on.
    if (!writer_) {
        if (kept) kept();
        return;
    }
    vantor::TSiteEvent event =
        vantor::SiteEventFrom(entry.received, entry.peer, entry.path, entry.params.Items());
    // Heartbeats come again within a minute: they are not worth holding a reply for.
    if (entry.path == "/heartbeat") {
        writer_->Post(std::move(event));
        if (kept) kept();
    } else {
        writer_->Post(std::move(event), std::move(kept));
    }
}

vantor::TEventWriterStats TSiteService::WriterStats() const {
    return writer_ ? writer_->Stats() : vantor::TEventWriterStats{};
}

bool TSiteService::FlushWriter(int timeoutMs) {
    return !writer_ || writer_->Flush(std::chrono::milliseconds(timeoutMs));
}
