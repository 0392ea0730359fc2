// Clicks of the cloud page off the GUI thread: one worker and one HTTP client per click.
#include <exception>

#include "client/HttpClient.h"
#include "cloudpage/CloudPage.h"
#include "core/Executor.h"

namespace vantor::cloudpage {

struct TCloudPageRunner::Worker {
    THttpClient client;
    TSerialExecutor executor;  // last: goes first, so the click is over before its client goes
};

TCloudPageRunner::TCloudPageRunner(QObject* parent) : QObject(parent), gui_(this) {}

TCloudPageRunner::~TCloudPageRunner() {
    gui_.Abandon();
    // An exchange waiting on a silent server notices the abort within about a second; all are told first,
    // then each is waited for.
    workers_.ForEach([](Worker& w) { w.executor.Abandon(); });
    workers_.Clear();
}

void TCloudPageRunner::Run(TCloudButton id, TPageInputs in, TDone done) {
    std::string error;
    Worker* w = workers_.TryStart(error);
    if (!w) {
        // No thread to be had: the click ends at once with the system's reason, and the activity view hears
        // of it as of a click that sent nothing.
        if (OnActivity)
            for (const TCloudButtonInfo& b : CloudButtons())
                if (b.id == id)
                    OnActivity(NotSentActivity(TActivityKind::Click, QString::fromUtf8(b.caption),
                                               QString::fromStdString(error)));
        TClickResult r;
        r.error = error;
        gui_.Post([r = std::move(r), done] {
            if (done) done(r);
        });
        return;
    }
    w->executor.OnStop([w] { w->client.Abort(); });
    w->executor.Post([this, w, id, in = std::move(in), settings = Settings, done = std::move(done),
                      observer = OnActivity] {
        TClickResult r;
        try {
            r = Click(id, in, settings, w->client, observer);
        } catch (const std::exception& e) {
            r = TClickResult{};
            r.error = e.what();
        }
        gui_.Post([this, w, r = std::move(r), done] {
            // The worker is through with its one click: dropping it only waits for its thread to return.
            workers_.Drop(w);
            if (done) done(r);
        });
    });
}

int TCloudPageRunner::Running() const {
    return static_cast<int>(workers_.Size());
}

}  // namespace vantor::cloudpage
