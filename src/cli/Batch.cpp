// vantorctl batch: one command against every target of a CSV file, N targets at a time, each on its own
// client. Ctrl+C stops starting targets; those running finish and the report is still written.
#include <unistd.h>

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cli/Call.h"
#include "cli/Batch.h"
#include "cli/Progress.h"
#include "cli/Site.h"
#include "cli/Targets.h"
#include "core/Activity.h"
#include "core/FileReplace.h"
#include "core/StopSignals.h"
#include "core/Text.h"
#include "site/SiteStore.h"

namespace vantor::cli {

namespace {

// "ok", "refused", "failed" or "not run".
const char* OutcomeWord(const std::optional<TCallResult>& r) {
    if (!r) return "not run";
    if (r->ok) return "ok";
    return r->exit == kExitRefused ? "refused" : "failed";
}

// A refusal with the error "no such person" gives "refused: no such person"; a success and a call
// that never ran give the bare word.
std::string Outcome(const std::optional<TCallResult>& r) {
    if (!r || r->ok) return OutcomeWord(r);
    // The inner parentheses build a std::string first, since two char pointers cannot be added.
    return OutcomeWord(r) + (": " + r->error);
}

// The target as the file or the site names it, shown safely.
std::string TargetText(const TTarget& t) {
    const std::string address = TargetAddress(t);
    return VisibleText(t.name.empty() ? address : address + " (" + t.name + ")");
}

// A successful target's data (as the call alone would print it) on one line of the table.
std::string DataCell(const std::optional<TCallResult>& r) {
    if (!r || !r->ok) return {};
    return VisibleText(DataText(*r));
}

// Entry i of results belongs to entry i of targets and is empty when that target never ran. One
// pass finds the column widths, a second prints the rows.
void PrintTable(const std::vector<TTarget>& targets, const std::vector<std::optional<TCallResult>>& results) {
    // 6 and 7 are the lengths of TARGET and OUTCOME; starting there keeps the padding subtractions
    // below from going under zero for the heading row.
    std::size_t width = 6, outcomeWidth = 7;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        width = std::max(width, TargetText(targets[i]).size());
        outcomeWidth = std::max(outcomeWidth, VisibleText(Outcome(results[i])).size());
    }
    const auto row = [&](const std::string& target, const std::string& time, const std::string& outcome,
                         const std::string& data) {
        char head[64];
        // Right-aligned in eight places: "35 ms" gets three blanks in front.
        std::snprintf(head, sizeof head, "%8s", time.c_str());
        std::string line = target + std::string(width - target.size(), ' ') + "  " + head + "  " + outcome;
        // The outcome is padded only when data follows it, so the other rows end without trailing
        // blanks.
        if (!data.empty()) line += std::string(outcomeWidth - outcome.size(), ' ') + "  " + data;
        std::printf("%s\n", line.c_str());
    };
    row("TARGET", "TIME", "OUTCOME", "DATA");
    for (std::size_t i = 0; i < targets.size(); ++i)
        row(TargetText(targets[i]), results[i] ? std::to_string(results[i]->durationMs) + " ms" : "-",
            VisibleText(Outcome(results[i])), DataCell(results[i]));
}

// Each site terminal's last command and how it ended, for the site's list. The run's outcome stands whatever
// the store does; a refusal is only told.
void RecordOutcomes(const std::string& site, const std::string& command, const std::vector<TTarget>& targets,
                    const std::vector<std::optional<TCallResult>>& results) {
    const TQtForSite qt;
    TSiteStore store(QString::fromStdString(site));
    TSiteResult r = store.Open();
    // Read once, so every terminal of the run is recorded with the same time.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    // Ends at the first refusal, whose text is then still in r for the message below. Targets that
    // never ran are passed over, as they have no outcome to record.
    for (std::size_t i = 0; r && i < targets.size(); ++i)
        if (results[i])
            r = store.RecordOutcome(QString::fromStdString(targets[i].name),
                                    QString::fromStdString(command + ": " + Outcome(results[i])), now);
    if (!r) std::fprintf(stderr, "vantorctl: %s\n", VisibleText(r.text.toStdString()).c_str());
}

bool WriteReport(const std::string& file, const Json& report, std::string& error) {
    const TFileReplaced written =
        WriteFileReplacing(QString::fromStdString(file), QByteArray::fromStdString(report.dump(2) + "\n"));
    if (!written) error = written.reason.toStdString();
    return bool(written);
}

}  // namespace

