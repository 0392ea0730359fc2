// The hidden cloud page's buttons: each click runs off the GUI thread with its own client; its result
// lands in Memo1, the fields token and taskId, Edit5 and the dialog service.
#include <QAbstractButton>

#include "app/DialogService.h"
#include "app/FaceOpenDemo.h"
#include "cloudpage/CloudPage.h"
#include "ui_FaceOpenDemo.h"

using namespace vantor::cloudpage;

namespace {
// The length is passed along, so the view need not end in a null character.
QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
}  // namespace

void TfrmFaceOpenDemo::ConnectCloudPageHandlers() {
    // CloudPageClick uses the runner without a null check, so it is made here before any button is
    // connected.
    cloudPage = std::make_unique<TCloudPageRunner>();
    cloudPage->OnActivity = ActivityHook();
    ui->Edit1->setText(Q(kEdit1Default));
    ui->Edit2->setText(Q(kEdit2Default));
    ui->Edit3->setText(Q(kEdit3Default));
    ui->Edit4->setText(Q(kEdit4Default));
    // The id is captured by value because the click comes long after this loop's reference b has
    // ended.
    for (const TCloudButtonInfo& b : CloudButtons())
        connect(findChild<QAbstractButton*>(QString::fromLatin1(b.objectName)), &QAbstractButton::clicked,
                this, [this, id = b.id] { CloudPageClick(id); });
}

void TfrmFaceOpenDemo::CloudPageClick(TCloudButton id) {
    if (CopiesAppFields(id)) {
        versionNo = Text(ui->Edit1);
        appId = Text(ui->Edit2);
    }
    // The inputs are read at the click: a second click made before the first result arrives still
    // goes out with the old token and taskId.
    cloudPage->Run(
        id, TPageInputs{Text(ui->Edit1), Text(ui->Edit2), Text(ui->Edit3), Text(ui->Edit4), token, taskId},
        [this](const TClickResult& r) {
            for (const auto& line : r.memoLines) ui->Memo1->appendPlainText(QString::fromStdString(line));
            // A result without a token keeps the earlier one, so a failed click does not by itself
            // clear what a later click sends.
            if (r.token) {
                token = *r.token;
                ui->Edit5->setText(QString::fromStdString(token));
            }
            if (r.taskId) taskId = *r.taskId;
            if (!r.message.empty()) Dialogs().ShowMessage(this, QString::fromStdString(r.message));
            if (!r.error.empty()) Dialogs().ShowError(this, QString::fromStdString(r.error));
        });
}
