#pragma once
// What every page of the window shares: the log box "信息", the LAN client behind its worker, the busy line,
// the activity feed and the ways to read a box. The pages (lan/DevicePage, lan/PersonsPage,
// lan/QueriesPage, ListenerPage, CloudTestPage, LinkPage) take it by reference; the window is one.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/CommandRunner.h"
#include "client/Catalog.h"
#include "client/PrintRule.h"
#include "core/Activity.h"
#include "core/Executor.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QWidget;
class TActivityFeed;
class TPictureBox;
class TSiteService;
class TVantor;

using vantor::TPrintRule;
// The print rule of the catalog's command `name`.
inline TPrintRule PrintOf(std::string_view name) {
    return vantor::LanCommand(name).print;
}

// What a LAN command left behind, copied off the worker.
struct TOutcome {
    bool ok = false;
    std::string rltMsg;
    std::string reData;
};

// How the busy line and the message of "销毁连接" name a command: its caption without the blanks and line
// breaks that lay the caption out on its button ("      删除记录    （当前时间戳前）").
QString CommandName(const QString& caption);

class TConsole {
public:
    TConsole();
    virtual ~TConsole();
    TConsole(const TConsole&) = delete;
    TConsole& operator=(const TConsole&) = delete;

    // The LAN client, behind its worker. Empty until "创建连接", emptied by "销毁连接".
    std::unique_ptr<TCommandRunner> Vantor;
    // The reply-data buffer: the out-parameter of the last command that finished.
    std::string reData;
    const QString OpenDialog1Filter = QStringLiteral("图片|*.jpg;*.jpeg;*.bmp");

    // ---- printing and running commands (GUI thread) ----

    // Appends one entry to the log and scrolls to it; an entry with line breaks shows as several lines.
    // The first entry of an event-loop turn shows at once; the rest of a burst follows in one piece
    // when the turn ends (FlushLog), which keeps long listings fast.
    void Print(const QString& text);
    void Print(const std::string& text) { Print(QString::fromStdString(text)); }
    // Shows the entries still held back by Print.
    void FlushLog();
    // Sets reData from the outcome and prints it as `how` says.
    void PrintOutcome(TPrintRule how, const TOutcome& outcome);

    // Makes the LAN client for `ip` and `password` (its events go to the activity feed); "销毁连接" retires
    // it: its waiting commands are dropped, the one in flight aborted, and the log says which.
    void CreateClient(const std::string& ip, const std::string& password);
    void RetireClient();

    // Queues `job` on the client's worker under `name` (a caption; blanks and line breaks fold to one
    // blank). With no client it prints "请先创建连接", queues nothing and returns false.
    bool Submit(const QString& name, TCommandRunner::TJob job);
    // The next step of a pass already under way: like Submit, but silent when the client has gone.
    bool SubmitStep(const QString& name, TCommandRunner::TJob job);

    using TLanJob = std::function<bool(TVantor&, std::string& reData)>;
    using TThen = std::function<void(const TOutcome&)>;
    // The usual button: `command` runs on the worker with an empty reData; then, on the GUI thread,
    // reData takes the command's out-parameter, the outcome is printed by `print` and `then` runs.
    bool RunLan(const QString& name, TLanJob command, TPrintRule print, TThen then = {});

    // A whole number from a box, as the user typed it (decimal). Otherwise the standard error box
    // shows the conversion error and the result is false.
    bool ReadInt(const QLineEdit* box, int& value);
    // Shows the file dialog and loads the chosen picture into `target`; cancel changes nothing, a load
    // error goes to the standard error box and the previous picture stays.
    void ChoosePicture(TPictureBox* target);
    // The text of a box, UTF-8, exactly as typed.
    static std::string Text(const QLineEdit* box);

    // The parent of the console's dialogs.
    QWidget* DialogParent() const { return window_; }

    // ---- activity view and journal ----

    // Where the components report what went over the wire; callable on any thread, never blocks.
    vantor::TActivityHook ActivityHook() const;
    const std::shared_ptr<TActivityFeed>& Feed() const { return activity_; }

    // ---- the site store ----

    // The file of the site store (`--site`); empty: the store's default. Set before the site is first used.
    void SetSitePath(const QString& path) { sitePath_ = path; }
    // Made on first use; lives as long as the console.
    TSiteService& Site();

protected:
    // The window's controls the console writes to; set once, before any page runs.
    void AttachConsole(QWidget* window, QPlainTextEdit* log, QLabel* busyLine);
    // Retires the client and waits for every retired worker; for the window's teardown.
    void EndClients();

private:
    QWidget* window_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QLabel* busyLine_ = nullptr;
    std::shared_ptr<TActivityFeed> activity_;
    QString sitePath_;
    std::unique_ptr<TSiteService> site_;
    vantor::TJobSet<TCommandRunner> retiredRunners_;  // stopped, their workers still ending
    QStringList pendingLog_;                          // entries held back by Print
    bool flushQueued_ = false;                        // a FlushLog is due at the end of this event-loop turn
    void AppendToLog(const QString& text);
    void ShowBusy(const QString& running, int waiting);
    // `job` naming the events of its exchanges `caption`.
    static TCommandRunner::TJob Captioned(const QString& caption, TCommandRunner::TJob job);
};
