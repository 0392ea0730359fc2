#include "app/FaceOpenDemo.h"

#include <QAbstractSpinBox>
#include <QDateTime>
#include <QDockWidget>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <optional>

#include "app/ActivityFeed.h"
#include "app/ActivityView.h"
#include "app/DialogService.h"
#include "app/widgets/PictureBox.h"
#include "client/PrintRule.h"
#include "client/Vantor.h"
#include "cloudpage/CloudPage.h"
#include "core/Text.h"
#include "link/TcpLink.h"
#include "listener/CallbackListener.h"
#include "ui_FaceOpenDemo.h"

TfrmFaceOpenDemo* frmFaceOpenDemo = nullptr;

namespace {

// How the busy line and the message of "销毁连接" name a command: its caption without the blanks and
// line breaks that lay the caption out on its button ("      删除记录    （当前时间戳前）").
QString CommandName(const QString& caption) {
    return caption.simplified();
}

// The page as designed; the window opens with exactly this much room for it.
constexpr int kPageWidth = 988;
constexpr int kPageHeight = 722;

QString ActivityButtonText(int rows) {
    return QStringLiteral("通信记录 (%1)").arg(rows);
}

}  // namespace

TfrmFaceOpenDemo::TfrmFaceOpenDemo(QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TfrmFaceOpenDemo>()) {
    ui->setupUi(this);
    BuildScrollingPage();
    // Title bar with the system menu and the close box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // The cloud page is built but never shown; the stack has no tabs, so nothing switches to it.
    ui->PageControl1->setCurrentWidget(ui->TabSheet2);

    // Boxes show their text from its start, as typed.
    for (QLineEdit* box : findChildren<QLineEdit*>())
        if (!qobject_cast<QAbstractSpinBox*>(box->parentWidget())) box->setCursorPosition(0);

    // The log only grows; an undo history of it would double its memory for nothing.
    ui->mmoOffline->setUndoRedoEnabled(false);
    ui->Memo1->setUndoRedoEnabled(false);

    lblCommand = new QLabel(this);
    lblCommand->setObjectName(QStringLiteral("lblCommand"));
    ui->StatusBar1->addWidget(lblCommand, 1);
    ui->StatusBar1->setSizeGripEnabled(true);
    ShowBusy(QString(), 0);
    BuildActivityView();

    // The page is 988 x 722; the status line comes on top of that (settled in showEvent).
    resize(kPageWidth, kPageHeight + ui->StatusBar1->sizeHint().height());

    ConnectDeviceHandlers();
    ConnectPersonHandlers();
    ConnectCloudPageHandlers();
    ConnectLinkHandlers();
    connect(ui->BitBtn46, &QAbstractButton::clicked, this, &TfrmFaceOpenDemo::BitBtn46Click);
}

TfrmFaceOpenDemo::~TfrmFaceOpenDemo() {
    // The controls die in ~QWidget, after this body, and some still signal on the way (the activity dock
    // hides, its button unchecks): nothing may reach this window's handlers by then.
    for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
    if (activityPanel) activityPanel->disconnect(btnActivity);
    StopBackgroundWork();
    if (Vantor) RetireClient();
    // Every worker was told to stop and its exchange aborted, so each join is short.
    retiredRunners_.Clear();
    if (frmFaceOpenDemo == this) frmFaceOpenDemo = nullptr;
}

void TfrmFaceOpenDemo::showEvent(QShowEvent* event) {
    // The first time only: the layout has placed the page by now, so its exact size can be settled
    // before the window reaches the screen.
    if (!placed_) {
        placed_ = true;
        layout()->activate();
        QSize wanted(width(), height() + kPageHeight - scrPage->height());
        // On a screen smaller than that the window fits the screen and the page scrolls.
        if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
            wanted = wanted.boundedTo(s->availableGeometry().size() - (frameGeometry().size() - size()));
        if (wanted != size()) resize(wanted);
        CentreOnScreen();
    }
    QMainWindow::showEvent(event);
}

void TfrmFaceOpenDemo::CentreOnScreen() {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    QRect frame(QPoint(0, 0), frameGeometry().size());
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
}