// Fills the list from the site or from the CSV file, then puts both through the same checks.
// Problems and duplicates are printed before --strict or an empty list can end the run, so the
// user sees all of them at once.
int LoadTargets(const TBatchOptions& o, TTargetList& list) {
    if (IsSiteSelector(o.targetsFile)) {
        const TQtForSite qt;  // the store and the keyring
        std::string error;
        int exit = kExitOk;
        if (!SiteTargets(o.site, o.targetsFile, o.base, o.pass, o.fallbackPass, list, error, exit)) {
            std::fprintf(stderr, "vantorctl: --targets %s: %s\n", o.targetsFile.c_str(),
                         VisibleText(error).c_str());
            return exit;
        }
    } else {
        const TFileRead read = ReadWholeFile(QString::fromStdString(o.targetsFile));
        if (!read) {
            std::fprintf(stderr, "vantorctl: --targets: cannot read %s: %s\n", o.targetsFile.c_str(),
                         read.reason.toStdString().c_str());
            return kExitUsage;
        }
        const QByteArray& csv = read.bytes;
        list = ParseTargets(std::string_view(csv.constData(), static_cast<size_t>(csv.size())), o.base);
    }
    for (const std::string& p : list.problems)
        std::fprintf(stderr, "vantorctl: %s: %s%s\n", o.targetsFile.c_str(), VisibleText(p).c_str(),
                     o.strict ? "" : ", skipped");
    for (const std::string& d : list.duplicates)
        std::fprintf(stderr, "vantorctl: %s: %s, runs once\n", o.targetsFile.c_str(), VisibleText(d).c_str());
    if (o.strict && !list.problems.empty()) {
        std::fprintf(stderr, "vantorctl: --strict: nothing was run\n");
        return kExitUsage;
    }
    if (list.targets.empty()) {
        std::fprintf(stderr, "vantorctl: %s holds no target\n", o.targetsFile.c_str());
        return kExitUsage;
    }
    return kExitOk;
}

