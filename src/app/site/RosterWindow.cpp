/*
 * Collects a roster file, options and one password per terminal, then runs a preview or a sync on
 * a thread of its own and shows rows, progress and a closing summary. Start checks the input and
 * asks for the passwords one by one. Launch turns the answers into targets, creates the report
 * file for a sync and starts the thread. That thread touches no widget: it posts Row, Progress
 * and, as its last act, Finished through the hand-off. Finished joins the thread, writes the
 * report and frees the window for another run. One run exists at a time, held in `run_`, and the
 * stop button's enabled state is what marks the window as busy.
 */
#include "app/site/RosterWindow.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <mutex>
#include <thread>

#include "app/Console.h"
#include "app/DialogService.h"
#include "client/Vantor.h"
#include "core/GuiHandOff.h"
#include "roster/RosterSync.h"

using vantor::TRosterOutcome;

namespace {

// Column numbers of the two tables, in the order of the header lists given to Table in the
// constructor; a column moved in one place must be moved in the other.
enum TTerminalColumn { TName, TAddress, TPlanned, TProgress, TResult };
enum TRowColumn { RTerminal, RAction, RPerson, RFace, ROutcome, RDetail };

// Starts with no rows, and the column count comes from the header list, so every header has its
// column. The parent owns the table. Cells hold no items yet: SetCell makes them on first use.
QTableWidget* Table(QWidget* parent, const QStringList& headers) {
    auto* t = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

// Makes the item the first time a cell is written and changes only its text afterwards, so any
// colour set on the item stays. The table owns the item.
void SetCell(QTableWidget* t, int row, int column, const QString& text) {
    auto* item = t->item(row, column);
    if (!item) t->setItem(row, column, item = new QTableWidgetItem);
    item->setText(text);
}

}  // namespace

// One preview or sync: the roster read on its thread, then the sync run there.
struct TRosterWindow::TRun {
    // Filled by the run's thread and read by Finished only after the join, so it needs no lock.
    vantor::TRoster roster;
    std::unique_ptr<vantor::TRosterSync> sync;
    std::thread thread;
    // Set by Stop before it looks for `sync`, and read by the thread after it has made one.
    // Whichever side comes second sees the other, so a stop cannot fall between the two.
    std::atomic<bool> stopAsked{false};
    std::mutex mu;  // `sync`, made on the run's thread, read by Stop on the GUI thread
    // Indexed by the row in `terminals_`, not by the position among the targets; a terminal
    // without a password keeps its 0, 0. Used on the GUI thread only.
    std::vector<std::pair<int, int>> progress;  // per terminal: steps ended, steps planned
    QString reportPath;                         // a sync's report, made before anything is sent

