/*
 * Stores, reads and deletes terminal passwords through QtKeychain jobs and turns each job's
 * outcome into a TKeyringResult. An asynchronous call starts a job; when it finishes, its error is
 * mapped to a fault and a Chinese text, the object's record of a missing keyring is updated, and
 * only then does the caller's callback run. The blocking calls wrap the asynchronous ones in a
 * local event loop, so both take the same path. An error that QtKeychain leaves unspecific is
 * settled by asking the session bus whether a Secret Service exists.
 */
#include "site/Keyring.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QEventLoop>
#include <QFileInfo>
#include <atomic>
#include <optional>
#include <qt6keychain/keychain.h>

#include "Version.h"

namespace vantor {

namespace {

using TFault = TKeyringResult::TFault;

// Whether this session offers a Secret Service at all: a session bus that answers, and the service's name
// owned or one the bus can start. Asked of the bus, not read from an error's words, which are translated.
// A connection of its own to the address in the environment now (the D-Bus library keeps the first one it
// read for its session bus), else to the session bus of the user's runtime folder.
bool SecretServiceOffered() {
    QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus"))) return false;
        address = QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
    }
    // Each probe needs its own connection name: connectToBus hands back the existing connection
    // when a name is already in use, and one probe's disconnect would then hit another's. The
    // counter is atomic, so probes on different threads get different numbers.
    static std::atomic<int> count{0};
    const QString name = QStringLiteral("vantor-keyring-probe-%1").arg(count.fetch_add(1));
    bool offered = false;
    {
        // The inner block ends this handle's life before disconnectFromBus below, since Qt keeps a
        // connection open while a QDBusConnection still refers to it.
        const QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        if (QDBusConnectionInterface* iface = bus.isConnected() ? bus.interface() : nullptr) {
            const QString service = QStringLiteral("org.freedesktop.secrets");
            const QDBusReply<bool> owned = iface->isServiceRegistered(service);
            if (owned.isValid() && owned.value()) {
                offered = true;
            } else {
                // A service that nobody owns yet still counts when the bus can start it on demand.
                // A failed reply counts as not offered.
                const QDBusReply<QStringList> startable = iface->call(QStringLiteral("ListActivatableNames"));
                offered = startable.isValid() && startable.value().contains(service);
            }
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return offered;
}

// Maps a finished job to a fault and its text; the password stays empty here and is filled in by
// ReadAsync. `what` is the Chinese verb for the refusal text.
TKeyringResult ResultOf(const QKeychain::Job& job, const QString& terminal, const QString& what) {
    TKeyringResult r;
    const QString reason = job.errorString();
    switch (job.error()) {
        case QKeychain::NoError:
            return r;
        case QKeychain::EntryNotFound:
            r.fault = TFault::NotFound;
            r.text = QStringLiteral("密钥环里没有终端“%1”的密码").arg(terminal);
            return r;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            r.fault = TFault::NoKeyring;
            break;
        // OtherError alone does not tell a refusal from an absent service, so the bus decides. The
        // probe's calls block this thread until the bus replies.
        case QKeychain::OtherError:
            r.fault = SecretServiceOffered() ? TFault::Refused : TFault::NoKeyring;
            break;
        default:
            r.fault = TFault::Refused;
            break;
    }
    // The three-argument arg() fills all places in one pass, so a "%3" inside a terminal's name
    // stays as it is.
    if (r.fault == TFault::NoKeyring)
        r.text = QStringLiteral("没有可用的密钥环（Secret Service）：%1；请在需要时输入密码").arg(reason);
    else
        r.text = QStringLiteral("密钥环拒绝%1终端“%2”的密码：%3").arg(what, terminal, reason);
    return r;
}

}  // namespace

QString TKeyring::DefaultService() {
    return QStringLiteral(VANTOR_APP_ID);
}

TKeyring::TKeyring(QString service, QObject* parent) : QObject(parent), service_(std::move(service)) {}

TKeyring::~TKeyring() = default;

bool TKeyring::TakeUnavailableNotice() {
    if (!unavailable_ || noticeTaken_) return false;
    noticeTaken_ = true;
    return true;
}

// Latches the first NoKeyring answer; later ones change neither flag nor text and emit nothing.
// The state is set before the signal, so a directly connected slot already sees it.
void TKeyring::Finish(const TKeyringResult& result) {
    if (result.fault != TFault::NoKeyring || unavailable_) return;
    unavailable_ = true;
    unavailableText_ = result.text;
    emit keyringUnavailable(unavailableText_);
}

void TKeyring::ReadAsync(const QString& terminal, TDone done) {
    auto* job = new QKeychain::ReadPasswordJob(service_, this);
    job->setInsecureFallback(false);  // never a plain file instead
    job->setKey(terminal);
    // With `this` as context, the connection ends with the TKeyring, so the lambda cannot run on a
    // destroyed object.
    connect(job, &QKeychain::Job::finished, this,
            [this, terminal, done = std::move(done)](QKeychain::Job* j) {
                TKeyringResult r = ResultOf(*j, terminal, QStringLiteral("读取"));
                if (r) r.password = static_cast<QKeychain::ReadPasswordJob*>(j)->textData();
                // Finish comes before `done`, so the callback can already use
                // TakeUnavailableNotice and UnavailableText.
                Finish(r);
                if (done) done(r);
            });
    job->start();
}

void TKeyring::WriteAsync(const QString& terminal, const QString& password, TDone done) {
    auto* job = new QKeychain::WritePasswordJob(service_, this);
    job->setInsecureFallback(false);
    job->setKey(terminal);
    job->setTextData(password);
    connect(job, &QKeychain::Job::finished, this,
            [this, terminal, done = std::move(done)](QKeychain::Job* j) {
                const TKeyringResult r = ResultOf(*j, terminal, QStringLiteral("保存"));
                Finish(r);
                if (done) done(r);
            });
    job->start();
}

void TKeyring::RemoveAsync(const QString& terminal, TDone done) {
    auto* job = new QKeychain::DeletePasswordJob(service_, this);
    job->setInsecureFallback(false);
    job->setKey(terminal);
    connect(job, &QKeychain::Job::finished, this,
            [this, terminal, done = std::move(done)](QKeychain::Job* j) {
                const TKeyringResult r = ResultOf(*j, terminal, QStringLiteral("删除"));
                Finish(r);
                if (done) done(r);
            });
    job->start();
}

namespace {

// Runs one asynchronous call to its end inside a local event loop.
template <class Start>
TKeyringResult Wait(Start start) {
    // Other events of this thread are handled while waiting, so slots and timers may run before
    // the blocking call returns.
    QEventLoop loop;
    std::optional<TKeyringResult> result;
    start([&](const TKeyringResult& r) {
        result = r;
        loop.quit();
    });
    // If the answer came during start, quit() had no running loop to end, and exec() would then
    // wait for an answer already delivered.
    if (!result) loop.exec();
    return *result;
}

}  // namespace

TKeyringResult TKeyring::Read(const QString& terminal) {
    return Wait([&](TDone done) { ReadAsync(terminal, std::move(done)); });
}

TKeyringResult TKeyring::Write(const QString& terminal, const QString& password) {
    return Wait([&](TDone done) { WriteAsync(terminal, password, std::move(done)); });
}

TKeyringResult TKeyring::Remove(const QString& terminal) {
    return Wait([&](TDone done) { RemoveAsync(terminal, std::move(done)); });
}

}  // namespace vantor
