#pragma once
// The console's one main window: the LAN page (shown) and the cloud test page (built, never reachable),
// both from FaceOpenDemo.ui. Handlers live in lan/*.cpp as member functions named control + event.
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/CommandRunner.h"
#include "client/Catalog.h"
#include "client/PrintRule.h"
#include "core/Activity.h"
#include "core/Ports.h"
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
class TActivityFeed;
class TActivityPanel;
class TPictureBox;
class TVantor;
namespace vantor {
class TCallbackListener;
class TGuiHandOff;
class TTcpLink;
namespace cloudpage {
class TCloudPageRunner;
enum class TCloudButton;
}  // namespace cloudpage
}  // namespace vantor

// The callback listener's settings; whether it runs is the listener's own state (IdHTTPServer1->Active()).
struct TListenerSettings {
    unsigned short DefaultPort = vantor::kCallbackPort;
    std::string Bindings;  // one local address to listen on; empty: every address
};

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

class TfrmFaceOpenDemo : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmFaceOpenDemo(QWidget* parent = nullptr);
    ~TfrmFaceOpenDemo() override;

    // ---- window state ----
    std::string versionNo;
    std::string appId;
    std::string token;
    std::string taskId;
    // The LAN client, behind its worker. Empty until "创建连接", emptied by "销毁连接".
    std::unique_ptr<TCommandRunner> Vantor;
    // The reply-data buffer: the out-parameter of the last command that finished.
    std::string reData;

    TListenerSettings IdHTTPServer1Settings;
    bool ListenerActive() const;                 // the callback listener is listening
    vantor::TLinkSettings IdTCPClient1Settings;  // the link is made with these
    // The link's reconnect timer (TTcpLink::ReconnectTimer), for observers; null once the link has gone.
    const QTimer* tmrTcpLink = nullptr;
    const QString OpenDialog1Filter = QStringLiteral("图片|*.jpg;*.jpeg;*.bmp");

    // ---- printing and running commands (GUI thread) ----

    // Appends one entry to the log and scrolls to it; an entry with line breaks shows as several lines.
    // The first entry of an event-loop turn shows at once; the rest of a burst follows in one piece
    // when the turn ends (FlushLog), which keeps long listings fast.
    void Print(const QString& text);
    // Shows the entries still held back by Print.
    void FlushLog();
    void Print(const std::string& text) { Print(QString::fromStdString(text)); }
    // Sets reData from the outcome and prints it as `how` says.
    void PrintOutcome(TPrintRule how, const TOutcome& outcome);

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

    // The identify-mode dialog's button lands here.
    void SetIdentifyModel(const std::vector<int>& values);

    // ---- activity view and journal ----

    // Where the components report what went over the wire; callable on any thread, never blocks.
    vantor::TActivityHook ActivityHook() const;
    // Appends every event from now on to `path` as one JSON line. On failure the standard error box says
    // why and the console goes on without a journal.
    bool OpenJournal(const QString& path);
    TActivityPanel* ActivityPanel() const { return activityPanel; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmFaceOpenDemo> ui;
    bool placed_ = false;
    QLabel* lblCommand = nullptr;                     // the busy line in the status bar
    vantor::TJobSet<TCommandRunner> retiredRunners_;  // stopped, their workers still ending
    QStringList pendingLog_;                          // entries held back by Print
    bool flushQueued_ = false;                        // a FlushLog is due at the end of this event-loop turn
    void AppendToLog(const QString& text);

    void ShowBusy(const QString& running, int waiting);
    void RetireClient();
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
    std::shared_ptr<TActivityFeed> activity_;
    TActivityPanel* activityPanel = nullptr;
    QDockWidget* dckActivity = nullptr;
    QToolButton* btnActivity = nullptr;
    void BuildActivityView();
    void MakeRoomForActivity(int pageRoom);
    // `job` reporting each of its exchanges as an event under `caption`.
    TCommandRunner::TJob Observed(const QString& caption, TCommandRunner::TJob job) const;

    // ---- LAN page: connection and device administration (lan/DeviceHandlers.cpp) ----
    void ConnectDeviceHandlers();
    void BitBtn48Click();
    void BitBtn41Click();
    void BitBtn63Click();
    void BitBtn68Click();
    void BitBtn67Click();
    void BitBtn81Click();
    void BitBtn38Click();
    void BitBtn35Click();
    void BitBtn45Click();
    void BitBtn36Click();
    void btnClearLogoClick();
    void BitBtn37Click();
    void BitBtn78Click();
    void BitBtn40Click();
    void BitBtn39Click();
    void BitBtn64Click();
    void BitBtn65Click();
    void BitBtn74Click();
    void BitBtn75Click();
    void BitBtn76Click();
    void BitBtn42Click();

    // ---- persons, faces, access rules, queries ----
    // (lan/PersonHandlers.cpp, lan/QueryHandlers.cpp; buttons connected by ConnectPersonHandlers)
    void ConnectPersonHandlers();
    void BitBtn29Click();
    void BitBtn79Click();
    void BitBtn30Click();
    void BitBtn31Click();
    void BitBtn69Click();
    void BitBtn47Click();
    void BitBtn32Click();
    void BitBtn80Click();
    void BitBtn34Click();
    void BitBtn33Click();
    void BitBtn70Click();
    void BitBtn71Click();
    void BitBtn72Click();
    void BitBtn73Click();
    void BitBtn43Click();
    void BitBtn77Click();
    void BitBtn44Click();
    void BitBtn66Click();
    void BitBtn62Click();
    // A record or face list on its way to the log and then to the working folder, one picture at a time.
    struct TListingPass;
    void QueryRecords(const QString& name, bool icCards);
    void ShowListing(std::shared_ptr<TListingPass> pass);
    void DownloadNext(std::shared_ptr<TListingPass> pass, size_t index);
    // ---- end of persons, faces, access rules, queries ----

    // ---- callback listener (ListenerHandlers.cpp) ----
    void BitBtn46Click();
    std::unique_ptr<vantor::TGuiHandOff> listenerPrints_;  // the listener's lines on their way to the log
    std::unique_ptr<vantor::TCallbackListener> IdHTTPServer1;

    // ---- hidden page: cloud test bench (CloudPageHandlers.cpp), TCP link (LinkHandlers.cpp) ----
    void ConnectCloudPageHandlers();
    void CloudPageClick(vantor::cloudpage::TCloudButton id);
    std::unique_ptr<vantor::cloudpage::TCloudPageRunner> cloudPage;
    void ConnectLinkHandlers();
    void IdTCPClient1LogLine(const std::string& line);
    void IdTCPClient1MessageToShow(const std::string& text);
    void IdTCPClient1ErrorToShow(const std::string& text);
    void IdTCPClient1ButtonsChanged(bool connectEnabled, bool disconnectEnabled);
    void BitBtn20Click();
    void BitBtn22Click();
    void BitBtn23Click();
    void BitBtn26Click();
    std::unique_ptr<vantor::TTcpLink> IdTCPClient1;
    // Stops every thread of the listener, the link and the cloud page before the controls go away
    // (WindowTeardown.cpp).
    void StopBackgroundWork();
};

// The one main window, set by main().
extern TfrmFaceOpenDemo* frmFaceOpenDemo;
