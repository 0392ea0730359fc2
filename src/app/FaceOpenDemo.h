#pragma once
// The console's one main window: the LAN page (shown) and the cloud test page (built, never reachable),
// both from FaceOpenDemo.ui. The window is the console its pages share (Console.h) and assembles them:
// each page owns its buttons' handlers (lan/DevicePage, lan/PersonsPage, lan/QueriesPage, ListenerPage,
// CloudTestPage, LinkPage).
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Console.h"
#include "app/ListenerPage.h"
#include "link/LinkSettings.h"

namespace Ui {
class TfrmFaceOpenDemo;
}
class QDockWidget;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTimer;
class QToolButton;
class TActivityPanel;
class TEventCentre;
class TSitePanel;
class TSiteWindow;
class TCloudTestPage;
class TDevicePage;
class TLinkPage;
class TPersonsPage;
class TQueriesPage;

class TfrmFaceOpenDemo : public QMainWindow, public TConsole {
    Q_OBJECT
public:
    explicit TfrmFaceOpenDemo(QWidget* parent = nullptr);
    ~TfrmFaceOpenDemo() override;

    // ---- window state ----
    std::string versionNo;
    std::string appId;
    std::string token;
    std::string taskId;

    TListenerSettings IdHTTPServer1Settings;
    bool ListenerActive() const;                 // the callback listener is listening
    vantor::TLinkSettings IdTCPClient1Settings;  // the link is made with these
    // The link's reconnect timer (TTcpLink::ReconnectTimer), for observers; null once the link has gone.
    const QTimer* tmrTcpLink = nullptr;

    // ---- activity view and journal ----

    // Appends every event from now on to `path` as one JSON line. On failure the standard error box says
    // why and the console goes on without a journal.
    bool OpenJournal(const QString& path);
    TActivityPanel* ActivityPanel() const { return activityPanel; }

    // ---- the site ----

    // The site window's terminals and its events, made when "站点" is first pressed; nullptr before.
    TSitePanel* SitePanel() const;
    TEventCentre* EventCentre() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmFaceOpenDemo> ui;
    bool placed_ = false;
    QLabel* lblCommand = nullptr;  // the busy line in the status bar
    void CentreOnScreen();

    // The page scrolls when the window is smaller than it and lends the extra room to the log box and
    // the record picture when larger.
    QScrollArea* scrPage = nullptr;
    struct TStretched {
        QWidget* widget;
        QRect start;  // its place in the page as designed
    };
    std::vector<TStretched> stretched_;
    void BuildScrollingPage();
    void StretchPage();

    // The activity view: a dock below the page, its button in the status bar.
    TActivityPanel* activityPanel = nullptr;
    QDockWidget* dckActivity = nullptr;
    QToolButton* btnActivity = nullptr;
    void BuildActivityView();
    void MakeRoomForActivity(int pageRoom);

    // The site: a window of its own, shown and hidden by its button in the status bar.
    TSiteWindow* siteWindow_ = nullptr;
    QToolButton* btnSite = nullptr;
    void BuildSiteButton();
    void ShowSite(bool show);
    // The page's current terminal becomes `host` with `password`, connected.
    void MakeCurrent(const QString& host, const QString& password);

    // The pages, children of the window.
    TDevicePage* devicePage_ = nullptr;
    TPersonsPage* personsPage_ = nullptr;
    TQueriesPage* queriesPage_ = nullptr;
    TListenerPage* listenerPage_ = nullptr;
    TCloudTestPage* cloudTestPage_ = nullptr;  // the hidden page's cloud test bench
    TLinkPage* linkPage_ = nullptr;            // the hidden page's TCP link

    // Stops every thread of the listener, the link and the cloud page before the controls go away
    // (WindowTeardown.cpp).
    void StopBackgroundWork();
};

// The one main window, set by main().
extern TfrmFaceOpenDemo* frmFaceOpenDemo;
