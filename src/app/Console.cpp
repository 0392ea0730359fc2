/*
 * Carries a command from a page to the LAN client and its result back to the log. Submit wraps a
 * job with its caption and queues it on the runner's worker; the step the job returns then prints
 * on the GUI thread and updates reData. AttachConsole must come first, because printing and the
 * busy line use its pointers unchecked. Retired runners are kept aside until their workers end, so
 * dropping a client does not block the window.
 */
#include "app/Console.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <optional>

#include "app/ActivityFeed.h"
#include "app/site/SiteService.h"
#include "app/DialogService.h"
#include "app/widgets/PictureBox.h"
#include "client/Vantor.h"
#include "core/Text.h"

namespace {

// The outcome of a command dropped from the queue by "销毁连接".
const QString kDroppedOutcome = QStringLiteral("未发送：连接已销毁");

}  // namespace

// Trims both ends and folds each inner run of whitespace to one blank: "  删除记录    （当前时间戳前）"
// becomes "删除记录 （当前时间戳前）".
QString CommandName(const QString& caption) {
    return caption.simplified();
}

TConsole::TConsole() : activity_(std::make_shared<TActivityFeed>()) {}

TConsole::~TConsole() = default;

// The path is read only when the store is made, so a SetSitePath after the first call has no
// effect.
TSiteService& TConsole::Site() {
    if (!site_) site_ = std::make_unique<TSiteService>(sitePath_);
    return *site_;
}

void TConsole::AttachConsole(QWidget* window, QPlainTextEdit* log, QLabel* busyLine) {
    window_ = window;
    log_ = log;
    busyLine_ = busyLine;
    ShowBusy(QString(), 0);
}

// RetireClient moves the current runner into the retired set, so it has to run before Clear for
// that worker to be joined too.
void TConsole::EndClients() {
    if (Vantor) RetireClient();
    // Every worker was told to stop and its exchange aborted, so each join is short.
    retiredRunners_.Clear();
}

vantor::TActivityHook TConsole::ActivityHook() const {
    return TActivityFeed::Hook(activity_);
}

TCommandRunner::TJob TConsole::Captioned(const QString& caption, TCommandRunner::TJob job) {
    return [caption, job = std::move(job)](TVantor& client) -> TCommandRunner::TGuiStep {
        // The client names an exchange by its path; the view names it by the button that sent it.
        client.ActivityCaption = caption;
        return job(client);
    };
}

// With A, B and C printed in one turn, A is appended at once and starts the timer; B and C wait in
// pendingLog_ and are appended together as "B\nC".
void TConsole::Print(const QString& text) {
    QString entry = text;
    entry.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!flushQueued_) {
        flushQueued_ = true;
        QTimer::singleShot(0, window_, [this] { FlushLog(); });
        AppendToLog(entry);
        return;
    }
    pendingLog_ << entry;
}

void TConsole::FlushLog() {
    // Cleared even when nothing is pending, so that the next Print shows at once again and starts
    // a new timer.
    flushQueued_ = false;
    if (pendingLog_.isEmpty()) return;
    AppendToLog(pendingLog_.join(QChar('\n')));
    pendingLog_.clear();
}

void TConsole::AppendToLog(const QString& text) {
    log_->appendPlainText(text);
    QScrollBar* bar = log_->verticalScrollBar();
    // Read after the append, since the new text raises the maximum.
    bar->setValue(bar->maximum());
}

void TConsole::PrintOutcome(TPrintRule how, const TOutcome& outcome) {
    // Stored even when the rule prints nothing, so later readers still get the last command's
    // data.
    reData = outcome.reData;
    if (how != TPrintRule::Nothing)
        Print(vantor::PrintedText(how, outcome.ok, outcome.rltMsg, outcome.reData));
}

void TConsole::CreateClient(const std::string& ip, const std::string& password) {
    auto client = std::make_unique<TVantor>();
    // All client settings come before the runner takes it over; from then on only jobs on the
    // worker may touch it.
    client->Offline_initialize(ip, password);
    client->OnActivity = ActivityHook();
    client->ReportStarts = true;  // the activity view shows a command while it runs
    Vantor = std::make_unique<TCommandRunner>(std::move(client));
    QObject::connect(Vantor.get(), &TCommandRunner::busyChanged, window_,
                     [this](const QString& running, int waiting) { ShowBusy(running, waiting); });
    ShowBusy(QString(), 0);
}

