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
    for (auto& w : workers_) w->executor.Abandon();
    workers_.clear();
}

void TCloudPageRunner::Run(TCloudButton id, TPageInputs in, TDone done) {
    Worker* w = workers_.emplace_back(std::make_unique<Worker>()).get();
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
            workers_.remove_if([w](const auto& each) { return each.get() == w; });
            if (done) done(r);
        });
    });
}

int TCloudPageRunner::Running() const {
    return static_cast<int>(workers_.size());
}

}  // namespace vantor::cloudpage
