#pragma once
// The site window: every terminal of the site with its state from the callbacks the listener keeps (online,
// offline, unregistered), added by hand or from CSV, adopted with one click when it first reports itself;
// one of the catalog's commands run on the selected terminals at once, each row showing its progress; a
// double-click makes a terminal the page's current one.
#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QWidget>

#include <deque>
#include <map>
#include <memory>

#include "site/SiteStore.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;
class TCommandRunner;
class TConsole;
class TSiteService;
namespace vantor {
class TKeyring;
}

// "刚刚", "N 分钟前", "N 小时前", "N 天前" before `nowMs`; "从未" for 0.
QString SinceText(qint64 thenMs, qint64 nowMs);

class TSiteTerminalModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { Name, Address, Location, Tag, State, LastSeen, Persons, Faces, LastCommand, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    void SetTerminals(QList<vantor::TSiteTerminal> terminals, qint64 nowMs);
    void SetNow(qint64 nowMs);
    // A command running on the terminal `id` now: its row shows `text` until the store's next outcome.
    void SetRunning(std::int64_t id, const QString& text);
    // The store holds the command's outcome now: the row shows the store's again.
    void Settle(std::int64_t id) { running_.erase(id); }
    const vantor::TSiteTerminal& Terminal(int row) const { return rows_[row]; }
    int RowOf(std::int64_t id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<vantor::TSiteTerminal> rows_;
    std::map<std::int64_t, QString> running_;
    qint64 now_ = 0;
};

class TSitePanel : public QWidget {
    Q_OBJECT
public:
    TSitePanel(TSiteService& site, TConsole& console, QWidget* parent = nullptr);
    ~TSitePanel() override;

    TSiteTerminalModel* Model() const { return model_; }
    // Reads the terminals again (off the GUI thread); `refreshed` follows.
    void Refresh();
    // The commands runs still going.
    int Running() const { return static_cast<int>(runners_.size()); }

signals:
    void refreshed();
    // Make this terminal the page's current one: its host and password into the page, then connect.
    void makeCurrent(const QString& host, const QString& password);

private:
    void Add();
    void Remove();
    void Adopt();
    // "修改": the one selected terminal takes the form's name, address, location and tag; a password typed
    // replaces its kept one, and a new name takes the kept one along.
    void Edit();
    // One registered terminal selected: the form shows its values, ready for "修改".
    void FillForm();
    // Into the keyring, when one was typed ("添加", "登记").
    void KeepPassword(const QString& name, const QString& password);
    // "移到新地址": the selected terminal's address becomes the host its callbacks now come from.
    void Move();
    void Import();
    void Export();
    void RunOnSelection();
    // "名单同步": a roster window for the selected terminals.
    void OpenRoster();
    void OpenRow(const QModelIndex& index);
    // The password of `name`, from the keyring, else typed earlier in this run of the program, else asked
    // (one question at a time; with more than one terminal in `batch`, "同一密码用于所有选中终端" answers
    // for all of them); `done` gets nothing when none was given.
    void PasswordOf(const QString& name, std::function<void(std::optional<QString>)> done,
                    const QStringList& batch = {});
    void NextQuestion();
    QList<vantor::TSiteTerminal> SelectedTerminals() const;
    void Status(const QString& text);
    void Fail(const vantor::TSiteResult& result);

    TSiteService& site_;
    TConsole& console_;
    std::unique_ptr<vantor::TKeyring> keyring_;
    TSiteTerminalModel* model_;
    QSortFilterProxyModel* filter_;
    QTimer* clock_;
    QLineEdit* edtFilter_;
    QTableView* table_;
    QLineEdit* edtName_;
    QLineEdit* edtAddress_;
    QLineEdit* edtLocation_;
    QLineEdit* edtTag_;
    QLineEdit* edtPass_;
    QPushButton* btnAdd_;
    QPushButton* btnRemove_;
    QPushButton* btnEdit_;
    QPushButton* btnAdopt_;
    QPushButton* btnMove_;
    QPushButton* btnImport_;
    QPushButton* btnExport_;
    QComboBox* cboCommand_;
    QPushButton* btnRun_;
    QPushButton* btnRoster_;
    QLabel* lblStatus_;
    std::map<std::int64_t, std::unique_ptr<TCommandRunner>> runners_;  // per terminal of a run
    // Passwords typed in this run of the program, by terminal name: asked once, kept in memory only.
    std::map<QString, QString> typed_;
    struct TQuestion {
        QString name;
        QStringList batch;
        std::function<void(std::optional<QString>)> done;
    };
    std::deque<TQuestion> questions_;
    bool asking_ = false;
    std::int64_t filledFor_ = 0;  // the terminal the form was last filled from
    bool refreshing_ = false;
    bool refreshAgain_ = false;
};
