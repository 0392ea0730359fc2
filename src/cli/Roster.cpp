#include "cli/Roster.h"

#include <QFile>
#include <QSaveFile>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/Call.h"
#include "cli/Progress.h"
#include "cli/Site.h"
#include "core/StopSignals.h"
#include "core/Text.h"
#include "roster/RosterSync.h"

namespace vantor::cli {

namespace {

std::string S(const QString& s) {
    return s.toStdString();
}

// A text that holds values from the roster or a terminal, shown safely.
std::string Shown(const QString& s) {
    return VisibleText(s.toStdString());
}

// "line 7 (P1/F1): text" for the problems of a roster.
void PrintProblems(const QList<TRosterProblem>& problems, std::FILE* out) {
    for (const TRosterProblem& p : problems) {
        std::string where = p.line > 0 ? "line " + std::to_string(p.line) : std::string();
        if (!p.personId.isEmpty()) {
            where += (where.empty() ? "" : " ") + std::string("(") + S(p.personId);
            if (!p.faceId.isEmpty() && p.faceId != p.personId) where += "/" + S(p.faceId);
            where += ")";
        }
        std::fprintf(out, "%s%s%s%s\n", p.leftOut ? "left out: " : "note: ", VisibleText(where).c_str(),
                     where.empty() ? "" : ": ", Shown(p.text).c_str());
    }
}

// Reads and checks the roster; 0, or the exit code when it cannot be used.
int LoadRoster(const TRosterOptions& o, TRoster& roster, bool quiet) {
    roster =
        ReadRoster(QString::fromStdString(o.roster), QString::fromStdString(o.photos), {}, o.followLinks);
    if (!roster.fileError.isEmpty()) {
        std::fprintf(stderr, "vantorctl: %s\n", Shown(roster.fileError).c_str());
        return kExitUsage;
    }
    if (!quiet || !roster.problems.isEmpty()) PrintProblems(roster.problems, stderr);
    return kExitOk;
}

TRosterTarget RosterTarget(const TTarget& t, bool inSite) {
    TRosterTarget r;
    r.name = QString::fromStdString(t.name);
    r.inSite = inSite && !t.name.empty();
    r.host = t.ip;
    r.httpPort = t.httpPort;
    r.ftpPort = t.ftpPort;
    r.pass = t.pass;
    r.readTimeoutMs = t.readTimeoutMs;
    return r;
}

// Makes sure the report can be written before anything is sent: the file is created (left empty until
// the end) when missing; false with a message otherwise.
bool ReportWritable(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) return true;
    std::fprintf(stderr, "vantorctl: %s: cannot write: %s\n", path.c_str(), S(file.errorString()).c_str());
    return false;
}

// Rows go to stdout as they come, tab-separated: terminal, action, person, face, outcome, detail; a tab or a
// line break inside a value is shown as an escape, so it makes no column or row of its own.
void PrintRow(const TRosterOutcome& r) {
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", Shown(r.terminal).c_str(), Shown(r.action).c_str(),
                Shown(r.personId).c_str(), Shown(r.faceId).c_str(), Shown(r.outcome).c_str(),
                Shown(r.error).c_str());
}

bool WriteFile(const std::string& path, const QByteArray& bytes) {
    QSaveFile file(QString::fromStdString(path));
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return true;
    std::fprintf(stderr, "vantorctl: %s: cannot write: %s\n", path.c_str(), S(file.errorString()).c_str());
    return false;
}

}  // namespace

int RunRosterCheck(const TRosterOptions& o) {
    const TQtForSite qt;  // pictures are decoded by Qt's plugins
    TRoster roster;
    if (const int exit = LoadRoster(o, roster, false); exit != kExitOk) return exit;
    int leftOut = 0;
    for (const TRosterProblem& p : roster.problems) leftOut += p.leftOut ? 1 : 0;
    std::printf("%lld persons, %d faces ready; %d rows left out\n",
                static_cast<long long>(roster.persons.size()), roster.faceCount(), leftOut);
    return leftOut > 0 ? kExitRefused : kExitOk;
}

