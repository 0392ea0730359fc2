#pragma once
// The callback listener's start/stop button; the listener prints through the console's log.
#include <memory>
#include <string>

#include "app/Page.h"
#include "core/Ports.h"

namespace vantor {
class TCallbackListener;
class TGuiHandOff;
}  // namespace vantor

// The callback listener's settings; whether it runs is the listener's own state (Active()).
struct TListenerSettings {
    unsigned short DefaultPort = vantor::kCallbackPort;
    std::string Bindings;  // one local address to listen on; empty: every address
};

class TListenerPage : public TPage {
public:
    // `settings` are read at each start; they belong to the window and outlive the page.
    TListenerPage(Ui::TfrmFaceOpenDemo& form, TConsole& console, const TListenerSettings& settings,
                  QObject* parent);
    ~TListenerPage() override;

    bool Active() const;  // the callback listener is listening
    // Stops the listener's threads and drops the lines still on their way; for the window's teardown.
    void Stop();

private:
    void BitBtn46Click();
    const TListenerSettings& IdHTTPServer1Settings;
    std::unique_ptr<vantor::TGuiHandOff> listenerPrints_;  // the listener's lines on their way to the log
    std::unique_ptr<vantor::TCallbackListener> IdHTTPServer1;
};
