#include "link/TcpLink.h"

#include <algorithm>
#include <chrono>
#include <list>
#include <vector>

#include <QTimer>

#include "client/HttpClient.h"
#include "core/Executor.h"
#include "core/GuiHandOff.h"
#include "core/Text.h"
#include "link/RevDataThread.h"
#include "link/TestRecord.h"

namespace vantor {

namespace {

// One piece of network work off the GUI thread: a connect, a run of extra clients or the test record.
struct TJob {
    explicit TJob(QObject* context) : boxes(context) {}
    // GUI: the worker's current operation fails at once and its boxes are dropped.
    void Cancel() {
        boxes.Abandon();
        worker.Abandon();
    }
    TGuiHandOff boxes;       // the keep-alive boxes, each waited for
    TSerialExecutor worker;  // last: goes first, once its body has returned
};

}  // namespace

struct TTcpLink::Impl {
    enum class TState { Idle, Connecting, Linked, Broken, Reconnecting };

    Impl(TTcpLink& o, TLinkSettings st) : owner(o), settings(std::move(st)) {
        tmrTcpLink.setObjectName(QStringLiteral("tmrTcpLink"));
        tmrTcpLink.setInterval(kReconnectIntervalMs);
        QObject::connect(&tmrTcpLink, &QTimer::timeout, &owner, [this] { TimerTick(); });
    }

    TTcpLink& owner;  // the signals; the context of every hand-off, on the GUI thread
    const TLinkSettings settings;
    const std::shared_ptr<TLinkIo> io = std::make_shared<TLinkIo>();  // every connection's sockets
    TState state = TState::Idle;
    std::shared_ptr<TTcpConnection> idTCPClient1;  // the link's connection, while it has one
    // The current-thread reference: cleared when its thread ends, so it never names an ended thread.
    TRevDataThread* current = nullptr;
    TJobSet<TRevDataThread> readers;  // the current one and stopped ones still ending
    TJobSet<TJob> jobs;
    TJob* connectJob = nullptr;  // the connect or reconnect in flight
    std::vector<std::shared_ptr<TTcpConnection>> extraClients;
    TGuiHandOff gui{&owner};  // abandoned when the link goes: no task runs after that
    TActivityHook activity;   // set before the first connect; read by the workers
    QTimer tmrTcpLink;        // the reconnect; started when the link breaks, stopped by its tick

    void SetTcpLinkTimer(bool enabled) { enabled ? tmrTcpLink.start() : tmrTcpLink.stop(); }

    // Runs `task` on the GUI thread unless the link has gone by then. Any thread.
    void PostGui(std::function<void(Impl&)> task) {
        gui.Post([this, task = std::move(task)] { task(*this); });
    }

    // Connects, runs the connected-event step and sends the hello frame; all on the calling worker.
    std::shared_ptr<TTcpConnection> Open(TJob& job, const std::string& host, unsigned short port) {
        auto conn = std::make_shared<TTcpConnection>(io);
        if (!job.worker.OnStop([conn] { conn->Close(); })) throw TLinkError("Connection closed.");
        TActivityClock clock;
        try {
            conn->Connect(host, port);
        } catch (const std::exception& e) {
            Note(clock, host, port, e.what());
            throw;
        }
        Note(clock, host, port, nullptr);
        ApplyKeepAlive(conn->NativeHandle(), [this, &job](const std::string& text) {
            job.boxes.Run([this, text] { emit owner.messageToShow(text); });
        });
        const std::string hello = HelloFrame(settings.AppId, settings.DeviceKey);
        clock = {};
        try {
            const std::string sent = conn->WriteLn(hello);
            Note(clock, host, port, nullptr, sent);
        } catch (const std::exception& e) {
            Note(clock, host, port, e.what(), hello);
            throw;
        }
        return conn;
    }