int RunRosterSync(const TRosterOptions& o, bool apply) {
    // Before any thread starts, so that only the watcher below takes Ctrl+C.
    BlockStopSignals();
    const TQtForSite qt;
    TRoster roster;
    if (const int exit = LoadRoster(o, roster, false); exit != kExitOk) return exit;

    QList<TRosterTarget> targets;
    const bool fromSite = !o.single && IsSiteSelector(o.targets.targetsFile);
    if (o.single) {
        targets.append(RosterTarget(o.targets.base, false));
    } else {
        TTargetList list;
        if (const int exit = LoadTargets(o.targets, list); exit != kExitOk) return exit;
        for (const TTarget& t : list.targets) targets.append(RosterTarget(t, fromSite));
    }

    if (!o.report.empty() && !ReportWritable(o.report)) return kExitUsage;

    TRosterSyncOptions options;
    options.jobs = static_cast<int>(o.jobs);
    options.lanes = static_cast<int>(o.lanes);
    options.deleteExtra = o.deleteExtra;
    options.apply = apply;
    options.sitePath = QString::fromStdString(o.targets.site);
    TRosterSync sync(roster, targets, options);

    // Progress: steps ended of steps planned, over every terminal; rows as they come, printed by this
    // thread alone (between redraws of the bar).
    std::mutex mu;
    std::vector<std::pair<int, int>> progress(static_cast<std::size_t>(targets.size()));
    QList<TRosterOutcome> fresh;  // rows not printed yet
    std::atomic<std::size_t> failed{0};
    sync.OnProgress = [&](int terminal, int done, int planned) {
        std::lock_guard lk(mu);
        progress[static_cast<std::size_t>(terminal)] = {done, planned};
    };
    sync.OnRow = [&](const TRosterOutcome& r) {
        if (r.outcome == QStringLiteral("失败")) ++failed;
        std::lock_guard lk(mu);
        fresh.append(r);
    };

    std::atomic<bool> finished{false};
    std::optional<TStopWatcher> watcher(
        std::in_place,
        [&] {
            sync.Stop();
            std::fprintf(stderr,
                         "\nvantorctl: stopping: the requests in flight end, nothing more is sent (Ctrl+C "
                         "again quits)\n");
        },
        kExitInterrupted);
    std::thread runner([&] {
        sync.Run();
        finished = true;
    });
    {
        // One bar for the run: its total grows as the terminals' plans become known.
        std::unique_ptr<TProgress> bar;
        for (bool last = false; !last;) {
            last = finished;  // one more round after the end, for the last rows
            if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::size_t done = 0, total = 0;
            QList<TRosterOutcome> rows;
            {
                std::lock_guard lk(mu);
                for (const auto& [d, t] : progress)
                    done += static_cast<std::size_t>(d), total += static_cast<std::size_t>(t);
                rows.swap(fresh);
            }
            if (!rows.isEmpty()) {
                if (bar) bar->Break();
                for (const TRosterOutcome& r : rows) PrintRow(r);
                std::fflush(stdout);
            }
            if (!apply || total == 0) continue;
            if (!bar) bar = std::make_unique<TProgress>("roster sync", total);
            bar->SetTotal(total);
            bar->Show(done, failed);
        }
    }
    runner.join();
    watcher.reset();

    // The report holds every row the run did not carry out: the roster's left out first.
    const QList<TRosterOutcome> rows = RosterProblemRows(roster) + sync.Rows();
    bool refused = false, unreachable = false;
    for (const TRosterProblem& p : roster.problems) refused = refused || p.leftOut;
    for (const TTerminalSync& t : sync.Terminals()) {
        if (t.unreachable) unreachable = true;
        for (const TRosterOutcome& r : t.rows)
            if (r.outcome == QStringLiteral("失败") || r.outcome == QStringLiteral("跳过")) refused = true;
    }
    for (const QString& line : RosterSummary(sync.Terminals()))
        std::fprintf(stderr, "%s\n", Shown(line).c_str());
    if (!o.report.empty() && !WriteFile(o.report, RosterReportCsv(rows))) return kExitUsage;
    if (sync.Stopping()) return kExitInterrupted;
    if (unreachable) return kExitTransport;
    return refused ? kExitRefused : kExitOk;
}

int RunRosterExport(const TRosterOptions& o) {
    const TQtForSite qt;
    // Each face as it is written: person, face, file on stdout; one left out on stderr.
    const TRosterExport r = ExportTerminal(
        RosterTarget(o.targets.base, false), QString::fromStdString(o.folder), {},
        [](const QString& personId, const QString& faceId, const QString& file, const QString& problem) {
            if (problem.isEmpty()) {
                std::printf("%s\t%s\t%s\n", Shown(personId).c_str(), Shown(faceId).c_str(),
                            Shown(file).c_str());
                std::fflush(stdout);
            } else {
                PrintProblems({{0, personId, faceId, problem, true}}, stderr);
            }
        });
    if (!r.error.isEmpty()) {
        std::fprintf(stderr, "vantorctl: %s\n", Shown(r.error).c_str());
        return kExitTransport;
    }
    // The summary to stderr, as sync's: stdout holds nothing but rows.
    std::fprintf(stderr, "%d persons, %d faces written to %s\n", r.persons, r.faces,
                 VisibleText(o.folder).c_str());
    return r.problems.isEmpty() ? kExitOk : kExitRefused;
}

}  // namespace vantor::cli
