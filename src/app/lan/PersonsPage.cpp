/*
 * Turns clicks in the persons group into commands for the terminal client. A handler typically
 * copies the form's fields into strings on the window's thread, then hands console_ a lambda that
 * makes the client call on the worker and a rule for printing the result. The lambdas work on
 * those copies, so editing a box after the click does not alter a command that is still waiting.
 * Creating a face takes a longer route through Submit, because a file has to be written just
 * before the call. Picking a picture involves no client at all.
 */
#include "app/lan/PersonsPage.h"

#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>

#include "app/DialogService.h"
#include "app/lan/PictureCodec.h"
#include "app/widgets/MaskEdit.h"
#include "app/widgets/PictureBox.h"
#include "client/Vantor.h"
#include "core/FileReplace.h"
#include "ui_FaceOpenDemo.h"

namespace {

// What a time box is taken to return with nothing typed: blanks around the two colons. The
// comparison is exact, so a half-filled box such as "08:  :  " does not count as empty.
const QString kEmptyTime = QStringLiteral("  :  :  ");
const QString kNoFace = QStringLiteral("请加载人脸照片！");

// A slot "start,end", or empty when either box is empty.
std::string TimeSlot(const TMaskEdit* start, const TMaskEdit* end) {
    const QString from = start->Text(), to = end->Text();
    if (from == kEmptyTime || to == kEmptyTime) return {};
    // Boxes holding 08:00:00 and 12:00:00 give "08:00:00,12:00:00". The order of the two times is
    // not compared here.
    return (from + u',' + to).toStdString();
}

// Replaces `name` in the working folder with `text` and CR LF; the old file stays whole when writing fails.
// Runs on the client's worker.
bool WriteRecordFile(const QString& name, const std::string& text, QString& error) {
    // The name is relative, so the file lands in the current working folder. The text "abc" is
    // stored as five bytes, CR LF included.
    const vantor::TFileReplaced written =
        vantor::WriteFileReplacing(name, QByteArray::fromStdString(text) + "\r\n");
    if (written) return true;
    // Any fault other than Create is reported as a write failure.
    const QString what = written.fault == vantor::TFileReplaced::TFault::Create
                             ? QStringLiteral("无法创建文件")
                             : QStringLiteral("无法写入文件");
    // Passing all three strings to one arg call substitutes them in a single pass, so a percent
    // sign in the file name or the reason is not taken for a placeholder. On success error is left
    // untouched.
    error = QStringLiteral("%1 \"%2\"：%3").arg(what, name, written.reason);
    return false;
}

}  // namespace

TPersonsPage::TPersonsPage(Ui::TfrmFaceOpenDemo& form, TConsole& console, QObject* parent)
    : TPage(form, console, parent) {
    On(ui->BitBtn29, &TPersonsPage::BitBtn29Click);
    On(ui->BitBtn79, &TPersonsPage::BitBtn79Click);
    On(ui->BitBtn30, &TPersonsPage::BitBtn30Click);
    On(ui->BitBtn31, &TPersonsPage::BitBtn31Click);
    On(ui->BitBtn69, &TPersonsPage::BitBtn69Click);
    On(ui->BitBtn47, &TPersonsPage::BitBtn47Click);
    On(ui->BitBtn32, &TPersonsPage::BitBtn32Click);
    On(ui->BitBtn80, &TPersonsPage::BitBtn80Click);
    On(ui->BitBtn34, &TPersonsPage::BitBtn34Click);
    On(ui->BitBtn33, &TPersonsPage::BitBtn33Click);
    On(ui->BitBtn70, &TPersonsPage::BitBtn70Click);
    On(ui->BitBtn71, &TPersonsPage::BitBtn71Click);
    On(ui->BitBtn72, &TPersonsPage::BitBtn72Click);
    On(ui->BitBtn73, &TPersonsPage::BitBtn73Click);
}

void TPersonsPage::BitBtn29Click() {
    const std::string id = TConsole::Text(ui->edtPersonID), name = TConsole::Text(ui->edtname),
                      idcardNum = TConsole::Text(ui->edtIdCadNum);
    console_.RunLan(
        ui->BitBtn29->text(),
        [=](TVantor& v, std::string& out) {
            // The call needs somewhere to put guid, but nothing reads it afterwards; only the
            // result and out leave the lambda.
            std::string guid;
            return v.Offline_personCreate(id, name, idcardNum, guid, out);
        },
        PrintOf("personCreate"));
}

void TPersonsPage::BitBtn79Click() {
    const std::string id = TConsole::Text(ui->edtPersonID), name = TConsole::Text(ui->edtname),
                      idcardNum = TConsole::Text(ui->edtIdCadNum);
    // The string parameter stays unnamed because this call yields no reply text to pass on.
    console_.RunLan(
        ui->BitBtn79->text(),
        [=](TVantor& v, std::string&) { return v.Offline_personUpdate(id, name, idcardNum); },
        PrintOf("personUpdate"));
}

// A refusal is printed too: printing only on success would leave the user guessing.
void TPersonsPage::BitBtn30Click() {
    const std::string id = TConsole::Text(ui->edtPersonID);
    console_.RunLan(
        ui->BitBtn30->text(), [id](TVantor& v, std::string&) { return v.Offline_deletePerson(id); },
        PrintOf("deletePerson"));
}

void TPersonsPage::BitBtn31Click() {
    const std::string id = TConsole::Text(ui->edtPersonID);
    console_.RunLan(
        ui->BitBtn31->text(), [id](TVantor& v, std::string& out) { return v.Offline_findPerson(id, out); },
        PrintOf("findPerson"));
}

void TPersonsPage::BitBtn69Click() {
    const std::string personId = TConsole::Text(ui->edtPersonID);
    console_.RunLan(
        ui->BitBtn69->text(), [personId](TVantor& v, std::string&) { return v.Offline_ClearFace(personId); },
        PrintOf("ClearFace"));
}

