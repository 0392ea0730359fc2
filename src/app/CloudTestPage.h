#pragma once
// The hidden cloud page's buttons: each click runs off the GUI thread with its own client; its result
// lands in Memo1, the window's token and taskId, Edit5 and the dialog service.
#include <memory>
#include <string>

#include "app/Page.h"

namespace vantor::cloudpage {
class TCloudPageRunner;
enum class TCloudButton;
}  // namespace vantor::cloudpage

// What the page keeps between clicks; the window's fields.
struct TCloudPageState {
    std::string& versionNo;
    std::string& appId;
    std::string& token;
    std::string& taskId;
};

class TCloudTestPage : public TPage {
public:
    TCloudTestPage(Ui::TfrmFaceOpenDemo& form, TConsole& console, TCloudPageState state, QWidget* window);
    ~TCloudTestPage() override;

    // Aborts the clicks in flight and waits for their workers; results not yet delivered are dropped.
    void Stop();

private:
    void Click(vantor::cloudpage::TCloudButton id);
    TCloudPageState state_;
    std::unique_ptr<vantor::cloudpage::TCloudPageRunner> cloudPage;
};
