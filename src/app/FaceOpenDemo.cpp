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
#include "app/site/EventCentre.h"
#include "app/site/SitePanel.h"
#include "app/site/SiteService.h"
#include "app/site/SiteWindow.h"
#include "app/DialogService.h"
#include "app/CloudTestPage.h"
#include "app/LinkPage.h"
#include "app/lan/DevicePage.h"
#include "app/lan/PersonsPage.h"
#include "app/lan/QueriesPage.h"
#include "app/widgets/PictureBox.h"
#include "client/PrintRule.h"
#include "client/Vantor.h"
#include "core/Text.h"
#include "ui_FaceOpenDemo.h"

TfrmFaceOpenDemo* frmFaceOpenDemo = nullptr;

namespace {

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
    AttachConsole(this, ui->mmoOffline, lblCommand);
    BuildActivityView();
    BuildSiteButton();

    // The page is 988 x 722; the status line comes on top of that (settled in showEvent).
    resize(kPageWidth, kPageHeight + ui->StatusBar1->sizeHint().height());

    devicePage_ = new TDevicePage(*ui, *this, this);
    personsPage_ = new TPersonsPage(*ui, *this, this);
    queriesPage_ = new TQueriesPage(*ui, *this, this);
    listenerPage_ = new TListenerPage(*ui, *this, IdHTTPServer1Settings, this);
    cloudTestPage_ = new TCloudTestPage(*ui, *this, {versionNo, appId, token, taskId}, this);
    linkPage_ = new TLinkPage(*ui, *this, IdTCPClient1Settings, this);
    tmrTcpLink = linkPage_->ReconnectTimer();
}

TfrmFaceOpenDemo::~TfrmFaceOpenDemo() {
    // The controls die in ~QWidget, after this body, and some still signal on the way (the activity dock
    // hides, its button unchecks): nothing may reach this window's handlers by then.
    for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
    if (activityPanel) activityPanel->disconnect(btnActivity);
    StopBackgroundWork();
    EndClients();
    delete siteWindow_;  // its commands and downloads end with it, before the site store goes
    siteWindow_ = nullptr;
    // Nothing reaches the pages' handlers from here on.
    for (QObject* page :
         std::initializer_list<QObject*>{devicePage_, personsPage_, queriesPage_, listenerPage_})
        delete page;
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
    if (watched == siteWindow_ && event->type() == QEvent::Hide && btnSite) btnSite->setChecked(false);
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
    activityPanel = new TActivityPanel(Feed(), this);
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

void TfrmFaceOpenDemo::BuildSiteButton() {
    btnSite = new QToolButton(this);
    btnSite->setObjectName(QStringLiteral("btnSite"));
    btnSite->setCheckable(true);
    btnSite->setAutoRaise(true);
    btnSite->setText(QStringLiteral("站点"));
    btnSite->setToolTip(QStringLiteral("站点的全部终端及其状态"));
    ui->StatusBar1->addPermanentWidget(btnSite);
    connect(btnSite, &QToolButton::toggled, this, &TfrmFaceOpenDemo::ShowSite);
}

TSitePanel* TfrmFaceOpenDemo::SitePanel() const {
    return siteWindow_ ? siteWindow_->Terminals() : nullptr;
}

TEventCentre* TfrmFaceOpenDemo::EventCentre() const {
    return siteWindow_ ? siteWindow_->Events() : nullptr;
}

void TfrmFaceOpenDemo::ShowSite(bool show) {
    if (!siteWindow_) {
        if (!show) return;
        siteWindow_ = new TSiteWindow(Site(), *this, this);
        siteWindow_->setObjectName(QStringLiteral("wndSite"));
        siteWindow_->setWindowFlag(Qt::Window);
        siteWindow_->setWindowTitle(QStringLiteral("站点 - %1").arg(Site().Path()));
        siteWindow_->resize(960, 620);
        siteWindow_->installEventFilter(this);  // its close box unchecks the button
        connect(siteWindow_->Terminals(), &TSitePanel::makeCurrent, this, &TfrmFaceOpenDemo::MakeCurrent);
    }
    if (show == siteWindow_->isVisible()) return;
    siteWindow_->setVisible(show);
    if (show) {
        siteWindow_->raise();
        siteWindow_->Terminals()->Refresh();
        siteWindow_->Events()->RefreshTerminals();
    }
}

void TfrmFaceOpenDemo::MakeCurrent(const QString& host, const QString& password) {
    ui->edtIP->setText(host);
    ui->edtNewPass->setText(password);
    if (ui->BitBtn48->text() != QStringLiteral("创建连接")) ui->BitBtn48->click();  // the old one goes first
    ui->BitBtn48->click();
    activateWindow();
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

bool TfrmFaceOpenDemo::OpenJournal(const QString& path) {
    QString error;
    if (Feed()->OpenJournal(path, error)) return true;
    Dialogs().ShowError(this, error);
    return false;
}

bool TfrmFaceOpenDemo::ListenerActive() const {
    return listenerPage_->Active();
}
