#pragma once
// The site window's events: every callback the listener kept, searched by terminal, person, kind and time,
// newest first and a page at a time (the store's keyset cursor, so a large store stays quick); a
// recognition's record picture fetched from its terminal over FTP; the search as CSV; recognitions per hour
// as a chart; how long events are kept, and a clean-up now. The store is read on the site service's worker,
// the picture fetched on a worker of its own; the GUI thread waits on neither.
#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

#include "site/SiteTypes.h"

class QChartView;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class TCommandRunner;
class TSiteService;

// "识别", "心跳", "注册" for the callbacks' paths; the path itself for anything else.
QString EventKindText(const QString& kind);

class TEventModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { Time, Terminal, Address, Kind, Person, Params, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    void Clear();
    void Append(const QList<vantor::TSiteEvent>& events);
    // Device keys shown by the terminal's name.
    void SetNames(QHash<QString, QString> names);
    const vantor::TSiteEvent& Event(int row) const { return rows_[row]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<vantor::TSiteEvent> rows_;
    QHash<QString, QString> names_;
};

class TEventCentre : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 200;

    explicit TEventCentre(TSiteService& site, QWidget* parent = nullptr);
    ~TEventCentre() override;

    TEventModel* Model() const { return model_; }
    // Reads the site's terminals into the terminal list again, keeping the one chosen.
    void RefreshTerminals();

signals:
    void terminalsRefreshed();
    // A page of the search is in the table (the first one or "更多"'s).
    void searched();
    // The chart shows the search's recognitions per hour.
    void charted();
    // The selected recognition's picture is shown, or `status` says why not.
    void pictureDone(bool shown);
    void exported(bool ok);
    // "立即清理" deleted `count` events.
    void purged(qint64 count);

private:
    void Search();
    void More();
    void Fetch(bool first);
    void Chart();
    void ShowSelected();
    void FetchPicture(const vantor::TSiteEvent& event, const QString& path);
    void Export();
    void Purge();
    // The terminal, person, kind and time range in the boxes.
    vantor::TEventQuery QueryOfBoxes();
    void Status(const QString& text);

    TSiteService& site_;
    TEventModel* model_;
    QComboBox* cboTerminal_;
    QLineEdit* edtPerson_;
    QComboBox* cboKind_;
    QDateTimeEdit* dtpFrom_;
    QDateTimeEdit* dtpTo_;
    QPushButton* btnSearch_;
    QPushButton* btnMore_;
    QPushButton* btnExport_;
    QTableView* table_;
    QPlainTextEdit* txtParams_;
    QLabel* imgPicture_;
    QChartView* chart_;
    QSpinBox* spnRetention_;
    QPushButton* btnPurge_;
    QLabel* lblStatus_;

    vantor::TEventQuery query_;  // the search shown, without its cursor
    std::optional<vantor::TEventCursor> next_;
    int generation_ = 0;         // a page of an older search is not shown
    bool rangeTouched_ = false;  // untouched, the range is the last 24 hours at each search
    bool settingRange_ = false;
    std::int64_t pictureOf_ = 0;  // the event whose picture is awaited
    int pictures_ = 0;            // names the downloaded files apart
    QTemporaryDir pictureDir_;
    std::unique_ptr<TCommandRunner> ftp_;  // the picture downloads, one at a time
};
