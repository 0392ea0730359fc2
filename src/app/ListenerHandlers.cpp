// The callback listener's start/stop button; the listener prints through the window's log.
#include "app/DialogService.h"
#include "app/FaceOpenDemo.h"
#include "core/TimeConv.h"
#include "listener/CallbackListener.h"
#include "ui_FaceOpenDemo.h"

// False before the first press of the button too, when no listener has been made.
bool TfrmFaceOpenDemo::ListenerActive() const {
    return IdHTTPServer1 && IdHTTPServer1->Active();
}

// One button both starts and stops. The listener is made at the first press and kept after a stop,
// so later presses reuse it.
void TfrmFaceOpenDemo::BitBtn46Click() {
    if (!IdHTTPServer1) {
        // Comes before the listener, whose print sink is built on it.
        listenerPrints_ = std::make_unique<vantor::TGuiHandOff>(this);
        IdHTTPServer1 = std::make_unique<vantor::TCallbackListener>(vantor::TPrintSink::Queued(
            *listenerPrints_, [this](const vantor::TCallbackEntry& entry) { Print(entry.line); }));
        IdHTTPServer1->OnActivity = ActivityHook();
    }
    // The listener's own state decides, not the button's caption.
    if (!IdHTTPServer1->Active()) {
        const unsigned short port = IdHTTPServer1Settings.DefaultPort;
        std::string error;
        const std::string& address = IdHTTPServer1Settings.Bindings;
        // An empty Bindings starts the listener with the port alone.
        const bool started =
            address.empty() ? IdHTTPServer1->Start(port, error) : IdHTTPServer1->Start(address, port, error);
        if (!started) {
            Dialogs().ShowError(this, QString::fromStdString(error));
            // The caption has not changed yet, so the next press tries to start again.
            return;
        }
        Print(vantor::ListenerStartedLine(vantor::NowLocal(), port));
        ui->BitBtn46->setText(QStringLiteral("关闭监听服务"));
    } else {
        IdHTTPServer1->Stop();
        ui->BitBtn46->setText(QStringLiteral("开启监听服务"));
    }
}
