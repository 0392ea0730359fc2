// The LAN page's connection button and device administration groups.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <array>

#include "app/DialogService.h"
#include "app/FaceOpenDemo.h"
#include "app/identify/IdentifyModel.h"
#include "app/lan/PictureCodec.h"
#include "core/Text.h"
#include "app/widgets/PictureBox.h"
#include "client/Vantor.h"
#include "ui_FaceOpenDemo.h"

namespace {

// Compared as a whole, so the form's entry must match it character for character, full-width colon
// included.
const QString kCustom = QStringLiteral("100：自定义");

// 100 when the box shows the custom entry, else its position counted from 1.
int CodeOrCustom(const QComboBox* box) {
    // The third entry gives 3, and the custom entry gives 100 wherever it stands in the list. A
    // box with no selection has index -1 and gives 0.
    return box->currentText() == kCustom ? 100 : box->currentIndex() + 1;
}

}  // namespace

// Call it once, after the form's controls exist: a second call would connect the buttons again,
// and one click would run its handler twice.
void TfrmFaceOpenDemo::ConnectDeviceHandlers() {
    auto on = [this](QPushButton* button, void (TfrmFaceOpenDemo::*handler)()) {
        connect(button, &QPushButton::clicked, this, handler);
    };
    on(ui->BitBtn48, &TfrmFaceOpenDemo::BitBtn48Click);
    on(ui->BitBtn41, &TfrmFaceOpenDemo::BitBtn41Click);
    on(ui->BitBtn63, &TfrmFaceOpenDemo::BitBtn63Click);
    on(ui->BitBtn68, &TfrmFaceOpenDemo::BitBtn68Click);
    on(ui->BitBtn67, &TfrmFaceOpenDemo::BitBtn67Click);
    on(ui->BitBtn81, &TfrmFaceOpenDemo::BitBtn81Click);
    on(ui->BitBtn38, &TfrmFaceOpenDemo::BitBtn38Click);
    on(ui->BitBtn35, &TfrmFaceOpenDemo::BitBtn35Click);
    on(ui->BitBtn45, &TfrmFaceOpenDemo::BitBtn45Click);
    on(ui->BitBtn36, &TfrmFaceOpenDemo::BitBtn36Click);
    on(ui->btnClearLogo, &TfrmFaceOpenDemo::btnClearLogoClick);
    on(ui->BitBtn37, &TfrmFaceOpenDemo::BitBtn37Click);
    on(ui->BitBtn78, &TfrmFaceOpenDemo::BitBtn78Click);
    on(ui->BitBtn40, &TfrmFaceOpenDemo::BitBtn40Click);
    on(ui->BitBtn39, &TfrmFaceOpenDemo::BitBtn39Click);
    on(ui->BitBtn64, &TfrmFaceOpenDemo::BitBtn64Click);
    on(ui->BitBtn65, &TfrmFaceOpenDemo::BitBtn65Click);
    on(ui->BitBtn74, &TfrmFaceOpenDemo::BitBtn74Click);
    on(ui->BitBtn75, &TfrmFaceOpenDemo::BitBtn75Click);
    on(ui->BitBtn76, &TfrmFaceOpenDemo::BitBtn76Click);
    on(ui->BitBtn42, &TfrmFaceOpenDemo::BitBtn42Click);
}

void TfrmFaceOpenDemo::BitBtn48Click() {
    // The caption is the state: it decides which way this click goes, so the form's starting text
    // has to equal the literal here. Any other caption leads to the branch that retires the
    // client.
    if (ui->BitBtn48->text() == QStringLiteral("创建连接")) {
        auto client = std::make_unique<TVantor>();
        // Address and password are taken at this moment; later edits do not reach the client until
        // it is bound again. The password comes from the new-password field, the same one
        // BitBtn38Click switches the terminal to.
        client->Offline_initialize(Text(ui->edtIP), Text(ui->edtNewPass));
        // The runner takes over the client already initialized, before any command can be queued
        // on it.
        Vantor = std::make_unique<TCommandRunner>(std::move(client));
        connect(Vantor.get(), &TCommandRunner::busyChanged, this, &TfrmFaceOpenDemo::ShowBusy);
        ui->BitBtn48->setText(QStringLiteral("销毁连接"));
    } else {
        if (Vantor) RetireClient();
        ui->BitBtn48->setText(QStringLiteral("创建连接"));
    }
    ShowBusy(QString(), 0);
}