void TfrmFaceOpenDemo::BuildScrollingPage() {
    QWidget* page = takeCentralWidget();
    scrPage = new QScrollArea(this);
    scrPage->setObjectName(QStringLiteral("scrPage"));
    scrPage->setFrameShape(QFrame::NoFrame);
    scrPage->setWidgetResizable(true);
    page->setMinimumSize(kPageWidth, kPageHeight);
    scrPage->setWidget(page);
    setCentralWidget(scrPage);
    // In this order: StretchPage knows them by place.
    for (QWidget* w : {static_cast<QWidget*>(ui->GroupBox19), static_cast<QWidget*>(ui->imgRecImg),
                       static_cast<QWidget*>(ui->GroupBox12), static_cast<QWidget*>(ui->mmoOffline)})
        stretched_.push_back({w, w->geometry()});
    page->installEventFilter(this);
}

bool TfrmFaceOpenDemo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->PageControl1 && event->type() == QEvent::Resize) StretchPage();
    return QMainWindow::eventFilter(watched, event);
}

void TfrmFaceOpenDemo::StretchPage() {
    // The record picture and the log box stand in the right-hand column, one above the other, with
    // nothing to their right or below: they take all the extra width, the picture a third of the extra
    // height and the log the rest. Every other group keeps its place and size.
    const int dx = qMax(0, ui->PageControl1->width() - kPageWidth);
    const int dy = qMax(0, ui->PageControl1->height() - kPageHeight);
    const int pictureDy = dy / 3;
    const QRect group19 = stretched_[0].start, picture = stretched_[1].start;
    const QRect group12 = stretched_[2].start, log = stretched_[3].start;
    ui->GroupBox19->setGeometry(group19.adjusted(0, 0, dx, pictureDy));
    ui->imgRecImg->setGeometry(picture.adjusted(0, 0, dx, pictureDy));
    ui->GroupBox12->setGeometry(group12.adjusted(0, pictureDy, dx, dy));
    ui->mmoOffline->setGeometry(log.adjusted(0, 0, dx, dy - pictureDy));
}

void TfrmFaceOpenDemo::BuildActivityView() {
    activity_ = std::make_shared<TActivityFeed>();
    activityPanel = new TActivityPanel(activity_, this);
    activityPanel->setObjectName(QStringLiteral("pnlActivity"));
    dckActivity = new QDockWidget(QStringLiteral("通信记录"), this);
    dckActivity->setObjectName(QStringLiteral("dckActivity"));
    dckActivity->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                             QDockWidget::DockWidgetFloatable);
    dckActivity->setWidget(activityPanel);
    addDockWidget(Qt::BottomDockWidgetArea, dckActivity);
    dckActivity->hide();  // the page alone at start

    btnActivity = new QToolButton(this);
    btnActivity->setObjectName(QStringLiteral("btnActivity"));
    btnActivity->setCheckable(true);
    btnActivity->setAutoRaise(true);
    btnActivity->setText(ActivityButtonText(0));
    ui->StatusBar1->addPermanentWidget(btnActivity);
    connect(btnActivity, &QToolButton::toggled, this, [this](bool show) {
        if (show == dckActivity->isVisible()) return;
        const int pageRoom = scrPage->height();
        dckActivity->setVisible(show);
        if (show && !dckActivity->isFloating()) MakeRoomForActivity(pageRoom);
    });
    connect(dckActivity->toggleViewAction(), &QAction::toggled, btnActivity, &QToolButton::setChecked);
    connect(activityPanel, &TActivityPanel::rowCountChanged, btnActivity,
            [this](int rows) { btnActivity->setText(ActivityButtonText(rows)); });
}

void TfrmFaceOpenDemo::MakeRoomForActivity(int pageRoom) {
    // The window grows by what the panel took from the page, as far as the screen allows.
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s || isMaximized() || isFullScreen()) return;
    layout()->activate();
    const int lost = pageRoom - scrPage->height();
    if (lost <= 0) return;
    const QRect available = s->availableGeometry();
    const int frame = frameGeometry().height() - height();
    const int wanted = qMin(height() + lost, available.height() - frame);
    if (wanted <= height()) return;
    resize(width(), wanted);
    if (frameGeometry().bottom() > available.bottom()) move(x(), available.top());
}

vantor::TActivityHook TfrmFaceOpenDemo::ActivityHook() const {
    return TActivityFeed::Hook(activity_);
}

bool TfrmFaceOpenDemo::OpenJournal(const QString& path) {
    QString error;
    if (activity_->OpenJournal(path, error)) return true;
    Dialogs().ShowError(this, error);
    return false;
}