bool TConsole::Submit(const QString& name, TCommandRunner::TJob job) {
    if (!Vantor) {
        Print(QStringLiteral("请先创建连接"));
        // The refused command still gets a row in the activity view, under the same folded name a
        // queued one would have.
        activity_->Post(vantor::NotSentActivity(vantor::TActivityKind::Exchange, CommandName(name),
                                                QStringLiteral("请先创建连接")));
        return false;
    }
    Vantor->Queue(CommandName(name), Captioned(CommandName(name), std::move(job)));
    return true;
}

bool TConsole::SubmitStep(const QString& name, TCommandRunner::TJob job) {
    if (!Vantor) return false;
    Vantor->Queue(CommandName(name), Captioned(CommandName(name), std::move(job)));
    return true;
}

// The job copies the result and rltMsg on the worker, before the next job can change the client.
// The returned step owns that copy and is the only part that touches the console, on the GUI
// thread. `then` runs last, so it can already read the new reData.
bool TConsole::RunLan(const QString& name, TLanJob command, TPrintRule print, TThen then) {
    return Submit(name, [this, command = std::move(command), print, then = std::move(then)](TVantor& client) {
        TOutcome outcome;
        outcome.ok = command(client, outcome.reData);
        outcome.rltMsg = client.rltMsg;
        return [this, print, then, outcome = std::move(outcome)] {
            PrintOutcome(print, outcome);
            if (then) then(outcome);
        };
    });
}

// Blanks around the number are ignored, so " 42 " gives 42, while the error message quotes the
// text untrimmed. On failure `value` keeps its old content.
bool TConsole::ReadInt(const QLineEdit* box, int& value) {
    const std::optional<int> v = vantor::ParseDecimal<int>(box->text().trimmed().toStdString());
    if (!v) {
        Dialogs().ShowError(window_,
                            QString::fromStdString(vantor::NotAWholeNumber(box->text().toStdString())));
        return false;
    }
    value = *v;
    return true;
}

void TConsole::ChoosePicture(TPictureBox* target) {
    const QString path = Dialogs().OpenFile(window_, OpenDialog1Filter);
    if (path.isEmpty()) return;
    QString error;
    if (!target->LoadFromFile(path, &error)) Dialogs().ShowError(window_, error);
}

std::string TConsole::Text(const QLineEdit* box) {
    return box->text().toStdString();
}

// A command just queued counts as waiting until the worker starts it. Queue A and B while idle and
// the line goes from 1 to 2 waiting, then to A running with 1 more waiting.
void TConsole::ShowBusy(const QString& running, int waiting) {
    if (running.isEmpty() && waiting == 0)
        busyLine_->setText(Vantor ? QStringLiteral("就绪") : QStringLiteral("未连接"));
    else if (running.isEmpty())
        busyLine_->setText(QStringLiteral("等待执行：%1 条命令").arg(waiting));
    else if (waiting == 0)
        busyLine_->setText(QStringLiteral("正在执行：%1").arg(running));
    else
        busyLine_->setText(QStringLiteral("正在执行：%1（另有 %2 条等待）").arg(running).arg(waiting));
}

// Needs a client: Vantor is used without a check.
void TConsole::RetireClient() {
    const TCommandRunner::TStopReport report = Vantor->Stop();
    // Kept until its worker is through, so that retiring never waits; the others end by themselves shortly.
    retiredRunners_.Keep(std::move(Vantor));
    // Runners whose workers have ended are destroyed here, which does not wait; the others stay
    // for a later call or EndClients.
    retiredRunners_.DropIf([](const TCommandRunner& runner) { return runner.Ended(); });
    // Each dropped command gets its row in the activity view: it was asked for and never sent.
    for (const QString& name : report.droppedNames)
        activity_->Post(vantor::NotSentActivity(vantor::TActivityKind::Exchange, name, kDroppedOutcome));
    if (!report.running.isEmpty() && report.dropped > 0)
        Print(QStringLiteral("连接已销毁：中止了正在执行的“%1”，丢弃了 %2 条等待执行的命令")
                  .arg(report.running)
                  .arg(report.dropped));
    else if (!report.running.isEmpty())
        Print(QStringLiteral("连接已销毁：中止了正在执行的“%1”").arg(report.running));
    else if (report.dropped > 0)
        Print(QStringLiteral("连接已销毁：丢弃了 %1 条等待执行的命令").arg(report.dropped));
    // Stop already reported idle, but Vantor was still set then, so the line read "就绪"; now that
    // it is empty this gives "未连接".
    ShowBusy(QString(), 0);
}