void TPersonsPage::BitBtn47Click() {
    // Fills the box that the create and update handlers below encode from.
    console_.ChoosePicture(ui->imgFace);
}

void TPersonsPage::BitBtn32Click() {
    // Checked before anything is encoded or queued, so an empty box costs one message and sends no
    // command.
    if (ui->imgFace->Empty()) {
        Dialogs().ShowMessage(console_.DialogParent(), kNoFace);
        return;
    }
    // Encoded here because the widget belongs to the window's thread; the worker receives only the
    // finished string. This call uses the one-line form, while the update below uses the wrapped
    // one.
    const std::string imgBase64 = PictureBase64Flat(*ui->imgFace);
    const std::string personId = TConsole::Text(ui->edtPersonID), faceId = TConsole::Text(ui->edtFaceID);
    // Submit is used instead of RunLan so that the file write and the client call share one worker
    // step, in that order. The function returned from the step does the part that touches the
    // window.
    console_.Submit(ui->BitBtn32->text(), [=, this](TVantor& v) -> TCommandRunner::TGuiStep {
        // A record of the last face sent, so it is written only when the command is about to go out (not
        // while it waits, nor when "销毁连接" drops it); the command goes out only once it is written.
        QString error;
        // Returning here skips Offline_faceCreate altogether, and the error box opens later, in
        // the window's step.
        if (!WriteRecordFile(QStringLiteral("faceBase64.txt"), imgBase64, error))
            return [this, error] { Dialogs().ShowError(console_.DialogParent(), error); };
        TOutcome outcome;
        std::string faceGuid;
        outcome.ok = v.Offline_faceCreate(personId, faceId, imgBase64, faceGuid, outcome.reData, true);
        // Copied while the worker still holds the client, so the window's step does not have to
        // touch v.
        outcome.rltMsg = v.rltMsg;
        return
            [this, outcome = std::move(outcome)] { console_.PrintOutcome(TPrintRule::FaceCreate, outcome); };
    });
}

void TPersonsPage::BitBtn80Click() {
    if (ui->imgFace->Empty()) {
        Dialogs().ShowMessage(console_.DialogParent(), kNoFace);
        return;
    }
    // Line breaks are part of this string: 60 picture bytes become 80 characters, sent as 76, CR
    // LF, then the last 4. Unlike creation, an update leaves no record file.
    const std::string imgBase64 = PictureBase64Wrapped(*ui->imgFace);
    const std::string personId = TConsole::Text(ui->edtPersonID), faceId = TConsole::Text(ui->edtFaceID);
    console_.RunLan(
        ui->BitBtn80->text(),
        [=](TVantor& v, std::string&) { return v.Offline_faceUpdate(personId, faceId, imgBase64, true); },
        PrintOf("faceUpdate"));
}

void TPersonsPage::BitBtn34Click() {
    const std::string personId = TConsole::Text(ui->edtPersonID);
    console_.RunLan(
        ui->BitBtn34->text(),
        [personId](TVantor& v, std::string&) { return v.Offline_takeimgFace(personId); },
        PrintOf("takeimgFace"));
}

void TPersonsPage::BitBtn33Click() {
    // Only the face ID is read here; the person box plays no part, unlike in clearing all faces by
    // person.
    const std::string faceid = TConsole::Text(ui->edtFaceID);
    console_.RunLan(
        ui->BitBtn33->text(), [faceid](TVantor& v, std::string&) { return v.Offline_deleteFace(faceid); },
        PrintOf("deleteFace"));
}

void TPersonsPage::BitBtn70Click() {
    const std::string personId = TConsole::Text(ui->edtPersonID);
    // An incomplete pair becomes an empty string but keeps its position: with only the first and
    // third pairs filled, passtime2 is empty and passtime3 does not move up.
    const std::string passtime1 = TimeSlot(ui->MaskEdit1, ui->MaskEdit2);
    const std::string passtime2 = TimeSlot(ui->MaskEdit3, ui->MaskEdit4);
    const std::string passtime3 = TimeSlot(ui->MaskEdit5, ui->MaskEdit6);
    console_.RunLan(
        ui->BitBtn70->text(),
        [=](TVantor& v, std::string&) {
            return v.Offline_createPasstime(personId, passtime1, passtime2, passtime3);
        },
        PrintOf("createPasstime"));
}

void TPersonsPage::BitBtn71Click() {
    const std::string personId = TConsole::Text(ui->edtPersonID);
    console_.RunLan(
        ui->BitBtn71->text(),
        [personId](TVantor& v, std::string&) { return v.Offline_deletePasstime(personId); },
        PrintOf("deletePasstime"));
}

void TPersonsPage::BitBtn72Click() {
    const std::string personId = TConsole::Text(ui->edtPersonID);
    // The day comes from the first picker and the time of day from the second; the other half of
    // each is ignored. Five past six in the evening is written 18:05:00.
    const std::string time = (ui->DateTimePicker1->date().toString(QStringLiteral("yyyy-MM-dd")) + u' ' +
                              ui->DateTimePicker2->time().toString(QStringLiteral("HH:mm:ss")))
                                 .toStdString();
    console_.RunLan(
        ui->BitBtn72->text(),
        [personId, time](TVantor& v, std::string&) { return v.Offline_createPermissions(personId, time); },
        PrintOf("createPermissions"));
}

void TPersonsPage::BitBtn73Click() {
    const std::string personId = TConsole::Text(ui->edtPersonID);
    console_.RunLan(
        ui->BitBtn73->text(),
        [personId](TVantor& v, std::string&) { return v.Offline_deletePermissions(personId); },
        PrintOf("deletePermissions"));
}