void TfrmFaceOpenDemo::BitBtn41Click() {
    // List positions are sent counted from 1, so the first entry goes out as 1.
    const int isDHCPMod = ui->cbbdhcp->currentIndex() + 1;
    const std::string ip = Text(ui->edtIP), geteway = Text(ui->edtgateway),
                      subnetMask = Text(ui->edtsubnetMask), dns = Text(ui->edtDNS);
    // The command runs on the worker, so it gets copies of the field values; reading the controls
    // inside the lambda would touch widgets off the GUI thread.
    RunLan(
        ui->BitBtn41->text(),
        [=](TVantor& v, std::string& out) {
            return v.Offline_setNetInfo(isDHCPMod, ip, geteway, subnetMask, dns, out);
        },
        PrintOf("setNetInfo"));
}

void TfrmFaceOpenDemo::BitBtn63Click() {
    // The restart call gives no text back, so the lambda leaves the output string unnamed and
    // untouched.
    RunLan(
        ui->BitBtn63->text(), [](TVantor& v, std::string&) { return v.Offline_restartDevice(); },
        PrintOf("restartDevice"));
}

void TfrmFaceOpenDemo::BitBtn68Click() {
    RunLan(
        ui->BitBtn68->text(), [](TVantor& v, std::string& out) { return v.Offline_SetTime(out); },
        PrintOf("SetTime"));
}

void TfrmFaceOpenDemo::BitBtn67Click() {
    RunLan(
        ui->BitBtn67->text(), [](TVantor& v, std::string& out) { return v.Offline_reset(out); },
        PrintOf("reset"));
}

void TfrmFaceOpenDemo::BitBtn81Click() {
    // One modal use; the dialog deletes itself when it closes.
    auto* dialog =
        new TfrmIdentifyModel(this, [this](const std::vector<int>& values) { SetIdentifyModel(values); });
    // Without this flag each opening would leave a hidden dialog behind until the window itself
    // goes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    // show() returns at once, so the values arrive later through the callback. The window owns the
    // dialog and therefore outlives that callback.
    dialog->show();
}

void TfrmFaceOpenDemo::SetIdentifyModel(const std::vector<int>& values) {
    // The fixed array keeps the indexing below in range: missing values stay 0 and any past the
    // eleventh are dropped. A list of nine would leave a[9] and a[10] at 0.
    std::array<int, 11> a{};
    for (size_t i = 0; i < a.size() && i < values.size(); ++i) a[i] = values[i];
    RunLan(
        ui->BitBtn81->text(),
        [a](TVantor& v, std::string& out) {
            return v.Offline_setIdentifyModel(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
                                              a[10], out);
        },
        PrintOf("setIdentifyModel"));
}

void TfrmFaceOpenDemo::BitBtn38Click() {
    const std::string oldPass = Text(ui->edtOldPass), newPass = Text(ui->edtNewPass), ip = Text(ui->edtIP);
    // The re-binding happens on the worker right after the change, before any command queued behind it
    // goes out with the old password.
    RunLan(
        ui->BitBtn38->text(),
        [=](TVantor& v, std::string& out) {
            // The change goes out under the client's present binding, and only success moves the
            // client to the new password; after a failure it keeps the old one.
            const bool ok = v.Offline_setPassword(oldPass, newPass, out);
            if (ok) v.Offline_initialize(ip, newPass);
            return ok;
        },
        PrintOf("setPassword"));
}

