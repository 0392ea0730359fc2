#pragma once
// "名单同步": a roster file and its photo folder put onto the terminals chosen on the site page. "预览"
// checks every row and photo and reads what each terminal holds, then shows the plan (counts per terminal
// and every step); "同步" sends it with a progress bar per terminal and overall, "停止" keeps what is done;
// at the end the report is written beside the roster and shown. The work runs on threads of its own; each
// exchange goes to the activity view.
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "site/SiteTypes.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class TConsole;
namespace vantor {
class TGuiHandOff;
struct TRosterOutcome;
}  // namespace vantor

class TRosterWindow : public QWidget {
    Q_OBJECT
public:
    // How the site page finds a terminal's password: from the keyring, else asked; nothing when none given.
    using TPasswordOf = std::function<void(const QString& name, std::function<void(std::optional<QString>)>)>;

    TRosterWindow(QList<vantor::TSiteTerminal> terminals, QString sitePath, TPasswordOf passwordOf,
                  TConsole& console, QWidget* parent = nullptr);
    ~TRosterWindow() override;  // stops a run and waits for the requests in flight

    bool Busy() const;
    QString ReportPath() const { return reportPath_; }

private:
    struct TRun;
    void ChooseRoster();
    void ChoosePhotos();
    void Start(bool apply);
    void Launch(bool apply, QList<std::optional<QString>> passwords);
    void Row(const vantor::TRosterOutcome& r);
    void Progress(int terminal, int done, int planned);
    void Finished(bool apply);
    void SetBusy(bool busy);

    const QList<vantor::TSiteTerminal> terminals_;
    const QString sitePath_;
    TPasswordOf passwordOf_;
    TConsole& console_;
    QLineEdit* edtRoster_;
    QPushButton* btnRoster_;
    QLineEdit* edtPhotos_;
    QPushButton* btnPhotos_;
    QCheckBox* chkDeleteExtra_;
    QSpinBox* spnJobs_;
    QPushButton* btnPreview_;
    QPushButton* btnSync_;
    QPushButton* btnStop_;
    QProgressBar* barAll_;
    QTableWidget* tblTerminals_;
    QTableWidget* tblRows_;
    QLabel* lblStatus_;
    std::unique_ptr<vantor::TGuiHandOff> gui_;
    std::shared_ptr<TRun> run_;
    QString reportPath_;
};