    // Any thread: nothing more is sent (a sync made later starts stopped).
    void Stop() {
        // The flag goes first: if `sync` is not there yet, the thread finds the flag right after
        // making it and stops it then.
        stopAsked = true;
        std::lock_guard lk(mu);
        if (sync) sync->Stop();
    }
    // Asks for the stop before waiting, so the join lasts only as long as the work already under
    // way. A std::thread destroyed while still joinable would end the program.
    ~TRun() {
        Stop();
        if (thread.joinable()) thread.join();
    }
};

TRosterWindow::TRosterWindow(QList<vantor::TSiteTerminal> terminals, QString sitePath, TPasswordOf passwordOf,
                             TConsole& console, QWidget* parent)
    : QWidget(parent, Qt::Window),
      terminals_(std::move(terminals)),
      sitePath_(std::move(sitePath)),
      passwordOf_(std::move(passwordOf)),
      console_(console),
      edtRoster_(new QLineEdit(this)),
      btnRoster_(new QPushButton(QStringLiteral("选择…"), this)),
      edtPhotos_(new QLineEdit(this)),
      btnPhotos_(new QPushButton(QStringLiteral("选择…"), this)),
      chkDeleteExtra_(new QCheckBox(QStringLiteral("删除名单外的人员"), this)),
      spnJobs_(new QSpinBox(this)),
      btnPreview_(new QPushButton(QStringLiteral("预览"), this)),
      btnSync_(new QPushButton(QStringLiteral("同步"), this)),
      btnStop_(new QPushButton(QStringLiteral("停止"), this)),
      barAll_(new QProgressBar(this)),
      tblTerminals_(Table(this, {QStringLiteral("终端"), QStringLiteral("地址"), QStringLiteral("计划"),
                                 QStringLiteral("进度"), QStringLiteral("结果")})),
      tblRows_(Table(this, {QStringLiteral("终端"), QStringLiteral("动作"), QStringLiteral("人员ID"),
                            QStringLiteral("人脸ID"), QStringLiteral("结果"), QStringLiteral("说明")})),
      lblStatus_(new QLabel(this)),
      gui_(std::make_unique<vantor::TGuiHandOff>(this)) {
    setObjectName(QStringLiteral("wndRoster"));
    setWindowTitle(QStringLiteral("名单同步"));
    const std::pair<QWidget*, const char*> names[] = {{edtRoster_, "edtRosterFile"},
                                                      {btnRoster_, "btnRosterFile"},
                                                      {edtPhotos_, "edtRosterPhotos"},
                                                      {btnPhotos_, "btnRosterPhotos"},
                                                      {chkDeleteExtra_, "chkRosterDeleteExtra"},
                                                      {spnJobs_, "spnRosterJobs"},
                                                      {btnPreview_, "btnRosterPreview"},
                                                      {btnSync_, "btnRosterSync"},
                                                      {btnStop_, "btnRosterStop"},
                                                      {barAll_, "barRoster"},
                                                      {tblTerminals_, "tblRosterTerminals"},
                                                      {tblRows_, "tblRosterRows"},
                                                      {lblStatus_, "lblRosterStatus"}};
    // The names must differ from one another, as a lookup by object name would otherwise find only
    // the first match.
    for (const auto& [widget, name] : names) widget->setObjectName(QString::fromLatin1(name));
    edtRoster_->setPlaceholderText(QStringLiteral("CSV：personId, name, idcardNum, faceId, photo"));
    edtPhotos_->setPlaceholderText(QStringLiteral("默认：名单所在的文件夹"));
    spnJobs_->setRange(1, 64);
    spnJobs_->setValue(8);
    spnJobs_->setPrefix(QStringLiteral("同时 "));
    spnJobs_->setSuffix(QStringLiteral(" 台"));
    chkDeleteExtra_->setToolTip(QStringLiteral("终端上有、名单里没有的人员及其人脸会被删除"));
    btnStop_->setEnabled(false);
    barAll_->setValue(0);
    // The summary (a line per terminal and the report's path) wraps inside the window's width.
    lblStatus_->setWordWrap(true);
    lblStatus_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Row i stands for `terminals_[i]` as long as the window lives: the list is const and the
    // table is not sortable. Launch, Progress and Finished all index by it.
    tblTerminals_->setRowCount(static_cast<int>(terminals_.size()));
    for (int i = 0; i < terminals_.size(); ++i) {
        SetCell(tblTerminals_, i, TName, terminals_[i].name);
        SetCell(tblTerminals_, i, TAddress, terminals_[i].address);
        // setCellWidget hands the bar to the table; later code gets it back with cellWidget and a
        // cast instead of keeping a pointer.
        auto* bar = new QProgressBar(tblTerminals_);
        bar->setValue(0);
        tblTerminals_->setCellWidget(i, TProgress, bar);
    }

    auto* files = new QFormLayout;
    auto* rosterRow = new QHBoxLayout;
    rosterRow->addWidget(edtRoster_, 1);
    rosterRow->addWidget(btnRoster_);
    files->addRow(QStringLiteral("名单"), rosterRow);
    auto* photosRow = new QHBoxLayout;
    photosRow->addWidget(edtPhotos_, 1);
    photosRow->addWidget(btnPhotos_);
    files->addRow(QStringLiteral("照片文件夹"), photosRow);
    auto* actions = new QHBoxLayout;
    actions->addWidget(chkDeleteExtra_);
    actions->addWidget(spnJobs_);
    actions->addStretch(1);
    actions->addWidget(btnPreview_);
    actions->addWidget(btnSync_);
    actions->addWidget(btnStop_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(files);
    layout->addLayout(actions);
    layout->addWidget(tblTerminals_, 1);
    layout->addWidget(barAll_);
    layout->addWidget(tblRows_, 2);
    layout->addWidget(lblStatus_);
    resize(820, 620);

    connect(btnRoster_, &QPushButton::clicked, this, &TRosterWindow::ChooseRoster);
    connect(btnPhotos_, &QPushButton::clicked, this, &TRosterWindow::ChoosePhotos);
    connect(btnPreview_, &QPushButton::clicked, this, [this] { Start(false); });
    connect(btnSync_, &QPushButton::clicked, this, [this] { Start(true); });
    connect(btnStop_, &QPushButton::clicked, this, [this] {
        // `run_` is empty while the passwords are still being collected, as Launch makes it only
        // after the last answer.
        if (!run_) return;
        run_->Stop();
        lblStatus_->setText(QStringLiteral("正在停止：进行中的请求结束后不再发送"));
    });
}

TRosterWindow::~TRosterWindow() {
    gui_->Abandon();  // nothing more reaches the window
    run_.reset();     // stops the run and waits for the requests in flight
}

// Covers the password questions as well as the run itself, because Start calls SetBusy before the
// first question, when `run_` does not exist yet.
bool TRosterWindow::Busy() const {
    return btnStop_->isEnabled();
}

void TRosterWindow::ChooseRoster() {
    // A cancelled dialog gives an empty path, which leaves the typed one in place.
    const QString path = Dialogs().OpenFile(this, QStringLiteral("名单 (CSV)|*.csv;*.CSV"));
    if (!path.isEmpty()) edtRoster_->setText(QDir::toNativeSeparators(path));
}

void TRosterWindow::ChoosePhotos() {
    const QString path = Dialogs().ChooseFolder(this, QStringLiteral("照片文件夹"));
    if (!path.isEmpty()) edtPhotos_->setText(QDir::toNativeSeparators(path));
}

// The inputs and the stop button are opposites: one side is enabled exactly when the other is not.
// Keeping the inputs locked also means that Launch reads the same roster path and options that
// Start checked.
void TRosterWindow::SetBusy(bool busy) {
    for (QWidget* w : {static_cast<QWidget*>(btnPreview_), static_cast<QWidget*>(btnSync_),
                       static_cast<QWidget*>(btnRoster_), static_cast<QWidget*>(btnPhotos_),
                       static_cast<QWidget*>(edtRoster_), static_cast<QWidget*>(edtPhotos_),
                       static_cast<QWidget*>(chkDeleteExtra_), static_cast<QWidget*>(spnJobs_)})
        w->setEnabled(!busy);
    btnStop_->setEnabled(busy);
}

// `apply` false is a preview, true a sync. The cheap checks come first, so that no password is
// asked for a run that cannot start.
void TRosterWindow::Start(bool apply) {
    if (Busy()) return;
    if (edtRoster_->text().trimmed().isEmpty()) {
        lblStatus_->setText(QStringLiteral("请选择名单文件"));
        return;
    }
    if (terminals_.isEmpty()) {
        lblStatus_->setText(QStringLiteral("请先在站点页选中已登记的终端"));
        return;
    }
    // Only a sync that deletes is confirmed. A preview with the same box ticked goes on without a
    // question, as it sends no change.
    if (apply && chkDeleteExtra_->isChecked() &&
        !Dialogs().Ask(this,
                       QStringLiteral("将删除 %1 台终端上名单里没有的人员，继续吗？").arg(terminals_.size())))
        return;
    // Set before the first password is asked, since answers may come later from the event loop and
    // a second click in between would start a second chain.
    SetBusy(true);
    lblStatus_->setText(QStringLiteral("正在取得终端密码"));
    // The passwords one after another (the keyring, else a question), then the run. Each answer's callback
    // holds the next step; the step itself only a weak reference, so nothing holds itself.
    auto passwords = std::make_shared<QList<std::optional<QString>>>();
    // The count of answers is also the index of the next terminal. With three terminals the step
    // asks for 0, 1 and 2, and the fourth call finds three answers and launches. A refused
    // password counts as an answer too, as an empty optional, so the list stays in line with the
    // terminals.
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, apply, passwords, weak = std::weak_ptr<std::function<void()>>(step)] {
        if (passwords->size() == terminals_.size()) return Launch(apply, *passwords);
        passwordOf_(terminals_[passwords->size()].name,
                    [passwords, next = weak.lock()](std::optional<QString> password) {
                        passwords->append(std::move(password));
                        if (next) (*next)();
                    });
    };
    (*step)();
}

// Expects one entry per terminal in the order of `terminals_`. An empty entry takes its terminal
// out of the run, but its row stays and says so.
void TRosterWindow::Launch(bool apply, QList<std::optional<QString>> passwords) {
    tblRows_->setRowCount(0);
    barAll_->setValue(0);
    reportPath_.clear();
    QList<vantor::TRosterTarget> targets;
    for (int i = 0; i < terminals_.size(); ++i) {
        const vantor::TSiteTerminal& t = terminals_[i];
        SetCell(tblTerminals_, i, TPlanned, QString());
        SetCell(tblTerminals_, i, TResult, QString());
        if (auto* bar = qobject_cast<QProgressBar*>(tblTerminals_->cellWidget(i, TProgress)))
            bar->setValue(0);
        if (!passwords[i]) {
            SetCell(tblTerminals_, i, TResult, QStringLiteral("没有密码，未同步"));
            continue;
        }
        vantor::TRosterTarget target;
        target.name = t.name;
        target.inSite = true;
        target.host = vantor::SiteAddressHost(t.address).toStdString();
        target.httpPort = vantor::SiteAddressPort(t.address);
        target.pass = passwords[i]->toStdString();
        targets.append(target);
    }
    // Nobody gave a password: no run is made, so Finished will not come and the window has to be
    // freed here.
    if (targets.isEmpty()) {
        SetBusy(false);
        lblStatus_->setText(QStringLiteral("没有可同步的终端"));
        return;
    }

    // The report goes beside the roster: made now, so that a folder that takes no file is found out before
    // anything is sent.
    QString reportPath;
    // A preview keeps the path empty, which later tells Finished that there is no file to clear
    // away.
    if (apply) {
        const QFileInfo roster(QDir::fromNativeSeparators(edtRoster_->text().trimmed()));
        reportPath =
            roster.dir().filePath(QStringLiteral("名单同步报告-%1.csv")
                                      .arg(QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss")));
        QFile file(reportPath);
        // Append creates a missing file and leaves an existing one's content alone. The file is
        // closed again at the end of this block and stays empty until Finished replaces it.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            const QString error = QStringLiteral("无法写入报告 %1：%2，未同步")
                                      .arg(QDir::toNativeSeparators(reportPath), file.errorString());
            SetBusy(false);
            lblStatus_->setText(error);
            Dialogs().ShowError(this, error);
            return;
        }
    }

    run_ = std::make_shared<TRun>();
    run_->reportPath = reportPath;
    // Sized by all terminals, skipped ones too, so that Progress can index it by table row.
    run_->progress.assign(static_cast<std::size_t>(terminals_.size()), {0, 0});
    vantor::TRosterSyncOptions options;
    options.apply = apply;
    options.deleteExtra = chkDeleteExtra_->isChecked();
    options.jobs = spnJobs_->value();
    options.sitePath = sitePath_;
    // The fields are read here, on the GUI thread, and go into the thread as copies; widgets must
    // not be touched from any other thread.
    const QString rosterFile = QDir::fromNativeSeparators(edtRoster_->text().trimmed());
    const QString photos = QDir::fromNativeSeparators(edtPhotos_->text().trimmed());
    lblStatus_->setText(QStringLiteral("正在检查名单和照片"));
    // A plain pointer is enough, as the run joins its thread before it goes. A shared one held by
    // the thread could make the thread destroy the run and join itself.
    TRun* run = run_.get();
    const vantor::TActivityHook hook = console_.ActivityHook();
    run->thread = std::thread([this, run, targets, options, rosterFile, photos, apply, hook] {
        // Everything the window hears comes through its hand-off, which it abandons before it goes.
        vantor::TGuiHandOff* gui = gui_.get();
        const auto post = [gui](std::function<void()> f) { gui->Post(std::move(f)); };
        run->roster = vantor::ReadRoster(rosterFile, photos);
        if (!run->roster.fileError.isEmpty()) {
            post([this, error = run->roster.fileError, apply] {
                Dialogs().ShowError(this, error);
                lblStatus_->setText(error);
                Finished(apply);
            });
            // No sync was made, so Finished has no summary to show and the error text stays in the
            // label.
            return;
        }
        // The roster's own faults are shown first, before any terminal is contacted.
        for (const TRosterOutcome& r : vantor::RosterProblemRows(run->roster)) post([this, r] { Row(r); });
        if (run->stopAsked) return post([this, apply] { Finished(apply); });
        {
            // The lock covers only the assignment, which Stop may be racing with. Afterwards this
            // thread alone uses the pointer until it ends, apart from Stop's call.
            std::lock_guard lk(run->mu);
            run->sync = std::make_unique<vantor::TRosterSync>(run->roster, targets, options);
        }
        vantor::TRosterSync& sync = *run->sync;
        if (run->stopAsked) sync.Stop();
        // The callbacks have to be in place before Run, which is what calls them.
        sync.OnClient = [hook](TVantor& v, const vantor::TRosterTarget&) {
            v.OnActivity = hook;
            v.ReportStarts = true;
            v.ActivityCaption = QStringLiteral("名单同步");
        };
        sync.OnRow = [post, this](const TRosterOutcome& r) { post([this, r] { Row(r); }); };
        // `terminal` counts the targets, while Progress wants a table row, hence the search by
        // name. If the second of three terminals has no password, target 1 is the third terminal
        // and lands in row 2.
        sync.OnProgress = [post, this, targets](int terminal, int done, int planned) {
            post([this, name = targets[terminal].name, done, planned] {
                for (int i = 0; i < terminals_.size(); ++i)
                    if (terminals_[i].name == name) Progress(i, done, planned);
            });
        };
        sync.Run();
        post([this, apply] { Finished(apply); });
    });
    lblStatus_->setText(apply ? QStringLiteral("正在同步") : QStringLiteral("正在读取终端并计算差异"));
}

void TRosterWindow::Row(const TRosterOutcome& r) {
    const int row = tblRows_->rowCount();
    tblRows_->insertRow(row);
    SetCell(tblRows_, row, RTerminal, r.terminal);
    SetCell(tblRows_, row, RAction, r.action);
    SetCell(tblRows_, row, RPerson, r.personId);
    SetCell(tblRows_, row, RFace, r.faceId);
    SetCell(tblRows_, row, ROutcome, r.outcome);
    SetCell(tblRows_, row, RDetail, r.error);
    // The item is sure to exist, because SetCell has just made it for this row.
    if (r.outcome == QStringLiteral("失败"))
        tblRows_->item(row, ROutcome)->setForeground(QColor(0xC0, 0x20, 0x20));
}

// `done` and `planned` are totals so far, not increments, so a repeated report does no harm.
void TRosterWindow::Progress(int terminal, int done, int planned) {
    if (!run_) return;
    run_->progress[static_cast<std::size_t>(terminal)] = {done, planned};
    SetCell(tblTerminals_, terminal, TPlanned, QString::number(planned));
    if (auto* bar = qobject_cast<QProgressBar*>(tblTerminals_->cellWidget(terminal, TProgress))) {
        // A bar whose minimum and maximum are both 0 shows an endless busy animation, so the
        // maximum is at least 1. A terminal with nothing to do gets 1 of 1, a full bar.
        bar->setMaximum(std::max(1, planned));
        bar->setValue(planned == 0 ? 1 : done);
    }
    // The overall bar is summed anew each time: terminals at 3 of 10 and 5 of 10 give 8 of 20. Its
    // maximum grows as more terminals report their plans.
    int allDone = 0, allPlanned = 0;
    for (const auto& [d, p] : run_->progress) allDone += d, allPlanned += p;
    barAll_->setMaximum(std::max(1, allPlanned));
    barAll_->setValue(allPlanned == 0 ? 0 : allDone);
}

// Runs on the GUI thread as the thread's last post. The join makes the roster and the sync's
// results readable without a lock; a second call finds no run and does nothing.
void TRosterWindow::Finished(bool apply) {
    if (!run_) return;
    if (run_->thread.joinable()) run_->thread.join();  // it has posted its last
    QStringList summary;
    if (run_->sync) {
        const QList<vantor::TTerminalSync>& results = run_->sync->Terminals();
        for (const vantor::TTerminalSync& t : results)
            for (int i = 0; i < terminals_.size(); ++i) {
                if (terminals_[i].name != t.target.name) continue;
                // The first match wins, so the order matters: an error hides the counts, and
                // failed steps are named before a stop. With 10 planned, 7 done and none failed,
                // the row says stopped at 7/10.
                QString result = !t.error.isEmpty() ? QStringLiteral("失败：") + t.error
                                 : !apply           ? QStringLiteral("计划 %1 项").arg(t.planned)
                                 : t.failed > 0     ? QStringLiteral("完成，%1 项失败").arg(t.failed)
                                 : t.done < t.planned
                                     ? QStringLiteral("已停止：完成 %1/%2").arg(t.done).arg(t.planned)
                                     : QStringLiteral("完成");
                SetCell(tblTerminals_, i, TResult, result);
            }
        summary = vantor::RosterSummary(results);
        if (apply) {
            const QString path = run_->reportPath;
            // The new content goes to a temporary file and takes the report's name only on commit,
            // so a write that breaks off halfway never leaves half a report.
            QSaveFile file(path);
            const QByteArray bytes =
                vantor::RosterReportCsv(vantor::RosterProblemRows(run_->roster) + run_->sync->Rows());
            // ReportPath gets the path only once open, full write and commit have all succeeded.
            if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) {
                reportPath_ = path;
                summary << QStringLiteral("报告：") + QDir::toNativeSeparators(path);
            } else {
                summary << QStringLiteral("无法写入报告 %1：%2").arg(path, file.errorString());
            }
        }
    }
    // A run that never reached the terminals (a roster that cannot be used) leaves no empty report.
    if (!run_->sync && !run_->reportPath.isEmpty() && QFileInfo(run_->reportPath).size() == 0)
        QFile::remove(run_->reportPath);
    // Read before the reset, which destroys the run and its flag.
    const bool stopped = run_->stopAsked;
    run_.reset();
    SetBusy(false);
    // An empty summary means no sync was made, and the message already in the label, such as the
    // roster's error, is kept.
    if (!summary.isEmpty())
        lblStatus_->setText((stopped ? QStringLiteral("已停止。") : QString()) +
                            summary.join(QStringLiteral("；")));
}