TCommandRunner::TJob TfrmFaceOpenDemo::Observed(const QString& caption, TCommandRunner::TJob job) const {
    return [feed = activity_, caption, job = std::move(job)](TVantor& client) -> TCommandRunner::TGuiStep {
        // The client names an exchange by its path; the view names it by the button that sent it.
        vantor::TCaptionedActivity named(client.OnActivity, caption,
                                         [&feed](const vantor::TActivity& event) { feed->Post(event); });
        return job(client);
    };
}

void TfrmFaceOpenDemo::Print(const QString& text) {
    QString entry = text;
    entry.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!flushQueued_) {
        flushQueued_ = true;
        QTimer::singleShot(0, this, &TfrmFaceOpenDemo::FlushLog);
        AppendToLog(entry);
        return;
    }
    pendingLog_ << entry;
}

void TfrmFaceOpenDemo::FlushLog() {
    flushQueued_ = false;
    if (pendingLog_.isEmpty()) return;
    AppendToLog(pendingLog_.join(QChar('\n')));
    pendingLog_.clear();
}

void TfrmFaceOpenDemo::AppendToLog(const QString& text) {
    ui->mmoOffline->appendPlainText(text);
    QScrollBar* bar = ui->mmoOffline->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void TfrmFaceOpenDemo::PrintOutcome(TPrintRule how, const TOutcome& outcome) {
    reData = outcome.reData;
    if (how != TPrintRule::Nothing)
        Print(vantor::PrintedText(how, outcome.ok, outcome.rltMsg, outcome.reData));
}

bool TfrmFaceOpenDemo::Submit(const QString& name, TCommandRunner::TJob job) {
    if (!Vantor) {
        Print(QStringLiteral("请先创建连接"));
        activity_->Post(vantor::NotSentActivity(CommandName(name), QStringLiteral("请先创建连接")));
        return false;
    }
    Vantor->Queue(CommandName(name), Observed(CommandName(name), std::move(job)));
    return true;
}

bool TfrmFaceOpenDemo::SubmitStep(const QString& name, TCommandRunner::TJob job) {
    if (!Vantor) return false;
    Vantor->Queue(CommandName(name), Observed(CommandName(name), std::move(job)));
    return true;
}

bool TfrmFaceOpenDemo::RunLan(const QString& name, TLanJob command, TPrintRule print, TThen then) {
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

bool TfrmFaceOpenDemo::ReadInt(const QLineEdit* box, int& value) {
    const std::optional<int> v = vantor::ParseDecimal<int>(box->text().trimmed().toStdString());
    if (!v) {
        Dialogs().ShowError(this, QString::fromStdString(vantor::NotAWholeNumber(box->text().toStdString())));
        return false;
    }
    value = *v;
    return true;
}

void TfrmFaceOpenDemo::ChoosePicture(TPictureBox* target) {
    const QString path = Dialogs().OpenFile(this, OpenDialog1Filter);
    if (path.isEmpty()) return;
    QString error;
    if (!target->LoadFromFile(path, &error)) Dialogs().ShowError(this, error);
}

std::string TfrmFaceOpenDemo::Text(const QLineEdit* box) {
    return box->text().toStdString();
}

void TfrmFaceOpenDemo::ShowBusy(const QString& running, int waiting) {
    if (running.isEmpty() && waiting == 0)
        lblCommand->setText(Vantor ? QStringLiteral("就绪") : QStringLiteral("未连接"));
    else if (running.isEmpty())
        lblCommand->setText(QStringLiteral("等待执行：%1 条命令").arg(waiting));
    else if (waiting == 0)
        lblCommand->setText(QStringLiteral("正在执行：%1").arg(running));
    else
        lblCommand->setText(QStringLiteral("正在执行：%1（另有 %2 条等待）").arg(running).arg(waiting));
}

void TfrmFaceOpenDemo::RetireClient() {
    const TCommandRunner::TStopReport report = Vantor->Stop();
    // Kept until its worker is through, so that retiring never waits; the others end by themselves shortly.
    retiredRunners_.Keep(std::move(Vantor));
    retiredRunners_.DropIf([](const TCommandRunner& runner) { return runner.Ended(); });
    if (!report.running.isEmpty() && report.dropped > 0)
        Print(QStringLiteral("连接已销毁：中止了正在执行的“%1”，丢弃了 %2 条等待执行的命令")
                  .arg(report.running)
                  .arg(report.dropped));
    else if (!report.running.isEmpty())
        Print(QStringLiteral("连接已销毁：中止了正在执行的“%1”").arg(report.running));
    else if (report.dropped > 0)
        Print(QStringLiteral("连接已销毁：丢弃了 %1 条等待执行的命令").arg(report.dropped));
}
