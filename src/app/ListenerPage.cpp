#include "app/ListenerPage.h"

#include <QPushButton>

#include "app/DialogService.h"
#include "app/site/SiteService.h"
#include "core/GuiHandOff.h"
#include "core/TimeConv.h"
#include "listener/CallbackListener.h"
#include "ui_FaceOpenDemo.h"

TListenerPage::TListenerPage(Ui::TfrmFaceOpenDemo& form, TConsole& console, const TListenerSettings& settings,
                             QObject* parent)
    : TPage(form, console, parent), IdHTTPServer1Settings(settings) {
    On(ui->BitBtn46, &TListenerPage::BitBtn46Click);
}

TListenerPage::~TListenerPage() {
    Stop();
}

bool TListenerPage::Active() const {
    return IdHTTPServer1 && IdHTTPServer1->Active();
}

void TListenerPage::Stop() {
    // The listener first: from then on no listener thread posts, and prints still queued are dropped with
    // the hand-off.
    if (IdHTTPServer1) IdHTTPServer1->Stop();
    IdHTTPServer1.reset();
    listenerPrints_.reset();
}

void TListenerPage::BitBtn46Click() {
    if (!IdHTTPServer1) {
        listenerPrints_ = std::make_unique<vantor::TGuiHandOff>(this);
        IdHTTPServer1 = std::make_unique<vantor::TCallbackListener>(vantor::TPrintSink::Queued(
            *listenerPrints_, [this](const vantor::TCallbackEntry& entry) { console_.Print(entry.line); }));
        IdHTTPServer1->OnActivity = console_.ActivityHook();
        // Every callback answered is kept in the site store too, off this thread; recognitions and
        // registrations are answered once they are on disk.
        IdHTTPServer1->OnEntry = [site = &console_.Site()](const vantor::TCallbackEntry& entry,
                                                           vantor::TCallbackListener::TKept kept) {
            site->Keep(entry, std::move(kept));
        };
    }
    if (!IdHTTPServer1->Active()) {
        // A store that cannot be written is told once; the listener answers the terminals all the same.
        if (const vantor::TSiteResult store = console_.Site().StartWriter(); !store)
            Dialogs().ShowError(console_.DialogParent(), store.text);
        const unsigned short port = IdHTTPServer1Settings.DefaultPort;
        std::string error;
        const std::string& address = IdHTTPServer1Settings.Bindings;
        const bool started =
            address.empty() ? IdHTTPServer1->Start(port, error) : IdHTTPServer1->Start(address, port, error);
        if (!started) {
            Dialogs().ShowError(console_.DialogParent(), QString::fromStdString(error));
            return;
        }
        console_.Print(vantor::ListenerStartedLine(vantor::NowLocal(), port));
        ui->BitBtn46->setText(QStringLiteral("关闭监听服务"));
    } else {
        IdHTTPServer1->Stop();
        ui->BitBtn46->setText(QStringLiteral("开启监听服务"));
    }
}