    // Observers: one event. `error` null for a success; `request` a frame sent, `reply` a frame received.
    void Note(const TActivityClock& clock, const std::string& host, unsigned short port, const char* error,
              std::string_view request = {}, std::string_view reply = {}, bool timed = true) const {
        if (!activity) return;
        activity(clock.Event(TActivityKind::Link, QStringLiteral("TCP"),
                             QString::fromStdString(HostPort(host, port)),
                             OutcomeText(!error, error ? error : ""),
                             QByteArray(request.data(), static_cast<qsizetype>(request.size())),
                             QByteArray(reply.data(), static_cast<qsizetype>(reply.size())), timed));
    }

    // Starts `body` on a worker of its own; nullptr, with `error` set, when no thread can be had.
    TJob* StartJob(std::function<void(TJob&)> body, std::string& error) {
        TJob* job = jobs.TryStart(error, &owner);
        if (job) job->worker.Post([job, body = std::move(body)] { body(*job); });
        return job;
    }
    // GUI: the job's worker has posted its last step; wait for its return and drop it.
    void Finished(TJob* job) { jobs.Drop(job); }

    void StartConnect() {
        std::string error;
        connectJob = StartJob(
            [this](TJob& job) {
                std::shared_ptr<TTcpConnection> conn;
                std::string failure;
                try {
                    conn = Open(job, settings.Host, settings.Port);
                } catch (const std::exception& e) {
                    failure = e.what();
                }
                PostGui([job = &job, conn, failure](Impl& self) { self.ConnectDone(job, conn, failure); });
            },
            error);
        if (!connectJob) ConnectFinished(nullptr, error);
    }

    void ConnectDone(TJob* job, std::shared_ptr<TTcpConnection> conn, const std::string& error) {
        Finished(job);
        if (job != connectJob) return;  // dropped by "disconnect"; the connection closes with `conn`
        connectJob = nullptr;
        ConnectFinished(std::move(conn), error);
    }

    void ConnectFinished(std::shared_ptr<TTcpConnection> conn, std::string error) {
        const bool reconnect = state == TState::Reconnecting;
        if (conn) {
            try {
                idTCPClient1 = conn;
                StartReader();
                state = TState::Linked;
                if (!reconnect) emit owner.buttonsChanged(false, true);
                return;
            } catch (const std::exception& e) {  // no thread to be had
                conn->Close();
                idTCPClient1.reset();
                error = e.what();
            }
        }
        if (reconnect) {
            state = TState::Broken;
            emit owner.logLine(error);
            SetTcpLinkTimer(true);
        } else {
            state = TState::Idle;
            emit owner.buttonsChanged(true, false);
            emit owner.errorToShow(error);
        }
    }

    void StartReader() {
        TRevDataThread::THooks hooks;
        hooks.context = &owner;
        hooks.show = [this](const std::string& line) { emit owner.logLine(line); };
        hooks.ended = [this](TRevDataThread& reader, const std::string* broke) {
            if (broke) Note({}, settings.Host, settings.Port, broke->c_str(), {}, {}, false);
            PostGui([reader = &reader, broken = broke != nullptr](Impl& self) {
                self.ReaderEnded(reader, broken);
            });
        };
        if (activity)
            hooks.received = [this](const std::string& line) {
                Note({}, settings.Host, settings.Port, nullptr, {}, line, false);
            };
        current = &readers.Start(idTCPClient1, std::move(hooks));
    }

    // GUI: a receive thread has ended. A break of the current link arms the reconnect.
    void ReaderEnded(TRevDataThread* reader, bool broken) {
        if (reader == current) {
            current = nullptr;
            if (broken && state == TState::Linked) {
                state = TState::Broken;
                SetTcpLinkTimer(true);
            }
        }
        readers.Drop(reader);  // waits for its return
    }

    void Connect() {
        if (state != TState::Idle) return;
        state = TState::Connecting;
        emit owner.buttonsChanged(false, true);
        StartConnect();
    }

    void Disconnect() {
        if (current) {
            current->Terminate();
            current = nullptr;
        }
        if (idTCPClient1) {
            idTCPClient1->Close();
            idTCPClient1.reset();
        }
        if (connectJob) {
            connectJob->Cancel();
            connectJob = nullptr;
        }
        SetTcpLinkTimer(false);  // a user who asked to disconnect is not reconnected
        state = TState::Idle;
        emit owner.buttonsChanged(true, false);
    }

