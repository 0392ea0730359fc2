/*
 * Fills the cloud page's boxes with defaults and turns each button click into a run of the cloud
 * runner. A click gathers the boxes and the kept token and taskId, and the result callback writes
 * new values back, so one click's reply feeds the next. The kept values are references to strings
 * owned elsewhere, which must outlive the page. Once the runner is gone, clicks do nothing.
 */
#include "app/CloudTestPage.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include "app/DialogService.h"
#include "cloudpage/CloudPage.h"
#include "ui_FaceOpenDemo.h"

using namespace vantor::cloudpage;

namespace {
QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
}  // namespace

TCloudTestPage::TCloudTestPage(Ui::TfrmFaceOpenDemo& form, TConsole& console, TCloudPageState state,
                               QWidget* window)
    : TPage(form, console, window), state_(state), cloudPage(std::make_unique<TCloudPageRunner>()) {
    cloudPage->OnActivity = console_.ActivityHook();
    ui->Edit1->setText(Q(kEdit1Default));
    ui->Edit2->setText(Q(kEdit2Default));
    ui->Edit3->setText(Q(kEdit3Default));
    ui->Edit4->setText(Q(kEdit4Default));
    // The page is the connection's context object, so the connections end with it even though the
    // buttons belong to the window.
    for (const TCloudButtonInfo& b : CloudButtons())
        connect(window->findChild<QAbstractButton*>(QString::fromLatin1(b.objectName)),
                &QAbstractButton::clicked, this, [this, id = b.id] { Click(id); });
}

// Stopping here, while the members still exist, keeps a result callback from reaching a
// half-destroyed page.
TCloudTestPage::~TCloudTestPage() {
    Stop();
}

void TCloudTestPage::Stop() {
    cloudPage.reset();
}

void TCloudTestPage::Click(TCloudButton id) {
    // The buttons stay connected after Stop, so a late click finds no runner and must end here.
    if (!cloudPage) return;
    using Console = TConsole;
    if (CopiesAppFields(id)) {
        // state_ holds references, so these assignments change the owner's strings directly.
        state_.versionNo = Console::Text(ui->Edit1);
        state_.appId = Console::Text(ui->Edit2);
    }
    cloudPage->Run(id,
                   TPageInputs{Console::Text(ui->Edit1), Console::Text(ui->Edit2), Console::Text(ui->Edit3),
                               Console::Text(ui->Edit4), state_.token, state_.taskId},
                   [this](const TClickResult& r) {
                       for (const auto& line : r.memoLines)
                           ui->Memo1->appendPlainText(QString::fromStdString(line));
                       if (r.token) {
                           state_.token = *r.token;
                           ui->Edit5->setText(QString::fromStdString(state_.token));
                       }
                       if (r.taskId) state_.taskId = *r.taskId;
                       QWidget* parent = console_.DialogParent();
                       if (!r.message.empty())
                           Dialogs().ShowMessage(parent, QString::fromStdString(r.message));
                       if (!r.error.empty()) Dialogs().ShowError(parent, QString::fromStdString(r.error));
                   });
}
