/*
 * Shows a fixed-size dialog for the terminal's identification options and gathers them into eleven
 * integers. The settings button passes these to the callback given at construction and then closes
 * the dialog; closing it any other way sends nothing.
 */
#include "app/identify/IdentifyModel.h"

#include <cmath>

#include "ui_IdentifyModel.h"

TfrmIdentifyModel::TfrmIdentifyModel(QWidget* owner, TSend send)
    : QDialog(owner), ui(std::make_unique<Ui::TfrmIdentifyModel>()), send_(std::move(send)) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(394, 497);
    // `clicked` comes from the user only, so setting a switch from here does not chain.
    connect(ui->chk2, &QAbstractButton::clicked, this, &TfrmIdentifyModel::chk2Click);
    connect(ui->chk3, &QAbstractButton::clicked, this, &TfrmIdentifyModel::chk3Click);
    connect(ui->btnSetting, &QPushButton::clicked, this, &TfrmIdentifyModel::btnSettingClick);
}

TfrmIdentifyModel::~TfrmIdentifyModel() = default;

// Card alone and card plus face exclude each other.
void TfrmIdentifyModel::chk2Click(bool checked) {
    if (checked && ui->chk3->isChecked()) ui->chk3->setChecked(false);
}

void TfrmIdentifyModel::chk3Click(bool checked) {
    if (checked && ui->chk2->isChecked()) ui->chk2->setChecked(false);
}

std::vector<int> TfrmIdentifyModel::Values() const {
    auto flag = [](const QAbstractButton* b) { return b->isChecked() ? 2 : 1; };
    // A list with nothing selected has index -1 and so gives 0.
    auto pos = [](const QComboBox* b) { return b->currentIndex() + 1; };
    // The receiver hands these on by position, so their order must not change. The last value is
    // rounded: 79.6 becomes 80.
    return {flag(ui->chk1),
            flag(ui->chk2),
            pos(ui->cbbrecModeCardIntf),
            pos(ui->cbbrecModeCardHardware),
            flag(ui->chk3),
            pos(ui->cbbrecModeCardFaceIntf),
            pos(ui->cbbrecModeCardFaceHardware),
            flag(ui->chk4),
            pos(ui->cbbrecModeIdcardFaceIntf),
            pos(ui->cbbrecModeIdcardFaceHardware),
            static_cast<int>(std::lround(ui->edtrecCardFaceValue->value()))};
}

void TfrmIdentifyModel::btnSettingClick() {
    // Sent before close(), because the opener has the dialog deleted on closing.
    if (send_) send_(Values());
    close();
}