void TfrmFaceOpenDemo::BitBtn35Click() {
    int identifyScores = 0, saveIdentifyTime = 0, delayTimeForCloseDoor = 0;
    // The first field that fails to read ends the click, and no configuration is sent.
    if (!ReadInt(ui->edtidentifyScores, identifyScores) ||
        !ReadInt(ui->edtsaveIdentifyTime, saveIdentifyTime) ||
        !ReadInt(ui->edtDelayTime, delayTimeForCloseDoor))
        return;

    static const std::array<const char*, 4> kWg = {"#WG{idcardNum}#", "#WG{id}#", "#34WG{idcardNum}#",
                                                   "#34WG{id}#"};
    // Position 1 selects "#WG{id}#"; no selection, or an entry past the table, gives an empty
    // string instead of a read outside it. The form's list must keep the table's order.
    const int wgIndex = ui->cbbwg->currentIndex();
    const std::string wg = wgIndex >= 0 && wgIndex < int(kWg.size()) ? kWg[wgIndex] : "";

    const std::string companyName = Text(ui->edtcompanyName);
    // Sent as the bare list position, counted from 0, unlike the lists below that add 1.
    const int identifyDistance = ui->cbbidentifyDistance->currentIndex();
    const int ttsMod = ui->cbbttsMod->currentIndex() + 1;
    const int serialPortMod = ui->cbbserialPortMod->currentIndex() + 1;
    const std::string showNameMod = Text(ui->edtshowNameMod);
    // Only the first entry gives false; any other position, also -1 for no selection, gives true.
    const bool isReboot = ui->ComboBox1->currentIndex() != 0;
    const int ttsModType = CodeOrCustom(ui->cbbTTSType);
    const std::string ttsModContent = Text(ui->edtTTSContent);
    const int displayModType = CodeOrCustom(ui->cbbDisplayType);
    const std::string displayModContent = Text(ui->edtDisplayContent);
    const int comModType = CodeOrCustom(ui->cbbComType);
    const std::string comModContent = Text(ui->edtComContent);
    const std::string slogan = Text(ui->edtsloganContent);
    const std::string intro = Text(ui->edtintroContent);
    const int recStrangerType = ui->cbbStrangerType->currentIndex() + 1;
    // The entry's text is sent here, not its position.
    const std::string recStrangerTimesThreshold = ui->cbbStrangerTimes->currentText().toStdString();
    const std::string ttsModStrangerType = std::to_string(CodeOrCustom(ui->cbbttsModStrangerType));
    const std::string ttsModStrangerContent = Text(ui->edtttsModStranger);
    const int multiplayerDetection = ui->cbbmultiplayerDetection->currentIndex() + 1;
    // The first entry gives 1 and any other 3; 2 is not sent.
    const int recRank = ui->cbbRecRank->currentIndex() == 0 ? 1 : 3;

    RunLan(
        ui->BitBtn35->text(),
        [=](TVantor& v, std::string& out) {
            // The arguments match by position alone and many neighbours share a type, so two
            // swapped ones would still compile.
            return v.Offline_setConfig("", companyName, identifyDistance, ttsMod, serialPortMod, showNameMod,
                                       identifyScores, saveIdentifyTime, isReboot, ttsModType, ttsModContent,
                                       displayModType, displayModContent, comModType, comModContent, slogan,
                                       intro, recStrangerType, recStrangerTimesThreshold, ttsModStrangerType,
                                       ttsModStrangerContent, multiplayerDetection, recRank, wg,
                                       delayTimeForCloseDoor, out);
        },
        PrintOf("setConfig"));
}

void TfrmFaceOpenDemo::BitBtn45Click() {
    ChoosePicture(ui->imgLogo);
}

void TfrmFaceOpenDemo::BitBtn36Click() {
    if (ui->imgLogo->Empty()) {
        Dialogs().ShowMessage(this, QStringLiteral("请加载Logo图片！"));
        return;
    }
    // Encoded on the GUI thread, since the picture belongs to a control; the worker gets only the
    // finished text.
    const std::string imgBase64 = PictureBase64Flat(*ui->imgLogo);
    RunLan(
        ui->BitBtn36->text(),
        [imgBase64](TVantor& v, std::string&) { return v.Offline_changeLogo(imgBase64); },
        PrintOf("changeLogo"));
}

