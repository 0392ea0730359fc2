#pragma once
// Puts a roster onto terminals: for each, reads what it holds, plans the difference (RosterPlan.h) and,
// unless only the plan is wanted, sends it. Terminals run in parallel (`jobs` at a time), each on one
// ordered queue. Transport failures are tried again with growing pauses; a write whose answer was lost
// may have been carried out all the same, so before it is sent again or reported it is looked for with a
// person or face query (a face update, which the queries cannot tell apart, is sent again). A terminal
// whose holdings cannot be read (a refused password) stops with one row and the others go on. Stop()
// keeps what is done: each request in flight ends, nothing after it is sent, and a later run plans only
// the rest.
//
// Every outcome is a report row and says what the terminal holds, or that it could not be told; photos
// are read from their files as they are sent, and those sent are remembered in the site store per
// terminal and face, so that an unchanged photo is not sent again: a site terminal's by its name, any
// other's by the device key it answers with. A read that is refused ("设备忙") is tried again like one
// without an answer; one that still fails stops its person with a row, and a person's steps after one
// that was not carried out are not sent ("未发送").
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "roster/RosterPlan.h"

class TVantor;

namespace vantor {

struct TRosterTarget {
    QString name;         // how the report names it; empty: by its address
    bool inSite = false;  // `name` is the site store's: the photos sent to it are remembered by that name
    std::string host;
    unsigned short httpPort = 8090;
    unsigned short ftpPort = 8010;
    std::string pass;
    int readTimeoutMs = 30000;

    QString Label() const;  // the name, else "host:port"
};

// One line of the report. `outcome` is "成功", "失败", "计划" (a plan only), "未发送" (stopped first, or
// stopped after a lost answer and not found on the terminal, or an earlier step of its person was not
// carried out), "跳过" (left out of the plan) or "提示" (a note: the faces will be sent again).
struct TRosterOutcome {
    QString terminal;
    QString personId;
    QString faceId;
    QString action;
    QString outcome;
    QString error;
};

struct TRosterSyncOptions {
    int jobs = 8;
    // Requests in flight per terminal. 1: one ordered queue. More: that many persons at once, each person's
    // steps still in order (deletions always first, one at a time), for terminals that serve requests
    // side by side.
    int lanes = 1;
    bool deleteExtra = false;
    bool apply = true;       // false: plan only, nothing is written
    int retries = 3;         // more tries of a request that got no usable answer
    int firstPauseMs = 500;  // doubled before each further try
    QString sitePath;        // the site store for the photos sent; empty: the store's default file
    bool remember = true;    // false: no store is opened (faces held are then sent again)
};

// How one terminal went.
struct TTerminalSync {
    TRosterTarget target;
    QString error;             // what it holds could not be read: nothing was sent; empty otherwise
    bool unreachable = false;  // ... because no usable answer came (not a refusal)
    int planned = 0;           // steps in its plan
    int done = 0;              // of those, ended (either way)
    int failed = 0;
    QList<TRosterOutcome> rows;
};

class TRosterSync {
public:
    TRosterSync(const TRoster& roster, QList<TRosterTarget> targets, TRosterSyncOptions options);
    ~TRosterSync();
    TRosterSync(const TRosterSync&) = delete;
    TRosterSync& operator=(const TRosterSync&) = delete;

    // Set before Run; called on the terminals' threads.
    std::function<void(const TRosterOutcome&)> OnRow;
    // After each step and once a terminal's plan is known: the terminal's index, steps ended, steps planned.
    std::function<void(int terminal, int done, int planned)> OnProgress;
    // Each terminal's client before its first request (to observe its exchanges).
    std::function<void(TVantor&, const TRosterTarget&)> OnClient;

    // Runs every terminal; returns when all have ended or stopped.
    void Run();
    // Any thread: nothing more is sent after the requests in flight.
    void Stop();
    bool Stopping() const { return stop_->load(); }

    // After Run.
    const QList<TTerminalSync>& Terminals() const { return terminals_; }
    QList<TRosterOutcome> Rows() const;  // every terminal's rows, in terminal order

private:
    void RunTerminal(int index);

    const TRoster& roster_;
    TRosterSyncOptions options_;
    QList<TTerminalSync> terminals_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::mutex rowsMutex_;
};

// The roster's own problems as report rows, before any terminal's: "名单第 4 行", action "检查", outcome
// "跳过" for a row left out, "提示" for a warning.
QList<TRosterOutcome> RosterProblemRows(const TRoster& roster);
// The report as CSV (UTF-8 with a byte-order mark): terminal, personId, faceId, action, outcome, error.
QByteArray RosterReportCsv(const QList<TRosterOutcome>& rows);
// One line per terminal and a total: "大门：新建人员 3，新建人脸 3，失败 0".
QStringList RosterSummary(const QList<TTerminalSync>& terminals);

// Copies a terminal's persons and face pictures (over FTP) into `folder`: roster.csv and one picture per
// face, named after the face id. The folder is made when missing.
struct TRosterExport {
    int persons = 0;
    int faces = 0;
    QList<TRosterProblem> problems;  // faces whose picture could not be fetched
    QString error;                   // nothing could be read; empty otherwise
};
// `onFace` hears each face as it is written (`file`, in `folder`) or left out (`problem`), on the caller's
// thread.
using TExportFaceHook = std::function<void(const QString& personId, const QString& faceId,
                                           const QString& file, const QString& problem)>;
TRosterExport ExportTerminal(const TRosterTarget& target, const QString& folder,
                             const std::function<void(TVantor&)>& onClient = {},
                             const TExportFaceHook& onFace = {});

}  // namespace vantor
