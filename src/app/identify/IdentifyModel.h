#pragma once
// The identify-mode dialog: which ways of identification the terminal accepts. Every opening starts from
// the form's values; "设置" hands the eleven values to the main window and closes.
#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class TfrmIdentifyModel;
}

class TfrmIdentifyModel : public QDialog {
    Q_OBJECT
public:
    // `send` receives the values in the command's parameter order.
    using TSend = std::function<void(const std::vector<int>& values)>;
    TfrmIdentifyModel(QWidget* owner, TSend send);
    ~TfrmIdentifyModel() override;

    // recModeFaceEnable .. recCardFaceValue: enable flags 2 on / 1 off, list positions counted from 1.
    std::vector<int> Values() const;

private:
    std::unique_ptr<Ui::TfrmIdentifyModel> ui;
    TSend send_;

    void chk2Click(bool checked);
    void chk3Click(bool checked);
    void btnSettingClick();
};