void TfrmFaceOpenDemo::btnClearLogoClick() {
    // The text "-1" takes the place of picture data in the same command, so the result prints
    // under the same name as a logo upload.
    RunLan(
        ui->btnClearLogo->text(), [](TVantor& v, std::string&) { return v.Offline_changeLogo("-1"); },
        PrintOf("changeLogo"));
}

void TfrmFaceOpenDemo::BitBtn37Click() {
    RunLan(
        ui->BitBtn37->text(), [](TVantor& v, std::string& out) { return v.Offline_getDeviceKey(out); },
        PrintOf("getDeviceKey"),
        [this](const TOutcome& outcome) {
            // Only a successful reply replaces the text shown; after a failure the old one stays.
            if (outcome.ok) ui->edtSN->setText(QString::fromStdString(outcome.reData));
        });
}

void TfrmFaceOpenDemo::BitBtn78Click() {
    RunLan(
        ui->BitBtn78->text(), [](TVantor& v, std::string&) { return v.Offline_openDoor(); },
        PrintOf("openDoor"));
}

void TfrmFaceOpenDemo::BitBtn40Click() {
    const int orientation = ui->cbbScreenOrt->currentIndex() + 1;
    RunLan(
        ui->BitBtn40->text(),
        [orientation](TVantor& v, std::string& out) { return v.Offline_setScreenOrt(orientation, out); },
        PrintOf("setScreenOrt"));
}

void TfrmFaceOpenDemo::BitBtn39Click() {
    const std::string callbackUrl = Text(ui->edtUrl);
    RunLan(
        ui->BitBtn39->text(),
        [callbackUrl](TVantor& v, std::string& out) {
            return v.Offline_setIdentifyCallBack(callbackUrl, out);
        },
        PrintOf("setIdentifyCallBack"));
}

void TfrmFaceOpenDemo::BitBtn64Click() {
    const std::string url = Text(ui->edtHeartBeat);
    RunLan(
        ui->BitBtn64->text(),
        [url](TVantor& v, std::string& out) { return v.Offline_setDeviceHeartBeat(url, out); },
        PrintOf("setDeviceHeartBeat"));
}

void TfrmFaceOpenDemo::BitBtn65Click() {
    const std::string url = Text(ui->edtImgReg);
    RunLan(
        ui->BitBtn65->text(),
        [url](TVantor& v, std::string& out) { return v.Offline_setImgRegCallBack(url, out); },
        PrintOf("setImgRegCallBack"));
}

void TfrmFaceOpenDemo::BitBtn74Click() {
    const int screenMode = ui->cbbScreenMode->currentIndex() + 1;
    RunLan(
        ui->BitBtn74->text(),
        [screenMode](TVantor& v, std::string&) { return v.Offline_setScreenMode(screenMode); },
        PrintOf("setScreenMode"));
}

void TfrmFaceOpenDemo::BitBtn75Click() {
    ChoosePicture(ui->imgScreen);
}

void TfrmFaceOpenDemo::BitBtn76Click() {
    if (ui->imgScreen->Empty()) {
        Dialogs().ShowMessage(this, QStringLiteral("请先选择背景图片！"));
        return;
    }
    // This command takes its text from PictureBase64Wrapped, the logo command from
    // PictureBase64Flat; keep each with its own encoder.
    const std::string imgBase64 = PictureBase64Wrapped(*ui->imgScreen);
    RunLan(
        ui->BitBtn76->text(),
        [imgBase64](TVantor& v, std::string&) { return v.Offline_setActScreenImg(imgBase64); },
        PrintOf("setActScreenImg"));
}

void TfrmFaceOpenDemo::BitBtn42Click() {
    // The memo's lines joined by CR LF.
    const std::string info = vantor::CrLfLines(ui->Memo2->toPlainText().toStdString());
    // The text is fixed at the click; editing the memo while the command waits in the queue does
    // not change it.
    RunLan(
        ui->BitBtn42->text(), [info](TVantor& v, std::string&) { return v.Offline_setBigScreenInfo(info); },
        PrintOf("setBigScreenInfo"));
}
