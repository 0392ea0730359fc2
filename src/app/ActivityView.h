#pragma once
// The activity view: one row per event (time, source, target, duration, outcome), a filter over every
// column and the exchanged bytes, the selected row's exact request and reply, export as JSON lines, and for
// an HTTP exchange: send it again ("重发") or copy it as a curl command ("复制为 curl"); two selected rows
// side by side ("比较").
#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QWidget>

#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "client/Catalog.h"
#include "core/ActivityText.h"
#include "core/Executor.h"
#include "core/GuiHandOff.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTimer;
class TActivityFeed;
class TReplayer;

class TActivityModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { Time, Source, Target, Duration, Outcome, ColumnCount };
    // The newest rows kept; older ones go and are counted.
    static constexpr int kMaxRows = 20000;

    using QAbstractTableModel::QAbstractTableModel;

    // Adds the events at the end; `droppedBefore` more never arrived (counted as dropped too). An event that
    // completes an exchange in flight takes that exchange's row instead.
    void Append(std::vector<vantor::TKeptActivity> events, qint64 droppedBefore = 0);
    const vantor::TKeptActivity& Event(int row) const { return rows_[static_cast<size_t>(row)]; }
    qint64 Dropped() const { return dropped_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    static QString ColumnText(const vantor::TKeptActivity& event, int column);

private:
    std::deque<vantor::TKeptActivity> rows_;
    qint64 dropped_ = 0;
    qint64 removed_ = 0;  // rows gone from the front: a row's number in all is its index plus this
    std::unordered_map<quint64, qint64> inFlight_;  // exchange id -> number in all of its row
};

// Rows whose columns, request or reply hold the filter text (without regard to letter case). Secrets
// are matched only while they are shown.
class TActivityFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void SetText(const QString& text);
    void SetShowSecrets(bool show);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString text_;
    QByteArray needle_;  // text_ in UTF-8, ASCII letters in lower case
    bool showSecrets_ = false;
};

class TActivityPanel : public QWidget {
    Q_OBJECT
public:
    TActivityPanel(std::shared_ptr<TActivityFeed> feed, QWidget* parent = nullptr);
    ~TActivityPanel() override;

    TActivityModel* Model() const { return model_; }
    // Takes what the feed holds into the view now (otherwise it comes within a tenth of a second).
    void Flush();
    // Reads a journal (or an export) into the view off the GUI thread: its rows come at the end, marked as
    // read back, up to the first line that is no event, which gets one message. A load still running is
    // given up.
    void LoadJournal(const QString& path);
    // A load is running.
    bool Loading() const;

signals:
    void rowCountChanged(int rows);

private:
    void ScheduleFlush();
    void ShowDetail();
    void Export();
    void Replay();
    void CopyAsCurl();
    // The request of a command that follows the clock as the user chooses to send it again: with the time
    // now (the default) or as it was; nothing when cancelled.
    std::optional<QByteArray> ClockedRequest(const vantor::TKeptActivity& kept,
                                             const vantor::TLanCommand& command);
    void Compare();
    void OpenJournalFile();
    // The selected row's event, or nullptr.
    const vantor::TKeptActivity* Selected() const;
    void UpdateDropped();

    std::shared_ptr<TActivityFeed> feed_;
    TActivityModel* model_;
    TActivityFilter* filter_;
    QTimer* flushTimer_;
    std::unique_ptr<vantor::TGuiHandOff> gui_ = std::make_unique<vantor::TGuiHandOff>(this);
    QLineEdit* edtFilter_;
    QCheckBox* chkPretty_;
    QCheckBox* chkSecrets_;
    QPushButton* btnExport_;
    QPushButton* btnOpen_;
    QPushButton* btnReplay_;
    QPushButton* btnCurl_;
    QPushButton* btnCompare_;
    std::unique_ptr<TReplayer> replayer_;
    std::unique_ptr<vantor::TSerialExecutor> loader_;  // the journal being read
    bool loading_ = false;
    QLabel* lblDropped_;
    QTableView* table_;
    QPlainTextEdit* mmoRequest_;
    QPlainTextEdit* mmoReply_;
};