    void TimerTick() {
        SetTcpLinkTimer(false);
        if (state != TState::Broken) return;  // a tick that "disconnect" overtook
        state = TState::Reconnecting;
        emit owner.logLine(kReconnecting);
        if (idTCPClient1) {
            idTCPClient1->Close();
            idTCPClient1.reset();
        }
        StartConnect();
    }

    void CreateClients(const std::string& text) {
        // Edit6: an optional sign and decimal digits within the integer range.
        const auto n = ParseDecimal<int>(text);
        if (!n) {
            emit owner.errorToShow(NotAWholeNumber(text));
            return;
        }
        if (*n < 0) return;
        const long long count = static_cast<long long>(*n) + 1;
        std::string error;
        const auto body = [this, count](TJob& job) {
            std::vector<std::shared_ptr<TTcpConnection>> made;
            std::string failure;
            for (long long i = 0; i < count && !job.worker.Abandoned(); ++i) {
                try {
                    made.push_back(Open(job, settings.ExtraHost, settings.ExtraPort));
                } catch (const std::exception& e) {
                    failure = e.what();
                    break;
                }
            }
            PostGui([job = &job, made = std::move(made), failure](Impl& self) {
                self.Finished(job);
                self.extraClients.insert(self.extraClients.end(), made.begin(), made.end());
                if (!failure.empty()) emit self.owner.errorToShow(failure);
            });
        };
        if (!StartJob(body, error)) emit owner.errorToShow(error);
    }

    void SendTestRecord() {
        const std::string showTime = DefaultDateTimeText();
        std::string ignored;
        StartJob(
            [this, showTime](TJob& job) {
                auto http =
                    std::make_shared<THttpClient>();  // the client's own time-outs; Abort ends it sooner
                if (job.worker.OnStop([http] { http->Abort(); }))
                    PostTestRecord(*http, settings.RecordUrl, settings.RecordDeviceKey,
                                   settings.RecordPersonGuid, showTime);
                PostGui([job = &job](Impl& self) { self.Finished(job); });
            },
            ignored);
    }

    // Window closing: stop flags, closes and cancels first, then wait for every thread. Emits nothing.
    void Shutdown() {
        gui.Abandon();
        tmrTcpLink.stop();
        connectJob = nullptr;
        current = nullptr;
        state = TState::Idle;
        jobs.ForEach([](TJob& job) { job.Cancel(); });
        readers.ForEach([](TRevDataThread& reader) {
            reader.Terminate();
            reader.Abandon();
        });
        if (idTCPClient1) idTCPClient1->Close();
        for (auto& c : extraClients) c->Close();
        jobs.Clear();     // each waits for its worker
        readers.Clear();  // each closes its link and waits for its thread
        idTCPClient1.reset();
        extraClients.clear();
    }
};

TTcpLink::TTcpLink(TLinkSettings settings, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>(*this, std::move(settings))) {}

TTcpLink::~TTcpLink() {
    impl_->Shutdown();
}

void TTcpLink::Connect() {
    impl_->Connect();
}
void TTcpLink::Disconnect() {
    impl_->Disconnect();
}
void TTcpLink::CreateClients(const std::string& edit6Text) {
    impl_->CreateClients(edit6Text);
}
void TTcpLink::SendTestRecord() {
    impl_->SendTestRecord();
}

void TTcpLink::SetActivityHook(TActivityHook hook) {
    impl_->activity = std::move(hook);
}

bool TTcpLink::Linked() const {
    return impl_->state == Impl::TState::Linked;
}
std::size_t TTcpLink::ExtraClients() const {
    return impl_->extraClients.size();
}
std::size_t TTcpLink::WorkersRunning() const {
    return impl_->readers.Size() + impl_->jobs.Size();
}

std::optional<TTcpConnection::TKeepAlive> TTcpLink::LinkKeepAlive() const {
    return impl_->idTCPClient1 ? impl_->idTCPClient1->KeepAlive() : std::nullopt;
}

const QTimer& TTcpLink::ReconnectTimer() const {
    return impl_->tmrTcpLink;
}

}  // namespace vantor
