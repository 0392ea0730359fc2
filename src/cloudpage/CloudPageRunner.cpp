// Clicks of the cloud page off the GUI thread: one thread and one HTTP client per click.
#include <QMetaObject>

#include <exception>
#include <thread>

#include "client/HttpClient.h"
#include "cloudpage/CloudPage.h"

namespace vantor::cloudpage {

struct TCloudPageRunner::Worker {
    THttpClient client;
    std::thread thread;
    std::atomic<bool> finished{false};
};

TCloudPageRunner::TCloudPageRunner(QObject* parent) : QObject(parent) {}

TCloudPageRunner::~TCloudPageRunner() {
    stopping_ = true;
    std::list<std::unique_ptr<Worker>> all;
    {
        std::lock_guard lk(mu_);
        all.swap(workers_);
    }
    // An exchange waiting on a silent server notices the abort within about a second.
    for (auto& w : all) w->client.Abort();
    for (auto& w : all)
        if (w->thread.joinable()) w->thread.join();
    // Results posted meanwhile die with this object's pending events.
}

void TCloudPageRunner::Run(TCloudButton id, TPageInputs in, TDone done) {
    Reap();
    auto worker = std::make_unique<Worker>();
    Worker* w = worker.get();
    std::lock_guard lk(mu_);
    workers_.push_back(std::move(worker));
    w->thread = std::thread([this, w, id, in = std::move(in), settings = Settings, done = std::move(done),
                             observer = OnActivity] {
        TClickResult r;
        try {
            r = Click(id, in, settings, w->client, observer);
        } catch (const std::exception& e) {
            r = TClickResult{};
            r.error = e.what();
        }
        if (!stopping_) {
            QMetaObject::invokeMethod(
                this,
                [this, r, done] {
                    Reap();
                    if (done) done(r);
                },
                Qt::QueuedConnection);
        }
        w->finished = true;
    });
}

int TCloudPageRunner::Running() const {
    std::lock_guard lk(mu_);
    int n = 0;
    for (const auto& w : workers_)
        if (!w->finished) ++n;
    return n;
}

void TCloudPageRunner::Reap() {
    std::list<std::unique_ptr<Worker>> done;
    {
        std::lock_guard lk(mu_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if ((*it)->finished) {
                done.push_back(std::move(*it));
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& w : done) w->thread.join();
}

}  // namespace vantor::cloudpage
