/*
 * Serves the buttons that administer a terminal over the LAN, among them network, clock, password,
 * display and pictures. A command handler reads its controls on the GUI thread, copies the values
 * into a lambda and gives that to the console's RunLan, which runs it against the client on a
 * worker; PrintOf names the command for the printed result. The commands need the client that
 * BitBtn48Click creates. The page has no data of its own: the caption of that button and
 * console_.Vantor tell whether a client exists.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <array>

#include "app/lan/DevicePage.h"

#include "app/DialogService.h"
#include "app/identify/IdentifyModel.h"
#include "app/lan/PictureCodec.h"
#include "core/Text.h"
#include "app/widgets/PictureBox.h"
#include "client/Vantor.h"
#include "ui_FaceOpenDemo.h"

namespace {

// CodeOrCustom compares whole strings, so a changed entry in the form must be changed here too, or
// it would be sent as a plain position.
const QString kCustom = QStringLiteral("100：自定义");

// 100 when the box shows the custom entry, else its position counted from 1.
int CodeOrCustom(const QComboBox* box) {
    // The text is tested first, so the custom entry gives 100 at any position; the second entry
    // gives 2, and an empty selection -1 + 1 = 0.
    return box->currentText() == kCustom ? 100 : box->currentIndex() + 1;
}

}  // namespace

TDevicePage::TDevicePage(Ui::TfrmFaceOpenDemo& form, TConsole& console, QObject* parent)
    : TPage(form, console, parent) {
    // The connections are made at construction, so the form must be set up before the page. A
    // second page on the same form would make one click send its command twice.
    On(ui->BitBtn48, &TDevicePage::BitBtn48Click);
    On(ui->BitBtn41, &TDevicePage::BitBtn41Click);
    On(ui->BitBtn63, &TDevicePage::BitBtn63Click);
    On(ui->BitBtn68, &TDevicePage::BitBtn68Click);
    On(ui->BitBtn67, &TDevicePage::BitBtn67Click);
    On(ui->BitBtn81, &TDevicePage::BitBtn81Click);
    On(ui->BitBtn38, &TDevicePage::BitBtn38Click);
    On(ui->BitBtn35, &TDevicePage::BitBtn35Click);
    On(ui->BitBtn45, &TDevicePage::BitBtn45Click);
    On(ui->BitBtn36, &TDevicePage::BitBtn36Click);
    On(ui->btnClearLogo, &TDevicePage::btnClearLogoClick);
    On(ui->BitBtn37, &TDevicePage::BitBtn37Click);
    On(ui->BitBtn78, &TDevicePage::BitBtn78Click);
    On(ui->BitBtn40, &TDevicePage::BitBtn40Click);
    On(ui->BitBtn39, &TDevicePage::BitBtn39Click);
    On(ui->BitBtn64, &TDevicePage::BitBtn64Click);
    On(ui->BitBtn65, &TDevicePage::BitBtn65Click);
    On(ui->BitBtn74, &TDevicePage::BitBtn74Click);
    On(ui->BitBtn75, &TDevicePage::BitBtn75Click);
    On(ui->BitBtn76, &TDevicePage::BitBtn76Click);
    On(ui->BitBtn42, &TDevicePage::BitBtn42Click);
}

void TDevicePage::BitBtn48Click() {
    // The caption is switched in both branches and read back here, so it must be changed together
    // with the client. If the two literals drifted from the form's text, the first click would
    // take the other branch.
    if (ui->BitBtn48->text() == QStringLiteral("创建连接")) {
        // Uses the new-password field, so after a successful BitBtn38Click a new connection starts
        // with the password the terminal now has, as long as the field is unchanged.
        console_.CreateClient(TConsole::Text(ui->edtIP), TConsole::Text(ui->edtNewPass));
        ui->BitBtn48->setText(QStringLiteral("销毁连接"));
    } else {
        // The caption alone does not prove that a client exists, hence the null check before
        // retiring it.
        if (console_.Vantor) console_.RetireClient();
        ui->BitBtn48->setText(QStringLiteral("创建连接"));
    }
}

void TDevicePage::BitBtn41Click() {
    const int isDHCPMod = ui->cbbdhcp->currentIndex() + 1;
    const std::string ip = TConsole::Text(ui->edtIP), geteway = TConsole::Text(ui->edtgateway),
                      subnetMask = TConsole::Text(ui->edtsubnetMask), dns = TConsole::Text(ui->edtDNS);
    // Captured by value: the lambda runs later on the worker, when these locals are gone and the
    // fields may have been edited.
    console_.RunLan(
        ui->BitBtn41->text(),
        [=](TVantor& v, std::string& out) {
            return v.Offline_setNetInfo(isDHCPMod, ip, geteway, subnetMask, dns, out);
        },
        PrintOf("setNetInfo"));
}

void TDevicePage::BitBtn63Click() {
    console_.RunLan(
        ui->BitBtn63->text(), [](TVantor& v, std::string&) { return v.Offline_restartDevice(); },
        PrintOf("restartDevice"));
}

void TDevicePage::BitBtn68Click() {
    // No time is passed in, so none is fixed at the click; it is left to the call, made when the
    // worker gets to it.
    console_.RunLan(
        ui->BitBtn68->text(), [](TVantor& v, std::string& out) { return v.Offline_SetTime(out); },
        PrintOf("SetTime"));
}

void TDevicePage::BitBtn67Click() {
    console_.RunLan(
        ui->BitBtn67->text(), [](TVantor& v, std::string& out) { return v.Offline_reset(out); },
        PrintOf("reset"));
}

void TDevicePage::BitBtn81Click() {
    // One modal use; the dialog deletes itself when it closes.
    auto* dialog = new TfrmIdentifyModel(
        console_.DialogParent(), [this](const std::vector<int>& values) { SetIdentifyModel(values); });
    // Nothing here keeps the pointer, so closing has to free the dialog.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    // show() does not wait for the dialog to close; SetIdentifyModel is called later, when its
    // button is pressed. The callback holds this page while the dialog belongs to the console's
    // parent, so the page must still exist then.
    dialog->show();
}

void TDevicePage::SetIdentifyModel(const std::vector<int>& values) {
    std::array<int, 11> a{};
    // Both bounds are needed: the array's stops a longer list from writing past a[10], and the
    // list's leaves the missing places at 0. The order is the one TfrmIdentifyModel::Values
    // returns.
    for (size_t i = 0; i < a.size() && i < values.size(); ++i) a[i] = values[i];
    console_.RunLan(
        ui->BitBtn81->text(),
        [a](TVantor& v, std::string& out) {
            return v.Offline_setIdentifyModel(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
                                              a[10], out);
        },
        PrintOf("setIdentifyModel"));
}

void TDevicePage::BitBtn38Click() {
    const std::string oldPass = TConsole::Text(ui->edtOldPass), newPass = TConsole::Text(ui->edtNewPass),
                      ip = TConsole::Text(ui->edtIP);
    // The re-binding happens on the worker right after the change, before any command queued behind it
    // goes out with the old password.
    console_.RunLan(
        ui->BitBtn38->text(),
        [=](TVantor& v, std::string& out) {
            const bool ok = v.Offline_setPassword(oldPass, newPass, out);
            // The address is the one in the field at the click, so an edited address takes effect
            // here along with the new password. After a failure the binding stays as it was.
            if (ok) v.Offline_initialize(ip, newPass);
            return ok;
        },
        PrintOf("setPassword"));
}

void TDevicePage::BitBtn35Click() {
    int identifyScores = 0, saveIdentifyTime = 0, delayTimeForCloseDoor = 0;
    // The tests stop at the first field that cannot be read, so the later ones are not looked at
    // and nothing is sent.
    if (!console_.ReadInt(ui->edtidentifyScores, identifyScores) ||
        !console_.ReadInt(ui->edtsaveIdentifyTime, saveIdentifyTime) ||
        !console_.ReadInt(ui->edtDelayTime, delayTimeForCloseDoor))
        return;

    static const std::array<const char*, 4> kWg = {"#WG{idcardNum}#", "#WG{id}#", "#34WG{idcardNum}#",
                                                   "#34WG{id}#"};
    const int wgIndex = ui->cbbwg->currentIndex();
    // The index is checked on both sides because a list without a selection reports -1. Position 2
    // gives "#34WG{idcardNum}#", and anything outside 0 to 3 gives an empty string.
    const std::string wg = wgIndex >= 0 && wgIndex < int(kWg.size()) ? kWg[wgIndex] : "";

    const std::string companyName = TConsole::Text(ui->edtcompanyName);
    // Counted from 0 here; adding 1 as for the next two lists would shift the setting by one
    // entry.
    const int identifyDistance = ui->cbbidentifyDistance->currentIndex();
    const int ttsMod = ui->cbbttsMod->currentIndex() + 1;
    const int serialPortMod = ui->cbbserialPortMod->currentIndex() + 1;
    const std::string showNameMod = TConsole::Text(ui->edtshowNameMod);
    // A list without a selection counts as true here, since -1 is not 0 either.
    const bool isReboot = ui->ComboBox1->currentIndex() != 0;
    const int ttsModType = CodeOrCustom(ui->cbbTTSType);
    const std::string ttsModContent = TConsole::Text(ui->edtTTSContent);
    const int displayModType = CodeOrCustom(ui->cbbDisplayType);
    const std::string displayModContent = TConsole::Text(ui->edtDisplayContent);
    const int comModType = CodeOrCustom(ui->cbbComType);
    const std::string comModContent = TConsole::Text(ui->edtComContent);
    const std::string slogan = TConsole::Text(ui->edtsloganContent);
    const std::string intro = TConsole::Text(ui->edtintroContent);
    const int recStrangerType = ui->cbbStrangerType->currentIndex() + 1;
    const std::string recStrangerTimesThreshold = ui->cbbStrangerTimes->currentText().toStdString();
    // The call takes this code as text, so the custom entry goes out as "100".
    const std::string ttsModStrangerType = std::to_string(CodeOrCustom(ui->cbbttsModStrangerType));
    const std::string ttsModStrangerContent = TConsole::Text(ui->edtttsModStranger);
    const int multiplayerDetection = ui->cbbmultiplayerDetection->currentIndex() + 1;
    // Two values only: position 0 gives 1, while 1, 2 or no selection give 3.
    const int recRank = ui->cbbRecRank->currentIndex() == 0 ? 1 : 3;

    console_.RunLan(
        ui->BitBtn35->text(),
        [=](TVantor& v, std::string& out) {
            // The first argument is a constant empty string, not a field of the form. The rest
            // follow the call's order, not the order of reading above: wg is read early but goes
            // second to last.
            return v.Offline_setConfig("", companyName, identifyDistance, ttsMod, serialPortMod, showNameMod,
                                       identifyScores, saveIdentifyTime, isReboot, ttsModType, ttsModContent,
                                       displayModType, displayModContent, comModType, comModContent, slogan,
                                       intro, recStrangerType, recStrangerTimesThreshold, ttsModStrangerType,
                                       ttsModStrangerContent, multiplayerDetection, recRank, wg,
                                       delayTimeForCloseDoor, out);
        },
        PrintOf("setConfig"));
}

void TDevicePage::BitBtn45Click() {
    console_.ChoosePicture(ui->imgLogo);
}

void TDevicePage::BitBtn36Click() {
    // Checked before encoding, so an empty box leads to a message and no command is queued.
    if (ui->imgLogo->Empty()) {
        Dialogs().ShowMessage(console_.DialogParent(), QStringLiteral("请加载Logo图片！"));
        return;
    }
    // The control is read here and not in the lambda, because widgets belong to the GUI thread.
    const std::string imgBase64 = PictureBase64Flat(*ui->imgLogo);
    console_.RunLan(
        ui->BitBtn36->text(),
        [imgBase64](TVantor& v, std::string&) { return v.Offline_changeLogo(imgBase64); },
        PrintOf("changeLogo"));
}

void TDevicePage::btnClearLogoClick() {
    // No picture is needed here, so the logo box is neither checked nor cleared; "-1" stands where
    // the picture text would.
    console_.RunLan(
        ui->btnClearLogo->text(), [](TVantor& v, std::string&) { return v.Offline_changeLogo("-1"); },
        PrintOf("changeLogo"));
}

void TDevicePage::BitBtn37Click() {
    console_.RunLan(
        ui->BitBtn37->text(), [](TVantor& v, std::string& out) { return v.Offline_getDeviceKey(out); },
        PrintOf("getDeviceKey"),
        [this](const TOutcome& outcome) {
            // Writes a control, so this callback has to run on the GUI thread, unlike the command
            // before it. A failed command leaves the field as it was.
            if (outcome.ok) ui->edtSN->setText(QString::fromStdString(outcome.reData));
        });
}

void TDevicePage::BitBtn78Click() {
    console_.RunLan(
        ui->BitBtn78->text(), [](TVantor& v, std::string&) { return v.Offline_openDoor(); },
        PrintOf("openDoor"));
}

void TDevicePage::BitBtn40Click() {
    const int orientation = ui->cbbScreenOrt->currentIndex() + 1;
    console_.RunLan(
        ui->BitBtn40->text(),
        [orientation](TVantor& v, std::string& out) { return v.Offline_setScreenOrt(orientation, out); },
        PrintOf("setScreenOrt"));
}

void TDevicePage::BitBtn39Click() {
    const std::string callbackUrl = TConsole::Text(ui->edtUrl);
    // The address is not checked here before it goes out, so an empty field is not stopped.
    console_.RunLan(
        ui->BitBtn39->text(),
        [callbackUrl](TVantor& v, std::string& out) {
            return v.Offline_setIdentifyCallBack(callbackUrl, out);
        },
        PrintOf("setIdentifyCallBack"));
}

void TDevicePage::BitBtn64Click() {
    const std::string url = TConsole::Text(ui->edtHeartBeat);
    console_.RunLan(
        ui->BitBtn64->text(),
        [url](TVantor& v, std::string& out) { return v.Offline_setDeviceHeartBeat(url, out); },
        PrintOf("setDeviceHeartBeat"));
}

void TDevicePage::BitBtn65Click() {
    const std::string url = TConsole::Text(ui->edtImgReg);
    console_.RunLan(
        ui->BitBtn65->text(),
        [url](TVantor& v, std::string& out) { return v.Offline_setImgRegCallBack(url, out); },
        PrintOf("setImgRegCallBack"));
}

void TDevicePage::BitBtn74Click() {
    // With no selection this is -1 + 1 = 0, which is sent like any other value.
    const int screenMode = ui->cbbScreenMode->currentIndex() + 1;
    console_.RunLan(
        ui->BitBtn74->text(),
        [screenMode](TVantor& v, std::string&) { return v.Offline_setScreenMode(screenMode); },
        PrintOf("setScreenMode"));
}

void TDevicePage::BitBtn75Click() {
    console_.ChoosePicture(ui->imgScreen);
}

void TDevicePage::BitBtn76Click() {
    if (ui->imgScreen->Empty()) {
        Dialogs().ShowMessage(console_.DialogParent(), QStringLiteral("请先选择背景图片！"));
        return;
    }
    // The encoder differs from the logo's PictureBase64Flat, so the two handlers cannot share one
    // helper as they stand.
    const std::string imgBase64 = PictureBase64Wrapped(*ui->imgScreen);
    console_.RunLan(
        ui->BitBtn76->text(),
        [imgBase64](TVantor& v, std::string&) { return v.Offline_setActScreenImg(imgBase64); },
        PrintOf("setActScreenImg"));
}

void TDevicePage::BitBtn42Click() {
    // The memo's lines joined by CR LF.
    const std::string info = vantor::CrLfLines(ui->Memo2->toPlainText().toStdString());
    // The lambda owns its copy of the text, so later edits of the memo do not reach a command
    // still in the queue.
    console_.RunLan(
        ui->BitBtn42->text(), [info](TVantor& v, std::string&) { return v.Offline_setBigScreenInfo(info); },
        PrintOf("setBigScreenInfo"));
}