// Runs the command on a pool of threads and, once they are joined, prints, records and reports
// from the calling thread. The counters and results are guarded by mu; stop and next are atomic,
// so a worker can claim a target without the lock.
int RunBatch(const TBatchOptions& o, const TBoundCommand& command) {
    // Before any thread starts, the keyring's included, so that only the watcher below takes them.
    BlockStopSignals();
    TTargetList list;
    if (const int exit = LoadTargets(o, list); exit != kExitOk) return exit;
    const bool fromSite = IsSiteSelector(o.targetsFile);
    const std::vector<TTarget>& targets = list.targets;

    // Sized before the threads start and indexed by target, so the table and report keep the order
    // of the list whatever order the calls finish in.
    std::vector<std::optional<TCallResult>> results(targets.size());
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> next{0};
    std::mutex mu;
    std::condition_variable changed;
    std::size_t done = 0, failed = 0, running = 0;
    const TActivityClock started;

    auto worker = [&] {
        for (;;) {
            // Looked at before an index is claimed, so a target once claimed is also run and gets
            // its result.
            if (stop) return;
            // The atomic increment gives each index to one worker. next may pass the number of
            // targets, by one for each worker that finds nothing left, hence the >= in the
            // comparisons.
            const std::size_t i = next++;
            if (i >= targets.size()) return;
            {
                std::lock_guard lk(mu);
                ++running;
            }
            TCallResult r = RunCall(*command.def, command.args, targets[i], command.dryRun);
            // Taken after the call, so the calls overlap and only output and bookkeeping take
            // turns. Holding it while printing keeps the lines of two targets from mixing.
            std::lock_guard lk(mu);
            if (r.dryRun && !o.json) {
                std::printf("# %s\n", TargetText(targets[i]).c_str());
                PrintRequests(r, stdout);
            }
            if (o.json) {
                const std::string line = VisibleText(CompactJson(CallJson(r)), TVisible::InJson) + "\n";
                std::fwrite(line.data(), 1, line.size(), stdout);
                // Flushed line by line, so a reader at the other end of a pipe gets each result as
                // it finishes.
                std::fflush(stdout);
            }
            // running and done change under one hold of the lock, so the waiting loop never sees a
            // call that is counted in neither or in both.
            --running;
            ++done;
            if (!r.ok) ++failed;
            results[i] = std::move(r);
            changed.notify_all();
        }
    };
    // Three targets with 8 jobs start three threads; a jobs value of 0 still starts one.
    const unsigned jobs = std::max(1u, std::min<unsigned>(o.jobs, static_cast<unsigned>(targets.size())));
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j) workers.emplace_back(worker);

    std::optional<TStopWatcher> watcher(
        std::in_place,
        [&] {
            // Set before waiting for the lock, so a worker that finishes in the meantime already
            // claims nothing new.
            stop = true;
            std::lock_guard lk(mu);
            std::fprintf(
                stderr,
                "\nvantorctl: stopping: no new targets, waiting for %zu running (Ctrl+C again quits)\n",
                running);
            changed.notify_all();
        },
        kExitInterrupted);

    {
        // This scope also gives mu back before the join below; a worker finishing its last call
        // needs it.
        TProgress progress(command.def->name, targets.size());
        std::unique_lock lk(mu);
        for (;;) {
            progress.Show(done, failed);
            const bool allStarted = stop || next >= targets.size();
            // A worker raises next before running, so running can be 0 while the last target is
            // claimed but not yet counted; done has to reach the total as well. After a stop it
            // may never get there, so stop is enough then, and the join still waits for calls
            // under way.
            if (allStarted && running == 0 && (done == targets.size() || stop)) break;
            // Wakes on a change or after 100 ms, so the display is refreshed even while no call
            // ends.
            changed.wait_for(lk, std::chrono::milliseconds(100));
        }
    }
    // From here on results and counters are read without the lock. The watcher is released only
    // after the join, so a second Ctrl+C can still quit while the last calls are running.
    for (auto& w : workers) w.join();
    watcher.reset();

    std::size_t ok = 0, refused = 0, broken = 0, notRun = 0;
    Json entries = Json::array();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& r = results[i];
        if (!r)
            ++notRun;
        else if (r->ok)
            ++ok;
        else if (r->exit == kExitRefused)
            ++refused;
        else
            ++broken;
        Json e = r ? CallJson(*r) : Json::object();
        // A target that never ran still gets an entry, so the report lists every target. It has no
        // exit member, since no call gave one.
        if (!r) {
            e["command"] = command.def->name;
            e["target"] = TargetAddress(targets[i]);
            if (!targets[i].name.empty()) e["name"] = targets[i].name;
            e["ok"] = false;
            e["reply"] = nullptr;
            e["error"] = "not run";
            e["duration"] = nullptr;
        }
        e["outcome"] = OutcomeWord(r);
        entries.push_back(std::move(e));
    }

    // A dry run sent nothing, so it must not replace the last outcome kept for a terminal.
    if (fromSite && !command.dryRun) RecordOutcomes(o.site, command.def->name, targets, results);
    if (!o.json) PrintTable(targets, results);
    std::fflush(stdout);
    std::fprintf(stderr, "vantorctl: %zu targets: %zu ok, %zu refused, %zu failed, %zu not run\n",
                 targets.size(), ok, refused, broken, notRun);

    if (!o.reportFile.empty()) {
        Json report = Json::object();
        report["command"] = command.def->name;
        report["targetsFile"] = o.targetsFile;
        report["jobs"] = jobs;
        // Also true when the stop came after the last target had started; notRun in the summary
        // says whether any was left out.
        report["interrupted"] = stop.load();
        report["duration"] = started.ElapsedMs();
        report["summary"] = {{"targets", targets.size()},
                             {"ok", ok},
                             {"refused", refused},
                             {"failed", broken},
                             {"notRun", notRun},
                             {"malformed", list.problems.size()},
                             {"duplicates", list.duplicates.size()}};
        report["targets"] = std::move(entries);
        std::string error;
        if (!WriteReport(o.reportFile, report, error)) {
            std::fprintf(stderr, "vantorctl: --report: cannot write %s: %s\n", o.reportFile.c_str(),
                         error.c_str());
            // Returned before the outcomes are weighed: a report that cannot be written gives 2
            // even when every target succeeded.
            return kExitTransport;
        }
    }
    if (ok == targets.size()) return kExitOk;
    // Stopped before every target ran: that is what the exit code says, whatever the ones that ran did.
    if (stop && notRun) return kExitInterrupted;
    // The gravest outcome decides: one failure among ten refusals gives 2, refusals alone give 1.
    if (broken) return kExitTransport;
    if (refused) return kExitRefused;
    return kExitInterrupted;
}

}  // namespace vantor::cli
